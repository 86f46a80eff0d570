// The window shell of qel-webhost: no window, the page lives in a browser.
//
// Window operations only keep the state they describe (a test can ask whether the
// page hid the window); dialogs are answered from a queue that browser tests fill
// through POST /__test/dialog, and with "cancelled" when the queue is empty.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/window_shell.h"
#include "utils/json.h"

namespace qel::platform {

class HeadlessShell : public WindowShell {
 public:
  // `on_quit` ends the host's run (it is called on the thread that asked to quit).
  explicit HeadlessShell(std::function<void()> on_quit);

  void Show() override;
  void Hide() override;
  void Minimise() override;
  void Unminimise() override;
  void Maximise() override;
  void Unmaximise() override;
  void SetAlwaysOnTop(bool on_top) override;
  bool IsMinimised() const override;
  bool IsMaximised() const override;
  void Quit() override;
  Result<std::string> RunDialog(DialogKind kind, const DialogOptions& options) override;

  bool visible() const;

  // Queues one answer: {"path": "/x"} answers the next dialog of any kind;
  // {"kind": "openFile"|"openDirectory"|"saveFile", "path": ...} only that kind;
  // a path of "" (or {"cancel": true}) cancels. A JSON list queues several.
  Result<void> QueueDialogAnswer(const utils::Json& answer);

 private:
  struct Answer {
    std::optional<DialogKind> kind;
    std::string path;
  };

  std::function<void()> on_quit_;
  mutable std::mutex mu_;
  bool visible_ = true;
  bool minimised_ = false;
  bool maximised_ = true;  // the desktop window starts maximised; mirror that
  bool on_top_ = false;
  std::deque<Answer> answers_;
};

}  // namespace qel::platform
