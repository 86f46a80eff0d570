// Names for copies of a connection: "web" -> "web (1)", "web (1)" -> "web (2)".
#pragma once

#include <string>
#include <vector>

#include "sshmanager/connection.h"

namespace qel::sshmanager {

// The first free name "<stem> (<n>)": a name already ending in " (N)" with N > 0
// counts on from N+1 with the stem before it; any other name gets " (1)", " (2)"...
// "Free" means no connection in `existing` has exactly that name.
std::string GenerateCopyName(const std::string& name, const std::vector<SSHConnection>& existing);

}  // namespace qel::sshmanager
