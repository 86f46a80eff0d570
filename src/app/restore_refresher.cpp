/*
 * Detects the minimised-to-shown change across ticks through was_minimised_. After a 150 ms pause,
 * a window still maximised is un-maximised and, 80 ms later, maximised again.
 */
#include "app/restore_refresher.h"

#include "utils/logging.h"

namespace qel::app {

void RestoreRefresher::Tick(platform::WindowShell* shell) {
  if (shell == nullptr) return;
  const bool minimised = shell->IsMinimised();
  if (was_minimised_ && !minimised) {
    sleep_(std::chrono::milliseconds(150));
    if (shell->IsMaximised() && !shell->IsMinimised()) {
      shell->Unmaximise();
      sleep_(std::chrono::milliseconds(80));
      shell->Maximise();
      QEL_LOG("[Window] restored from minimize: re-applied maximize to refresh webview bounds");
    }
  }
  was_minimised_ = minimised;
}

}  // namespace qel::app
