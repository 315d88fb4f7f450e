/*
 * Thin wrappers that start the application object around a callback and run its waiting events.
 */
#include "ui/UiApplication.h"

#include <QApplication>
#include <cstdlib>

namespace zyn {

int RunInOffscreenApplication(int& argc, char** argv, const std::function<int()>& body) {
  // Overwrite flag 0 keeps a QT_QPA_PLATFORM that is already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  return body();
}

void ProcessWindowEvents() {
  QApplication::processEvents();
}

}  // namespace zyn
