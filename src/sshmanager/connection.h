// A saved server: where it is, how to log in, through which other saved
// connections (jump hosts) it is reached, its group and its sudo password.
#pragma once

#include <cstdint>
#include <string>

#include "utils/error.h"
#include "utils/json.h"
#include "utils/json_reader.h"

namespace qel::sshmanager {

struct SSHConnection {
  int64_t ID = 0;
  std::string Name{};
  std::string Host{};
  int64_t Port = 0;
  // Login user (usermanager) whose credentials are used, or 0.
  int64_t UserID = 0;
  std::string Username{};
  // Ids of other connections in dialing order, decimal, joined by ";"
  // (see ConvertJumpHostsFromString). Text read from a file is kept as it was.
  std::string JumpHosts{};
  std::string Group{};
  // Free text ("active"/"inactive" in the page); never interpreted.
  std::string Status{};
  std::string CreatedAt{};
  // Secret; plain in memory and in every result, "ENC:" form in the file.
  std::string SudoPassword{};
  // Derived, never stored: set only by SSHManager::GetAllConnections.
  bool HasSudoPassword = false;
  // "existing" (or empty): the login user; "password": Password; "key": PrivateKey.
  std::string AuthMethod{};
  std::string Password{};    // secret, as SudoPassword
  std::string PrivateKey{};  // secret, as SudoPassword

  bool operator==(const SSHConnection&) const = default;
};

// The record as the page and the command line see it: "jump_hosts",
// "sudo_password", "auth_method", "password" and "private_key" are left out when
// empty; "has_sudo_password" is always present.
utils::Json ToJson(const SSHConnection& connection);

// Reads the next record of a connections file the forgiving way older files
// need: keys matched without regard to case (an exact match wins, else the first
// differently cased one; a key given twice counts once, at its first place, with
// its last value), unknown keys and "has_sudo_password" ignored, null leaves a
// field empty, and "jump_hosts" given as text (kept unchanged) or as a list
// (texts kept, numbers cut to integers, everything else skipped, joined by ";").
// A null record stays empty. A value of the wrong type fails with Go's decoder
// text ("json: cannot unmarshal string into Go struct field
// SSHConnectionTemp.port of type int"). Secrets are taken as they stand; the
// store decrypts them. Broken text is the reader's to report.
Result<void> ReadConnection(utils::JsonReader& reader, SSHConnection& connection);

}  // namespace qel::sshmanager
