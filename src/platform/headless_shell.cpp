/*
 * Implements the window interface without a window. The show, hide, minimise, maximise and on-top
 * calls only record their state under one mutex, so tests can read it back. Quit forwards to a
 * callback. Dialogs are answered from a queue that QueueDialogAnswer fills from JSON and RunDialog
 * drains.
 */
#include "platform/headless_shell.h"

namespace qel::platform {

HeadlessShell::HeadlessShell(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {}

void HeadlessShell::Show() {
  std::lock_guard lock(mu_);
  visible_ = true;
}

void HeadlessShell::Hide() {
  std::lock_guard lock(mu_);
  visible_ = false;
}

void HeadlessShell::Minimise() {
  std::lock_guard lock(mu_);
  minimised_ = true;
}

void HeadlessShell::Unminimise() {
  std::lock_guard lock(mu_);
  minimised_ = false;
}

void HeadlessShell::Maximise() {
  std::lock_guard lock(mu_);
  maximised_ = true;
}

void HeadlessShell::Unmaximise() {
  std::lock_guard lock(mu_);
  maximised_ = false;
}

void HeadlessShell::SetAlwaysOnTop(bool on_top) {
  std::lock_guard lock(mu_);
  on_top_ = on_top;
}

bool HeadlessShell::IsMinimised() const {
  std::lock_guard lock(mu_);
  return minimised_;
}

bool HeadlessShell::IsMaximised() const {
  std::lock_guard lock(mu_);
  return maximised_;
}

bool HeadlessShell::visible() const {
  std::lock_guard lock(mu_);
  return visible_;
}

void HeadlessShell::Quit() {
  // No lock is held, so on_quit_ runs on the caller's thread without mu_ taken.
  if (on_quit_) on_quit_();
}

Result<std::string> HeadlessShell::RunDialog(DialogKind kind, const DialogOptions&) {
  std::lock_guard lock(mu_);
  // Takes the first queued answer whose kind is unset or matches. With [{kind openFile, path a},
  // {path b}], a save dialog gets "b" and the openFile answer stays queued; an empty queue or no
  // match gives "", as if cancelled.
  for (auto it = answers_.begin(); it != answers_.end(); ++it) {
    if (!it->kind || *it->kind == kind) {
      std::string path = std::move(it->path);
      answers_.erase(it);
      return path;
    }
  }
  return std::string();
}

namespace {

Result<std::optional<DialogKind>> ParseKind(const utils::Json& value) {
  // A missing or null kind means the answer fits any dialog.
  if (value.is_null()) return std::optional<DialogKind>();
  if (!value.is_string()) return Fail("dialog answer: \"kind\" must be a string");
  const auto& text = value.get_ref<const std::string&>();
  if (text == "openFile") return std::optional(DialogKind::kOpenFile);
  if (text == "openDirectory") return std::optional(DialogKind::kOpenDirectory);
  if (text == "saveFile") return std::optional(DialogKind::kSaveFile);
  return Fail("dialog answer: unknown kind \"" + text + "\" (openFile, openDirectory or saveFile)");
}

}  // namespace

Result<void> HeadlessShell::QueueDialogAnswer(const utils::Json& answer) {
  std::vector<Answer> parsed;
  auto parse_one = [&](const utils::Json& item) -> Result<void> {
    // A bare string is a path answer for any kind.
    if (item.is_string()) {
      parsed.push_back({std::nullopt, item.get<std::string>()});
      return {};
    }
    if (!item.is_object()) return Fail("dialog answer must be an object, a path or a list of them");
    Answer a;
    a.kind = QEL_TRY(ParseKind(item.value("kind", utils::Json())));
    const utils::Json path = item.value("path", utils::Json(""));
    if (!path.is_string()) return Fail("dialog answer: \"path\" must be a string");
    a.path = path.get<std::string>();
    // "cancel": true overrides any path given.
    if (auto it = item.find("cancel"); it != item.end() && it->is_boolean() && it->get<bool>()) {
      a.path.clear();
    }
    parsed.push_back(std::move(a));
    return {};
  };
  // All items are parsed before anything is queued, so one bad item in a list leaves the queue
  // unchanged.
  if (answer.is_array()) {
    for (const auto& item : answer) QEL_TRY(parse_one(item));
  } else {
    QEL_TRY(parse_one(answer));
  }
  std::lock_guard lock(mu_);
  for (auto& a : parsed) answers_.push_back(std::move(a));
  return {};
}

}  // namespace qel::platform
