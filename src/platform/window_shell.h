// The window shell as the application sees it: the desktop window (GTK + WebKit)
// in qel, a headless stand-in in qel-webhost.
//
// Every method may be called from any thread; the GTK implementation hands the
// work to the main loop. Dialogs block the calling binding thread until the user
// answers; a cancelled dialog gives an empty path, not an error.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "utils/error.h"

namespace qel::platform {

struct FileFilter {
  std::string display_name;  // "JSON files (*.json)"
  std::string pattern;       // "*.json;*.txt"
};

struct DialogOptions {
  std::string title;
  std::string default_directory;
  std::string default_filename;
  std::vector<FileFilter> filters;
};

enum class DialogKind { kOpenFile, kOpenDirectory, kSaveFile };

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void Minimise() = 0;
  virtual void Unminimise() = 0;
  virtual void Maximise() = 0;
  virtual void Unmaximise() = 0;
  virtual void SetAlwaysOnTop(bool on_top) = 0;
  virtual bool IsMinimised() const = 0;
  virtual bool IsMaximised() const = 0;

  // Asks the shell to end: the before-close hook, then shutdown, then the run
  // returns. Returns at once; the shell does the rest on its own thread.
  virtual void Quit() = 0;

  // The chosen path, "" when cancelled.
  virtual Result<std::string> RunDialog(DialogKind kind, const DialogOptions& options) = 0;
};

// The lifecycle hooks the shell calls on the application object.
struct ShellHooks {
  std::function<void(WindowShell&)> startup;     // the window exists, the page is not loaded
  std::function<void(WindowShell&)> dom_ready;   // the page reported that it has loaded
  std::function<bool(WindowShell&)> before_close;  // true vetoes a quit
  std::function<void(WindowShell&)> shutdown;    // the shell is ending
};

// The shell's context once start-up has stored it; null before. The tray acts on
// the window only through this.
inline std::atomic<WindowShell*> windowContext{nullptr};
// Set when the window was hidden on request (tray, HideWindow); read by the
// notification centre's visibility test.
inline std::atomic<bool> windowHidden{false};

}  // namespace qel::platform
