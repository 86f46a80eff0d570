// A store file holding one JSON array of records, on top of StoreFile.
//
// The record type provides `Json ToJson(const T&)` and
// `Result<void> FromJson(const Json&, T&)` (lenient), both found by ADL. The file is
// written the way Go's json.MarshalIndent(list, "", "  ") writes it.
//
// Two rules protect the records of other processes and of the user:
//  - every change first brings the list up to date with the file when another
//    process wrote it since (StoreFile::Update);
//  - a file that exists but could not be read or decoded is never overwritten:
//    changes are refused until the file reads cleanly again (repaired or removed),
//    while the change itself still applies to the list in memory.
//
// Not thread-safe: the owning store calls it under its own lock.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "utils/error.h"
#include "utils/json.h"
#include "utils/store_file.h"

namespace qel::utils {

template <typename T>
class JsonListFile {
 public:
  // `read_context` and `decode_context` prefix read and decode failures
  // ("failed to read tasks file", "failed to unmarshal tasks").
  JsonListFile(std::filesystem::path path, mode_t mode, std::string read_context,
               std::string decode_context)
      : file_(std::move(path), mode),
        read_context_(std::move(read_context)),
        decode_context_(std::move(decode_context)) {}

  const std::filesystem::path& path() const { return file_.path(); }

  // The records on file. A missing file, or one with no bytes, is an empty list.
  // On failure the file is protected until it reads cleanly again.
  Result<std::vector<T>> Load() {
    auto content = file_.Load();
    if (!content) {
      unreadable_ = true;
      return Fail(Error::Wrap(read_context_, content.error()));
    }
    auto records = Decode(*content);
    unreadable_ = !records.has_value();
    encoded_.clear();
    return records;
  }

  // Replaces `records` with the file's when another process changed the file
  // since it was last read or written (then `reloaded` runs). Used before deciding
  // that a record does not exist.
  Result<void> Refresh(std::vector<T>& records, const std::function<void()>& reloaded) {
    if (!QEL_TRY(file_.ChangedOnDisk())) return {};
    auto content = QEL_TRY(file_.Load());
    records = QEL_TRY(Decode(content));
    encoded_.clear();
    unreadable_ = false;
    reloaded();
    return {};
  }

  // Applies `mutate` to `records`, after replacing them with the file's records
  // when another process changed the file (then `reloaded` runs first, so the
  // owner can refresh what it derives from the list), and writes the whole list.
  // `mutate` runs exactly once, even when the reload or the write fails.
  Result<void> Commit(std::vector<T>& records, const std::function<void()>& reloaded,
                      const std::function<void(std::vector<T>&)>& mutate) {
    return CommitWith(records, reloaded, mutate, [this](const std::vector<T>& list) {
      encoded_.clear();
      return Encode(list);
    });
  }

  // Commit for a change of one record: `mutate` returns the index of the record
  // it changed or appended (nullopt when it changed none). The other records are
  // written from the text kept since the previous change, so a progress line
  // added to a long history costs little more than copying the file. The kept
  // text is as large as the file; only stores of long histories use this.
  Result<void> CommitOne(std::vector<T>& records, const std::function<void()>& reloaded,
                         const std::function<std::optional<size_t>(std::vector<T>&)>& mutate) {
    std::optional<size_t> touched;
    return CommitWith(
        records, reloaded, [&](std::vector<T>& list) { touched = mutate(list); },
        [&](const std::vector<T>& list) {
          if (encoded_.size() > list.size()) encoded_.clear();
          if (touched && *touched < encoded_.size()) encoded_[*touched] = EncodeRecord(list[*touched]);
          for (size_t i = encoded_.size(); i < list.size(); ++i) encoded_.push_back(EncodeRecord(list[i]));
          return Join(encoded_);
        });
  }

  // Byte for byte what ToGoJSON writes for the whole array, built one record at
  // a time so a long history never exists twice in memory as a JSON tree.
  static std::string Encode(const std::vector<T>& records) {
    std::vector<std::string> parts;
    parts.reserve(records.size());
    for (const auto& r : records) parts.push_back(EncodeRecord(r));
    return Join(parts);
  }

 private:
  // `encode` renders the list after `mutate`; `encoded_` always mirrors the
  // records in memory (or is empty), whatever fails on the way to the file.
  Result<void> CommitWith(std::vector<T>& records, const std::function<void()>& reloaded,
                          const std::function<void(std::vector<T>&)>& mutate,
                          const std::function<std::string(const std::vector<T>&)>& encode) {
    bool applied = false;
    auto written = file_.Update(
        [&](const std::optional<std::string>& content) -> Result<void> {
          auto fresh = QEL_TRY(Decode(content));
          records = std::move(fresh);
          encoded_.clear();
          unreadable_ = false;
          reloaded();
          return {};
        },
        [&]() -> Result<std::string> {
          mutate(records);
          applied = true;
          if (unreadable_) {
            encoded_.clear();
            return Fail(path().filename().string() +
                        " could not be read and is kept as it is; repair or remove it");
          }
          return encode(records);
        });
    if (!applied) {
      mutate(records);
      encoded_.clear();
    }
    return written;
  }

  // One record as it appears inside the indented array: raw line breaks in
  // indented output are structure only (strings escape theirs), so nesting the
  // record one level deeper is a matter of indenting them.
  static std::string EncodeRecord(const T& record) {
    const std::string text = ToGoJSON(ToJson(record), JsonStyle::kIndented);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
      out.append(text, start, nl + 1 - start);
      out += "  ";
      start = nl + 1;
    }
    out.append(text, start);
    return out;
  }

  static std::string Join(const std::vector<std::string>& parts) {
    if (parts.empty()) return "[]";
    size_t size = 4;
    for (const auto& p : parts) size += p.size() + 4;
    std::string out;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < parts.size(); ++i) {
      out += i == 0 ? "\n  " : ",\n  ";
      out += parts[i];
    }
    out += "\n]";
    return out;
  }

  Result<std::vector<T>> Decode(const std::optional<std::string>& content) const {
    std::vector<T> records;
    if (!content || content->empty()) return records;
    auto json = ParseJSON(*content);
    if (!json) return Fail(Error::Wrap(decode_context_, json.error()));
    if (auto r = DecodeJsonValue(*json, records); !r) return Fail(Error::Wrap(decode_context_, r.error()));
    return records;
  }

  StoreFile file_;
  std::string read_context_;
  std::string decode_context_;
  bool unreadable_ = false;
  std::vector<std::string> encoded_;  // CommitOne's text of each record, or empty
};

}  // namespace qel::utils
