// Jump-host ids as stored in SSHConnection::JumpHosts: decimal ids joined by ";".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qel::sshmanager {

// {3, 7} -> "3;7"; an empty list gives "".
std::string ConvertJumpHostsToString(const std::vector<int64_t>& ids);

// "3; 7" -> {3, 7}: pieces are trimmed and read as decimal integers (optional
// sign); a piece that is not one, an empty piece included, is skipped and logged.
// Order and repeats are kept; ids are not checked against the store.
std::vector<int64_t> ConvertJumpHostsFromString(const std::string& text);

}  // namespace qel::sshmanager
