#!/usr/bin/env bash
# The test servers behave as the integration tests assume, checked with OpenSSH's own client:
# every login method works (and wrong credentials do not), the host keys match the published
# known_hosts, the target is reachable only through both jump hosts, the error endpoints fail the
# way their names say, and sudo takes qelsudo's password and nothing else.
# Runs every check, prints each failure with the command's output, exits 1 if any failed.
set -uo pipefail

ENV_FILE=${QEL_HARNESS_ENV:-/tmp/qel-harness/env}
HARNESS="$(cd "$(dirname "${BASH_SOURCE[0]}")/../harness" && pwd)/harness"

if [ ! -f "$ENV_FILE" ]; then
  echo "FAIL: test servers are not running ($ENV_FILE missing): start them with tests/harness/harness start"
  exit 1
fi
declare -A E
while IFS='=' read -r key value; do
  [[ -z "$key" || "$key" == \#* ]] && continue
  E[$key]=$value
done <"$ENV_FILE"

failures=0
# Each result shows how long its check took, to spot a slow server in the log.
t0=$EPOCHREALTIME
report() {
  local now=$EPOCHREALTIME
  echo "$1 ($(((${now/./} - ${t0/./}) / 1000)) ms)"
  t0=$now
}
fail() { report "FAIL: $*"; failures=$((failures + 1)); }
pass() { report "ok:   $*"; }

REQUIRED=(QEL_SSH_HOST QEL_SSH_PORT QEL_SSH_USER QEL_SSH_PASSWORD QEL_SSH_KEY_ED25519 QEL_SSH_KEY_RSA
  QEL_SSH_KEY_ECDSA QEL_SSH_KEY_ENCRYPTED QEL_SSH_KEY_ENCRYPTED_PASSPHRASE QEL_SSH_KEY_UNAUTHORIZED
  QEL_SSH_OTHER_USER QEL_SSH_OTHER_PASSWORD QEL_SUDO_USER QEL_SUDO_PASSWORD
  QEL_JUMP1_HOST QEL_JUMP1_PORT QEL_JUMP2_HOST QEL_JUMP2_PORT QEL_TARGET_HOST QEL_TARGET_PORT
  QEL_SILENT_HOST QEL_SILENT_PORT QEL_NONSSH_HOST QEL_NONSSH_PORT QEL_CLOSED_HOST QEL_CLOSED_PORT
  QEL_UNREACHABLE_HOST QEL_KNOWN_HOSTS QEL_SSH_CONFIG QEL_JUMP1_NETNS QEL_JUMP2_NETNS QEL_TARGET_NETNS)
for s in SSH JUMP1 JUMP2 TARGET; do
  REQUIRED+=("QEL_${s}_HOSTKEY_ED25519" "QEL_${s}_HOSTKEY_RSA" "QEL_${s}_HOSTKEY_ECDSA" "QEL_${s}_LOG")
done
missing=()
for k in "${REQUIRED[@]}"; do [ -n "${E[$k]:-}" ] || missing+=("$k"); done
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: $ENV_FILE lacks ${missing[*]}"
  exit 1
fi

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

# A password or passphrase reaches ssh through SSH_ASKPASS (forced, so no terminal is needed).
cat >"$TMP/askpass" <<'EOF'
#!/bin/sh
printf '%s\n' "$QEL_TEST_SECRET"
EOF
chmod 0700 "$TMP/askpass"

# Each call records host keys in a file of its own, so the checks stay independent.
n=0
ssh_fresh() {
  n=$((n + 1))
  timeout 30 ssh -o UserKnownHostsFile="$TMP/known_hosts.$n" -o GlobalKnownHostsFile=/dev/null \
    -o StrictHostKeyChecking=accept-new -o HashKnownHosts=no -o ConnectTimeout="${CONNECT_TIMEOUT:-10}" \
    -o LogLevel=ERROR "$@" </dev/null
}
ssh_key() { # ssh_key KEY USER HOST PORT COMMAND...
  local key=$1 user=$2 host=$3 port=$4; shift 4
  ssh_fresh -o BatchMode=yes -o IdentitiesOnly=yes -o IdentityAgent=none -i "$key" -p "$port" "$user@$host" "$@"
}
ssh_secret() { # ssh_secret SECRET SSH-ARGS...: password or key passphrase given through askpass
  local secret=$1; shift
  QEL_TEST_SECRET=$secret SSH_ASKPASS="$TMP/askpass" SSH_ASKPASS_REQUIRE=force DISPLAY=none \
    ssh_fresh -o BatchMode=no -o NumberOfPasswordPrompts=1 -o IdentityAgent=none "$@"
}
ssh_password() { # ssh_password PASSWORD USER HOST PORT COMMAND...
  local password=$1 user=$2 host=$3 port=$4; shift 4
  ssh_secret "$password" -o PreferredAuthentications=password -o PubkeyAuthentication=no \
    -p "$port" "$user@$host" "$@"
}

# expect_output NAME WANT CMD...: CMD succeeds and prints exactly WANT.
expect_output() {
  local name=$1 want=$2 out; shift 2
  if out=$("$@" 2>&1) && [ "$out" = "$want" ]; then pass "$name"; else fail "$name: want '$want', got: $out"; fi
}
# expect_failure NAME PATTERN CMD...: CMD fails and its output matches the extended regex PATTERN.
expect_failure() {
  local name=$1 pattern=$2 out; shift 2
  if out=$("$@" 2>&1); then
    fail "$name: succeeded but should have failed; output: $out"
  elif ! grep -Eq "$pattern" <<<"$out"; then
    fail "$name: failed without /$pattern/; output: $out"
  else
    pass "$name"
  fi
}

H=${E[QEL_SSH_HOST]} P=${E[QEL_SSH_PORT]} U=${E[QEL_SSH_USER]}
DENIED='Permission denied'

# --- logins on the direct server ------------------------------------------------------------------
expect_output "password login" "$U" ssh_password "${E[QEL_SSH_PASSWORD]}" "$U" "$H" "$P" id -un
expect_failure "wrong password refused" "$DENIED" ssh_password "wrong-${E[QEL_SSH_PASSWORD]}" "$U" "$H" "$P" id -un
for key in ED25519 RSA ECDSA; do
  expect_output "$key key login" "$U" ssh_key "${E[QEL_SSH_KEY_$key]}" "$U" "$H" "$P" id -un
done
expect_output "encrypted key with its passphrase" "$U" ssh_secret "${E[QEL_SSH_KEY_ENCRYPTED_PASSPHRASE]}" \
  -o IdentitiesOnly=yes -o PreferredAuthentications=publickey -i "${E[QEL_SSH_KEY_ENCRYPTED]}" -p "$P" "$U@$H" id -un
expect_failure "encrypted key needs its passphrase" "$DENIED" \
  ssh_key "${E[QEL_SSH_KEY_ENCRYPTED]}" "$U" "$H" "$P" id -un
expect_failure "unauthorized key refused" "$DENIED" ssh_key "${E[QEL_SSH_KEY_UNAUTHORIZED]}" "$U" "$H" "$P" id -un
O=${E[QEL_SSH_OTHER_USER]}
expect_output "other user by password" "$O" ssh_password "${E[QEL_SSH_OTHER_PASSWORD]}" "$O" "$H" "$P" id -un
expect_failure "other user has no keys" "$DENIED" ssh_key "${E[QEL_SSH_KEY_ED25519]}" "$O" "$H" "$P" id -un
expect_failure "other user refuses the test user's password" "$DENIED" \
  ssh_password "${E[QEL_SSH_PASSWORD]}" "$O" "$H" "$P" id -un
expect_failure "root may not log in" "$DENIED" ssh_password "${E[QEL_SSH_PASSWORD]}" root "$H" "$P" id -un

for f in QEL_SSH_KEY_ED25519 QEL_SSH_KEY_RSA QEL_SSH_KEY_ECDSA QEL_SSH_KEY_ENCRYPTED QEL_SSH_KEY_UNAUTHORIZED; do
  mode=$(stat -c '%a %U' "${E[$f]}")
  if [ "$mode" = "600 root" ]; then pass "$f is private"; else fail "$f has mode/owner $mode, want 600 root"; fi
done

# --- host keys: each algorithm of each server matches the published known_hosts ---------------------
strict() { # strict HOSTKEY-ALGORITHM SSH-ARGS...
  local alg=$1; shift
  timeout 30 ssh -F "${E[QEL_SSH_CONFIG]}" -o HostKeyAlgorithms="$alg" "$@" </dev/null
}
for alg in ssh-ed25519 rsa-sha2-512 ecdsa-sha2-nistp256; do
  expect_output "direct host key $alg is in known_hosts" "$U" strict "$alg" qel-direct id -un
  expect_output "jump1 host key $alg is in known_hosts" "$U" strict "$alg" qel-jump1 id -un
done
expect_output "host key files are the served keys" "${E[QEL_SSH_HOSTKEY_ED25519]##*/}" \
  bash -c "ssh-keyscan -t ed25519 -p '$P' '$H' 2>/dev/null | cut -d' ' -f2,3 | cmp -s - <(cut -d' ' -f1,2 '${E[QEL_SSH_HOSTKEY_ED25519]}') && echo ssh_host_ed25519_key.pub"
n=$((n + 1))
ssh_key "${E[QEL_SSH_KEY_ED25519]}" "$U" "$H" "$P" true >/dev/null 2>&1
expect_output "accept-new records the direct server as [host]:port" "[$H]:$P" \
  bash -c "cut -d' ' -f1 '$TMP/known_hosts.$n' | sort -u"

# --- the jump chain -------------------------------------------------------------------------------
# A config of its own (ProxyJump hands -F to the hop processes, but not -o), with accept-new.
cat >"$TMP/chain_config" <<EOF
Host jump1
  HostName ${E[QEL_JUMP1_HOST]}
  Port ${E[QEL_JUMP1_PORT]}
Host jump2
  HostName ${E[QEL_JUMP2_HOST]}
  Port ${E[QEL_JUMP2_PORT]}
Host target
  HostName ${E[QEL_TARGET_HOST]}
  Port ${E[QEL_TARGET_PORT]}
Host *
  User $U
  IdentityFile ${E[QEL_SSH_KEY_ED25519]}
  IdentitiesOnly yes
  IdentityAgent none
  BatchMode yes
  UserKnownHostsFile $TMP/chain_known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking accept-new
  ConnectTimeout 10
  LogLevel ERROR
EOF
chain() { timeout 30 ssh -F "$TMP/chain_config" "$@" </dev/null; }
# `hostname -I` lists the addresses of the host the command ran on.
expect_output "target through jump1 and jump2" "$U target" \
  chain -J jump1,jump2 target "echo \$(id -un) \$(hostname -I | grep -qw '${E[QEL_TARGET_HOST]}' && echo target)"
expect_output "jump2 through jump1" "jump2" chain -J jump1 jump2 "hostname -I | grep -qw '${E[QEL_JUMP2_HOST]}' && echo jump2"
expect_output "harness ssh_config reaches the target with strict host keys" "$U" \
  timeout 30 ssh -F "${E[QEL_SSH_CONFIG]}" qel-target id -un
UNREACH='No route to host|Network is unreachable'
expect_failure "target not reachable directly" "$UNREACH" chain target true
expect_failure "jump2 not reachable directly" "$UNREACH" chain jump2 true
# jump1 does not forward packets, so it cannot reach the target's link either.
expect_failure "target not reachable through jump1 alone" "stdio forwarding failed" chain -J jump1 target true
expect_failure "target not reachable from inside jump1's namespace" "$UNREACH" \
  ip netns exec "${E[QEL_JUMP1_NETNS]}" timeout 5 bash -c "exec 3<>/dev/tcp/${E[QEL_TARGET_HOST]}/${E[QEL_TARGET_PORT]}"

# --- endpoints for connection errors -------------------------------------------------------------
expect_failure "closed port refuses" "Connection refused" \
  ssh_key "${E[QEL_SSH_KEY_ED25519]}" "$U" "${E[QEL_CLOSED_HOST]}" "${E[QEL_CLOSED_PORT]}" true
expect_failure "unreachable host has no route" "$UNREACH" \
  ssh_key "${E[QEL_SSH_KEY_ED25519]}" "$U" "${E[QEL_UNREACHABLE_HOST]}" 22 true
silent_login() { CONNECT_TIMEOUT=2 ssh_fresh -o BatchMode=yes -p "${E[QEL_SILENT_PORT]}" "$U@${E[QEL_SILENT_HOST]}" true; }
expect_failure "silent listener accepts and never speaks" "timed out during banner exchange" silent_login
expect_failure "non-SSH listener answers junk" "kex_exchange_identification|Invalid SSH identification|invalid format" \
  ssh_key "${E[QEL_SSH_KEY_ED25519]}" "$U" "${E[QEL_NONSSH_HOST]}" "${E[QEL_NONSSH_PORT]}" true

# --- sudo -----------------------------------------------------------------------------------------
S=${E[QEL_SUDO_USER]}
sudo_as() { # sudo_as USER KEY PASSWORD-LINE: run `sudo -S id -un` remotely, the password on stdin
  local user=$1 key=$2 line=$3
  printf '%s\n' "$line" | timeout 30 ssh -o UserKnownHostsFile="$TMP/sudo_known_hosts" -o GlobalKnownHostsFile=/dev/null \
    -o StrictHostKeyChecking=accept-new -o BatchMode=yes -o IdentitiesOnly=yes -o IdentityAgent=none \
    -o LogLevel=ERROR -i "$key" -p "$P" "$user@$H" "sudo -S -p '' id -un"
}
expect_output "sudo with the right password" root sudo_as "$S" "${E[QEL_SSH_KEY_ED25519]}" "${E[QEL_SUDO_PASSWORD]}"
expect_failure "sudo with a wrong password" "incorrect password|Sorry, try again" \
  sudo_as "$S" "${E[QEL_SSH_KEY_ED25519]}" "wrong-${E[QEL_SUDO_PASSWORD]}"
# Credentials are never cached, so a wrong password right after a right one still fails.
expect_failure "sudo asks again every time" "incorrect password|Sorry, try again" \
  bash -c "$(declare -f sudo_as); H='$H' P='$P' TMP='$TMP'; sudo_as '$S' '${E[QEL_SSH_KEY_ED25519]}' '${E[QEL_SUDO_PASSWORD]}' >/dev/null && sudo_as '$S' '${E[QEL_SSH_KEY_ED25519]}' wrong"
expect_failure "the test user has no sudo" "not in the sudoers|not allowed|may not run sudo" \
  sudo_as "$U" "${E[QEL_SSH_KEY_ED25519]}" "${E[QEL_SSH_PASSWORD]}"

# --- many clients at once -------------------------------------------------------------------------
# Suites run in parallel: 40 simultaneous logins must all get in (sshd's default MaxStartups drops some).
for i in $(seq 1 40); do
  ssh_key "${E[QEL_SSH_KEY_ED25519]}" "$U" "$H" "$P" id -un >"$TMP/parallel.$i" 2>&1 &
done
wait
bad=0
for i in $(seq 1 40); do [ "$(cat "$TMP/parallel.$i")" = "$U" ] || bad=$((bad + 1)); done
if [ $bad -eq 0 ]; then
  pass "40 parallel logins"
else
  fail "$bad of 40 parallel logins failed, e.g.: $(cat "$TMP"/parallel.* | grep -v "^$U\$" | head -3)"
fi

# --- harness start is idempotent ------------------------------------------------------------------
pidfile="${E[QEL_HARNESS_DIR]}/run/sshd-direct.pid"
before=$(cat "$pidfile" 2>/dev/null)
out=$("$HARNESS" start 2>&1)
after=$(cat "$pidfile" 2>/dev/null)
if [ -n "$before" ] && [ "$before" = "$after" ] && grep -q "already up" <<<"$out"; then
  pass "start on a healthy harness changes nothing"
else
  fail "start on a healthy harness restarted it (pid $before -> $after): $out"
fi
expect_output "status reports up" up bash -c "'$HARNESS' status | head -1 | cut -d';' -f1"

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed; server logs: ${E[QEL_SSH_LOG]%/*}"
  exit 1
fi
echo "all checks passed"
