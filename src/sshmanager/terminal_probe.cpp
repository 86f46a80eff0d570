#include "sshmanager/terminal_probe.h"

#include "utils/utf8.h"

namespace qel::sshmanager {

std::string_view SystemProbeCommand() {
  // free is run in the POSIX locale so its header and units are the English ones awk expects.
  return R"probe(echo "OS: $(grep '^PRETTY_NAME=' /etc/os-release 2>/dev/null | cut -d= -f2- | tr -d '"') ($(uname -r 2>/dev/null))"
echo "CPU: $(grep -m1 'model name' /proc/cpuinfo 2>/dev/null | cut -d: -f2- | sed -e 's/^[[:blank:]]*//' -e 's/(R)//g' -e 's/(TM)//g' -e 's/ CPU @/ @/') cores=$(nproc 2>/dev/null) load=$(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null)"
echo "Mem: $(LANG=C free -h 2>/dev/null | awk '/^Mem:/{print $3"/"$2}')"
echo "Disk: $(df -h / 2>/dev/null | awk 'NR==2{print $3"/"$2" ("$5")"}')")probe";
}

std::string SummariseSystemProbe(std::string_view output) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const size_t first = output.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  output = output.substr(first, output.find_last_not_of(kSpace) - first + 1);
  return std::string(utils::CutAtCharBoundary(output, kSystemInfoMaxBytes));
}

std::string ProbeSystemInfo(sshclient::SshClient& client, std::stop_token stop) {
  // A few KiB at most; anything longer is not the probe's output.
  sshclient::RunOptions options;
  options.output_cap = 64 * 1024;
  auto output = client.Run(std::string(SystemProbeCommand()), options, std::move(stop));
  if (!output || output->status.ExitCode() != 0) return {};
  return SummariseSystemProbe(output->stdout_text);
}

}  // namespace qel::sshmanager
