/*
 * Writes and restores backup zips of the application directory's config and scripts trees. Writing
 * first creates the archive file with mode 0600, then adds both trees in sorted name order,
 * leaving out config lock files and temporary write files, then adds a metadata entry; a file this
 * call created is removed again if any step fails. Restoring checks every entry's name and size
 * before anything is written, extracts all files into a staging folder inside the app directory,
 * and only then renames them into place, counting new and replaced files.
 */
#include "app/backup_archive.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "utils/unique_fd.h"
#include "utils/json.h"
#include "utils/logging.h"
#include "utils/paths.h"

namespace qel::app {
namespace fs = std::filesystem;
namespace {

constexpr mode_t kArchiveMode = 0600;    // backups hold every stored secret
constexpr mode_t kRestoredFileMode = 0600;
constexpr unsigned kFolderMode = 0755;
constexpr std::string_view kStoreLockSuffix = ".lock";

// Turns a libzip error code, as zip_open reports it, into text; the zip_error_t is initialized and
// finalized here.
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Discards rather than closes, so an archive dropped on an error path is never written out.
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

// The entry's name as stored; libzip has one for every index it reports.
std::string EntryName(zip_t* archive, zip_uint64_t index) {
  const char* name = zip_get_name(archive, index, 0);
  return name != nullptr ? name : "";
}

struct ZipFileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Files that must never travel in a backup: the stores' lock files (replacing
// one under a running process would split its lock in two) and the temporary
// files of an atomic write that is still in progress or was interrupted.
bool IsTransientFile(const std::string& name, std::string_view prefix) {
  // Temporary files are hidden names that contain ".tmp-", such as ".settings.tmp-1234", and they
  // are skipped in both trees.
  if (name.starts_with('.') && name.find(".tmp-") != std::string::npos) return true;
  // Lock files are skipped only under config, so a script named "x.lock" is still backed up.
  return prefix == "config" && name.ends_with(kStoreLockSuffix);
}

Result<void> AddDirToZip(zip_t* archive, const fs::path& dir, const std::string& entry_prefix,
                         std::string_view tree) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  // Entries are collected first and then sorted, so the entry order in the archive does not depend
  // on the directory's listing order.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
  if (ec) return Fail(Error::Msg("read directory " + dir.string() + ": " + ec.message()));
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });

  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // symlink_status does not follow links, so a symlink is neither a directory nor a regular file
    // and is left out.
    const auto status = entry.symlink_status(ec);
    if (ec) return Fail(Error::Msg("stat " + entry.path().string() + ": " + ec.message()));
    const std::string entry_name = entry_prefix + name;
    if (fs::is_directory(status)) {
      if (zip_dir_add(archive, (entry_name + "/").c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        return Fail(Error::Msg(fmt::format("add {}/: {}", entry_name, zip_strerror(archive))));
      }
      // The recursion passes the same tree name, so lock files are skipped at every depth under
      // config.
      QEL_TRY(AddDirToZip(archive, entry.path(), entry_name + "/", tree));
      continue;
    }
    if (!fs::is_regular_file(status) || IsTransientFile(name, tree)) continue;
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length 0 cover the whole file, which libzip reads when the archive is closed.
    zip_source_t* source = zip_source_file_create(entry.path().c_str(), 0, 0, &error);
    if (source == nullptr) {
      std::string text = zip_error_strerror(&error);
      zip_error_fini(&error);
      return Fail(Error::Msg(fmt::format("open {}: {}", entry.path().string(), text)));
    }
    zip_error_fini(&error);
    const zip_int64_t index = zip_file_add(archive, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // When the add fails, the source still belongs to the caller and is freed here; once the add
      // succeeds, the archive owns it.
      zip_source_free(source);
      return Fail(Error::Msg(fmt::format("add {}: {}", entry_name, zip_strerror(archive))));
    }
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0) {
      return Fail(Error::Msg(fmt::format("compress {}: {}", entry_name, zip_strerror(archive))));
    }
  }
  return {};
}

// Creates the archive file with its private mode before libzip writes it:
// libzip keeps the mode of the file it replaces, and a new file would otherwise
// get the umask's (usually world-readable) mode. Returns whether it was created.
Result<bool> PrepareArchiveFile(const fs::path& path) {
  bool created = true;
  // O_EXCL tells a new file from an existing one, and O_NOFOLLOW refuses a symlink at the path.
  utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kArchiveMode));
  if (!fd.valid() && errno == EEXIST) {
    created = false;
    fd = utils::UniqueFd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  }
  if (!fd.valid()) return Fail(Error::FromErrno("open " + path.string(), errno));
  // fchmod also narrows an existing file to 0600 before libzip replaces it, so its kept mode is
  // private.
  if (::fchmod(fd.get(), kArchiveMode) != 0) return Fail(Error::FromErrno("chmod " + path.string(), errno));
  // false means the file was there before, so a failed backup must leave it on disk.
  return created;
}

}  // namespace

std::string EncodeBackupMetadata(const BackupMetadata& metadata) {
  utils::Json doc = utils::Json::object();
  doc["app_version"] = metadata.app_version;
  // backup_type is written only when it is set; include always lists both trees.
  if (metadata.backup_type) doc["backup_type"] = *metadata.backup_type;
  doc["exported_at"] = utils::FormatLocalTime(metadata.exported_at);
  doc["include"] = utils::Json::array({"config", "scripts"});
  doc["version"] = "1.0";
  return utils::ToGoJSON(doc);
}

std::expected<void, BackupFailure> WriteBackupArchive(const fs::path& archive_path, const fs::path& app_dir,
                                                      const BackupMetadata& metadata) {
  // Each failure carries the step that failed together with its cause.
  auto fail = [](BackupStep step, Error cause) {
    return std::unexpected(BackupFailure{step, std::move(cause)});
  };
  const auto created = PrepareArchiveFile(archive_path);
  if (!created) return fail(BackupStep::kCreateFile, created.error());
  // Until the archive is complete, a file this call created is removed again;
  // an existing file keeps its old content because libzip writes a temporary
  // file and renames it only on success.
  auto drop_created = [&] {
    if (*created) ::unlink(archive_path.c_str());
  };

  int open_error = 0;
  // ZIP_TRUNCATE ignores whatever the prepared file holds, including the empty file that was just
  // created.
  ZipPtr archive(zip_open(archive_path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error));
  if (!archive) {
    drop_created();
    return fail(BackupStep::kCreateFile, Error::Msg(ZipErrorText(open_error)));
  }
  if (auto r = AddDirToZip(archive.get(), app_dir / "config", "config/", "config"); !r) {
    drop_created();
    return fail(BackupStep::kAddConfig, r.error());
  }
  if (auto r = AddDirToZip(archive.get(), app_dir / "scripts", "scripts/", "scripts"); !r) {
    drop_created();
    return fail(BackupStep::kAddScripts, r.error());
  }
  // libzip reads the buffer when the archive is closed; it lives until then.
  const std::string metadata_json = EncodeBackupMetadata(metadata);
  zip_source_t* source = zip_source_buffer(archive.get(), metadata_json.data(), metadata_json.size(), 0);
  const zip_int64_t index =
      source == nullptr ? -1 : zip_file_add(archive.get(), std::string(kBackupMetadataName).c_str(), source, 0);
  if (index < 0) {
    if (source != nullptr) zip_source_free(source);
    drop_created();
    return fail(BackupStep::kAddMetadata, Error::Msg(zip_strerror(archive.get())));
  }
  zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
  if (zip_close(archive.get()) != 0) {
    // The error text is taken before drop_created, while the archive handle still holds it.
    Error cause = Error::Msg(zip_strerror(archive.get()));
    drop_created();
    return fail(BackupStep::kClose, std::move(cause));
  }
  // Without release, ZipDiscard would run again on the handle zip_close already freed.
  archive.release();  // zip_close freed it
  return {};
}

// Normalizes an entry name and returns it only when it is a relative path under config or scripts.
std::optional<std::string> RestorablePath(std::string_view entry_name) {
  std::string name(entry_name);
  // Backslashes become slashes first, so "config\a.json" reads as "config/a.json".
  std::replace(name.begin(), name.end(), '\\', '/');
  // One trailing slash of a folder entry is dropped, so "config/" becomes "config".
  if (name.ends_with('/')) name.pop_back();
  if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::string_view rest = name;
  while (true) {
    const auto slash = rest.find('/');
    parts.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  for (const auto part : parts) {
    if (part.empty() || part == "." || part == "..") return std::nullopt;  // absolute, "a//b", escapes
  }
  // Other top-level names are refused, such as "other/x.txt"; "config" on its own passes.
  if (parts.front() != "config" && parts.front() != "scripts") return std::nullopt;
  return name;
}

namespace {

// One entry chosen for restore, keyed later by its normalized path.
struct PlannedEntry {
  zip_uint64_t index;
  std::string name;      // as stored in the archive
  std::string relative;  // from RestorablePath
  bool folder;
  uint64_t size;
};

// A folder is known by a trailing slash, or by the directory bit in the external attributes of
// Unix or DOS archives; entries from other systems count as files.
bool IsFolderEntry(zip_t* archive, zip_uint64_t index, std::string_view name) {
  if (name.ends_with('/') || name.ends_with('\\')) return true;
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return false;
  // Unix archives keep the file mode in the upper 16 bits of the external attributes.
  if (opsys == ZIP_OPSYS_UNIX) return S_ISDIR(attributes >> 16);
  return opsys == ZIP_OPSYS_DOS && (attributes & 0x10) != 0;  // FILE_ATTRIBUTE_DIRECTORY
}

// Removes the staging folder however the restore ends.
class StagingDir {
 public:
  static Result<StagingDir> Create(const fs::path& parent) {
    // Made inside the app directory, so the final renames stay on one filesystem.
    std::string pattern = (parent / ".import-staging-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Fail(Error::FromErrno("mkdtemp " + pattern, errno));
    return StagingDir(fs::path(pattern));
  }
  // The moved-from object's path is cleared, so only one destructor removes the folder.
  StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  StagingDir(const StagingDir&) = delete;
  StagingDir& operator=(const StagingDir&) = delete;
  StagingDir& operator=(StagingDir&&) = delete;
  ~StagingDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Removal errors are dropped, since a destructor has no way to report them.
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingDir(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

Result<void> ExtractEntry(zip_t* archive, const PlannedEntry& entry, const fs::path& target,
                          const RestoreLimits& limits) {
  std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(archive, entry.index, 0));
  if (!in) return Fail(Error::Msg(zip_strerror(archive)));
  // The file must not exist yet and cannot be a symlink; it is created with mode 0600.
  const utils::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kRestoredFileMode));
  if (!out.valid()) return Fail(Error::FromErrno("create " + target.string(), errno));
  // The declared size is checked before extraction; the real output is counted
  // too, because a crafted archive can declare less than it inflates to.
  const uint64_t allowed = std::min(entry.size, limits.max_entry_bytes);
  uint64_t written = 0;
  char buf[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(in.get(), buf, sizeof buf);
    if (n < 0) return Fail(Error::Msg(zip_file_strerror(in.get())));
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    if (written > allowed) return Fail(Error::Msg(fmt::format("content exceeds its declared size of {} bytes", allowed)));
    for (zip_int64_t off = 0; off < n;) {
      const ssize_t w = ::write(out.get(), buf + off, static_cast<size_t>(n - off));
      // An interrupted write is retried from the same offset.
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return Fail(Error::FromErrno("write " + target.string(), errno));
      off += w;
    }
  }
  // The content is flushed to disk before the rename step can put the file in place.
  if (::fsync(out.get()) != 0) return Fail(Error::FromErrno("fsync " + target.string(), errno));
  return {};
}

std::string FolderError(const Error& cause) { return fmt::format("创建目录失败：{}", cause.message()); }

Result<void> MakeFolder(const fs::path& dir) {
  // Folders get mode 0755, and a failure is reported in the folder-error wording.
  if (auto r = utils::MakeDirs(dir, kFolderMode); !r) return Fail(FolderError(r.error()));
  return {};
}

// Builds the user's error text: the missing trees, then every entry name in the archive.
std::string FormatErrorText(zip_t* archive, zip_int64_t count, bool has_config, bool has_scripts) {
  std::string text = "ZIP 文件格式错误：\n";
  if (!has_config) text += "  - 缺少 config 目录\n";
  if (!has_scripts) text += "  - 缺少 scripts 目录\n";
  text += "\nZIP 文件内容:\n";
  for (zip_int64_t i = 0; i < count; ++i) {
    text += "  - " + EntryName(archive, static_cast<zip_uint64_t>(i)) + "\n";
  }
  return text;
}

}  // namespace

Result<RestoreSummary> RestoreBackupArchive(const fs::path& archive_path, const fs::path& app_dir,
                                            const RestoreLimits& limits) {
  int open_error = 0;
  ZipPtr archive(zip_open(archive_path.c_str(), ZIP_RDONLY, &open_error));
  if (!archive) return Fail(fmt::format("无法打开 ZIP 文件：{}", ZipErrorText(open_error)));

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return Fail(fmt::format("无法打开 ZIP 文件：{}", zip_strerror(archive.get())));
  // The entry count is checked before any name is read.
  if (static_cast<uint64_t>(count) > limits.max_entries) {
    return Fail(fmt::format("ZIP 文件条目过多：{} 项，最多允许 {} 项", count, limits.max_entries));
  }

  bool has_config = false;
  bool has_scripts = false;
  for (zip_int64_t i = 0; i < count; ++i) {
    const std::string name = EntryName(archive.get(), static_cast<zip_uint64_t>(i));
    // Both slash styles count, matching the normalization in RestorablePath.
    has_config = has_config || name.starts_with("config/") || name.starts_with("config\\");
    has_scripts = has_scripts || name.starts_with("scripts/") || name.starts_with("scripts\\");
  }
  // Without both trees, nothing is extracted.
  if (!has_config || !has_scripts) return Fail(FormatErrorText(archive.get(), count, has_config, has_scripts));

  RestoreSummary summary;
  // Later entries of the same path win, as they would when written in order.
  std::map<std::string, PlannedEntry> planned;
  uint64_t total_bytes = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string name = EntryName(archive.get(), index);
    // The metadata entry is never restored.
    if (name == kBackupMetadataName) continue;
    const auto relative = RestorablePath(name);
    if (!relative) {
      QEL_LOG("Skipping potentially malicious path in ZIP: {}", name);
      ++summary.skipped_entries;
      continue;
    }
    const bool folder = IsFolderEntry(archive.get(), index, name);
    // Same rule as when writing: files under config that end in ".lock" are not restored.
    if (!folder && relative->starts_with("config/") && relative->ends_with(kStoreLockSuffix)) {
      QEL_LOG("Skipping store lock file in ZIP: {}", name);
      ++summary.skipped_entries;
      continue;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    // The size has to be known for the limits to be enforced, so an unknown size aborts the
    // restore.
    if (zip_stat_index(archive.get(), index, 0, &st) != 0 || (st.valid & ZIP_STAT_SIZE) == 0) {
      return Fail(fmt::format("解压文件 {} 失败：{}", name, zip_strerror(archive.get())));
    }
    if (!folder && st.size > limits.max_entry_bytes) {
      return Fail(fmt::format("ZIP 文件条目 {} 过大：{} 字节，最多允许 {} 字节", name, st.size, limits.max_entry_bytes));
    }
    // Folders add nothing; a running total over the limit aborts before any staging folder exists.
    total_bytes += folder ? 0 : st.size;
    if (total_bytes > limits.max_total_bytes) {
      return Fail(fmt::format("ZIP 文件解压后过大：超过 {} 字节", limits.max_total_bytes));
    }
    // Keyed by normalized path, so "config\a" and "config/a" share one slot and the later index
    // wins.
    planned.insert_or_assign(*relative, PlannedEntry{index, name, *relative, folder, st.size});
  }

  auto staging_dir = StagingDir::Create(app_dir);
  if (!staging_dir) return Fail(FolderError(staging_dir.error()));
  const StagingDir& staging = *staging_dir;
  // Any failure in this loop returns and StagingDir removes the partial output; nothing in app_dir
  // has changed yet.
  for (const auto& [relative, entry] : planned) {
    const fs::path staged = staging.path() / relative;
    if (entry.folder) {
      QEL_TRY(MakeFolder(staged));
      continue;
    }
    QEL_TRY(MakeFolder(staged.parent_path()));
    if (auto r = ExtractEntry(archive.get(), entry, staged, limits); !r) {
      return Fail(fmt::format("解压文件 {} 失败：{}", entry.name, r.error().message()));
    }
  }

  // Every entry is sound: move the files into place. A rename replaces a store
  // file in one step, so a store never reads half a file, and it changes the
  // file's identity, so every process sees that its store changed.
  for (const auto& [relative, entry] : planned) {
    const fs::path target = app_dir / relative;
    if (entry.folder) {
      QEL_TRY(MakeFolder(target));
      continue;
    }
    QEL_TRY(MakeFolder(target.parent_path()));
    struct stat st{};
    // Checked before the rename, to count the file as replaced or new.
    const bool existed = ::lstat(target.c_str(), &st) == 0;
    // A failure here leaves the files renamed so far in place, and the rest are removed with the
    // staging folder.
    if (::rename((staging.path() / relative).c_str(), target.c_str()) != 0) {
      return Fail(fmt::format("解压文件 {} 失败：{}", entry.name, Error::FromErrno("rename", errno).message()));
    }
    ++(existed ? summary.replaced_files : summary.new_files);
  }
  return summary;
}

}  // namespace qel::app
