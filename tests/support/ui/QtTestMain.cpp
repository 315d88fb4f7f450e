// The main of the window tests: one QApplication on the offscreen platform for every test.
#include <QApplication>
#include <cstdlib>

#include <gmock/gmock.h>

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
