// The one-line-per-topic server summary a terminal session keeps for the AI
// assistant: operating system, processor, memory and root disk.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "sshclient/client.h"

namespace qel::sshmanager {

inline constexpr size_t kSystemInfoMaxBytes = 350;

// The probe's shell command: four lines "OS: ", "CPU: ", "Mem: ", "Disk: ", each
// command's errors discarded.
std::string_view SystemProbeCommand();

// Trims the probe's output and cuts it to kSystemInfoMaxBytes at a character boundary.
std::string SummariseSystemProbe(std::string_view output);

// Runs the probe on its own channel of `client` (no pseudo-terminal). Empty text
// when the channel cannot be opened, the command fails or `stop` is requested: the
// summary is a nicety, never an error.
std::string ProbeSystemInfo(sshclient::SshClient& client, std::stop_token stop);

}  // namespace qel::sshmanager
