#include "keymanager/key_log.h"

#include "utils/paths.h"

namespace qel::keymanager {
namespace {

utils::Logger* OpenKeyLog() {
  auto* logger = new utils::Logger();
  auto dir = utils::GetLogDir();
  if (!dir) {
    QEL_LOG("Error getting log directory: {}", dir.error().message());
    logger->Silence();
    return logger;
  }
  auto path = *dir / "app.log";
  if (auto opened = logger->OpenFile(path, utils::Logger::Mirror::kNone); !opened) {
    QEL_LOG("Error opening log file: {}", opened.error().message());
    logger->Silence();
    return logger;
  }
  logger->Write(__FILE__, __LINE__, "Logger initialized, log file: " + path.string());
  return logger;
}

}  // namespace

utils::Logger& KeyLog() {
  // Lives for the whole process: lines may be logged from any thread until exit.
  static utils::Logger* logger = OpenKeyLog();
  return *logger;
}

}  // namespace qel::keymanager
