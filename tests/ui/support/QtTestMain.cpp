// The main of the window tests: one QApplication on the offscreen platform for every test. Qt's
// own event dispatcher instead of GLib's: GLib is not built with ThreadSanitizer, and its wake-up
// descriptors between Qt's threads read as races there.
#include <QApplication>
#include <cstdlib>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_NO_GLIB", "1", 0);
  QApplication application(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
