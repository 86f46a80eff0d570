// The group half of SSHManager: "ssh_groups.json" and the group of each connection.
#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "sshmanager/connection_file.h"
#include "sshmanager/ssh_manager.h"
#include "utils/logging.h"

namespace qel::sshmanager {
namespace {

bool Contains(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// Keeps an unreadable groups file next to the store instead of writing over it,
// so a hand edit gone wrong can still be recovered.
void MoveAside(const std::filesystem::path& path) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  auto aside = path;
  aside += fmt::format(".corrupt-{}", seconds);
  std::error_code ec;
  std::filesystem::rename(path, aside, ec);
  if (ec) {
    QEL_LOG("Failed to move unreadable groups file aside: {}", ec.message());
  } else {
    QEL_LOG("Moved unreadable groups file to {}", aside.string());
  }
}

}  // namespace

void SSHManager::OpenGroups() {
  groups_ = {std::string(kDefaultGroup)};
  auto content = groups_file_.Load();
  // The parse runs only when the load succeeded and the file exists; a failed load or a missing
  // file falls through to writing the default list.
  if (content && *content) {
    auto parsed = ParseGroupsFile(**content);
    if (parsed) {
      groups_ = std::move(*parsed);
      return;
    }
    QEL_LOG("Failed to decode SSH groups from JSON: {}", parsed.error().message());
    // After a parse failure groups_ still holds the "default"-only list set above, and the bad
    // file is moved out of the way before that list is written.
    MoveAside(groups_file_.path());
  }
  // A missing or unreadable file starts the list with "default" alone; failing to
  // write it now is harmless, the next group change writes it again.
  (void)CommitGroups([] { return Result<void>{}; });
}

// The reader handed to groups_file_.Apply. No content means the default list; content that does
// not parse leaves groups_ unchanged and returns the error.
Result<void> SSHManager::LoadGroups(const std::optional<std::string>& content) {
  if (!content) {
    groups_ = {std::string(kDefaultGroup)};
    return {};
  }
  auto parsed = ParseGroupsFile(*content);
  if (!parsed) {
    QEL_LOG("Failed to decode SSH groups from JSON: {}", parsed.error().message());
    return Fail(parsed.error());
  }
  groups_ = std::move(*parsed);
  return {};
}

// Hands Apply three steps: LoadGroups as the reader, `change` as the edit to groups_, and
// SerializeGroups for the text to write. The public callers hold mu_ exclusively while it runs.
utils::StoreChangeResult SSHManager::CommitGroups(const std::function<Result<void>()>& change) {
  return groups_file_.Apply([this](const std::optional<std::string>& content) { return LoadGroups(content); },
                            change, [this]() -> Result<std::string> { return SerializeGroups(); });
}

std::string SSHManager::SerializeGroups() const { return RenderGroupsFile(groups_); }

// This only changes connections_ in memory; callers wrap it in CommitConnections so that the
// change is saved.
void SSHManager::MoveGroupConnections(const std::string& from, const std::string& to) {
  for (auto& c : connections_) {
    if (c.Group == from) c.Group = to;
  }
}

std::vector<std::string> SSHManager::GetGroups() const {
  std::shared_lock lock(mu_);
  return groups_;
}

Result<void> SSHManager::CreateGroup(const std::string& name) {
  std::unique_lock lock(mu_);
  auto committed = CommitGroups([&]() -> Result<void> {
    // The duplicate check runs inside the change, on the list CommitGroups works with, so an
    // existing name fails with "already exists".
    if (Contains(groups_, name)) return Fail(fmt::format("group '{}' already exists", name));
    groups_.push_back(name);
    return {};
  });
  if (!committed) return Fail(committed.error().Reported("failed to save groups"));
  QEL_LOG("Created new group: {}", name);
  return {};
}

Result<void> SSHManager::DeleteGroup(const std::string& name) {
  // Checked before the lock is taken, since it needs no state. "default" cannot be deleted because
  // it is where a deleted group's connections go.
  if (name == kDefaultGroup) return Fail("cannot delete default group");
  std::unique_lock lock(mu_);
  auto groups_written = CommitGroups([&]() -> Result<void> {
    auto it = std::find(groups_.begin(), groups_.end(), name);
    if (it == groups_.end()) return Fail(Error::Of(kErrNotFound, fmt::format("group '{}' not found", name)));
    groups_.erase(it);
    return {};
  });
  if (!groups_written) return Fail(groups_written.error().Reported("failed to save groups after deletion"));
  // Connections move to "default" in a second, separate commit after the groups file is saved, and
  // a failure there gets its own message.
  auto connections_written = CommitConnections([&]() -> Result<void> {
    MoveGroupConnections(name, std::string(kDefaultGroup));
    return {};
  });
  if (!connections_written) {
    return Fail(connections_written.error().Reported("failed to update connections after group deletion"));
  }
  QEL_LOG("Deleted group: {}", name);
  return {};
}

Result<void> SSHManager::RenameGroup(const std::string& old_name, const std::string& new_name) {
  if (old_name == kDefaultGroup) return Fail("cannot rename default group");
  if (new_name.empty()) return Fail("group name cannot be empty");
  // Renaming a group to its own name succeeds at once, without checking that the group exists.
  if (old_name == new_name) return {};
  // The exclusive lock spans both commits, so GetGroups, under its shared lock, waits until groups
  // and connections are both updated.
  std::unique_lock lock(mu_);
  auto groups_written = CommitGroups([&]() -> Result<void> {
    // "default" is refused as a target whether or not the list holds it, so no rename can produce
    // a second group named "default".
    if (new_name == kDefaultGroup || Contains(groups_, new_name)) {
      return Fail(fmt::format("group '{}' already exists", new_name));
    }
    auto it = std::find(groups_.begin(), groups_.end(), old_name);
    if (it == groups_.end()) {
      return Fail(Error::Of(kErrNotFound, fmt::format("group '{}' not found", old_name)));
    }
    *it = new_name;
    return {};
  });
  if (!groups_written) return Fail(groups_written.error().Reported("failed to save groups after rename"));
  auto connections_written = CommitConnections([&]() -> Result<void> {
    MoveGroupConnections(old_name, new_name);
    return {};
  });
  if (!connections_written) {
    return Fail(connections_written.error().Reported("failed to update connections after group rename"));
  }
  QEL_LOG("Renamed group: {} -> {}", old_name, new_name);
  return {};
}

}  // namespace qel::sshmanager
