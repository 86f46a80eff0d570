// How a remote command ended.
#pragma once

#include <cstdint>
#include <string>

namespace qel::sshclient {

struct ExitStatus {
  // The status the server reported ("exit-status"), when it sent one.
  bool has_code = false;
  int code = 0;
  // The signal name without "SIG" ("exit-signal"), when the command was killed.
  std::string signal;

  bool Reported() const { return has_code || !signal.empty(); }

  // The shell-style exit code: the status itself, or 128 + the signal's number
  // for the common signals (HUP 1 ... TERM 15) and 128 for any other signal.
  int64_t ExitCode() const;
};

// 128 + number for HUP, INT, QUIT, ILL, ABRT, FPE, KILL, SEGV, PIPE, ALRM, TERM; 128 otherwise.
int64_t SignalExitCode(const std::string& signal);

}  // namespace qel::sshclient
