/*
 * Runs a two-stage screenshot test of the channel, device and diagnostic dialogs. The outer test
 * starts this same program again under xvfb-run, with kInnerRunVariable set and a filter for the
 * inner test; the inner test builds each dialog from fixture facts and saves a PNG plus a ".strip"
 * file with the colour strip's centre and device pixel ratio. The outer test then loads each
 * picture listed in kShots and, where a strip colour is expected, compares the pixel at the scaled
 * strip centre. The names in kShots must match those passed to SaveShot, since the outer run finds
 * the files by them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDialog>
#include <QFrame>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/DebugSelectionModel.h"
#include "app/DevicesInfoModel.h"
#include "app/FDIViewSelectionModel.h"
#include "app/SendCommandModel.h"
#include "app/ZYN_Sessions.h"
#include "base/Clock.h"
#include "device/core/QV_DeviceInfo.h"
#include "support/TempFolder.h"
#include "support/ToolRun.h"
#include "ui/DebugChild.h"
#include "ui/FormChannelColorName.h"
#include "ui/FormDebugSelection.h"
#include "ui/FormDevicesInfo.h"
#include "ui/FormDigitalInputName.h"
#include "ui/FormFDIViewSelection.h"
#include "ui/FormFolderSelection.h"
#include "ui/FormIntern.h"
#include "ui/FormLocalServerSelection.h"
#include "ui/FormLogin.h"
#include "ui/FormNomFreq.h"
#include "ui/FormVirtualChannels.h"
#include "ui/FormWBR.h"
#include "ui/MemoryForm.h"
#include "ui/QtColor.h"
#include "ui/support/ScriptedUiFeedback.h"
#include "ui/support/ViewFixture.h"

namespace zyn {
namespace {

// Set in the copy of this program that runs under the virtual display.
constexpr const char* kInnerRunVariable = "ZYN_CHANNEL_DIALOG_SCREENSHOTS";
constexpr TColor kSessionColor = 0x0000A5FF;  // orange
constexpr TColor kHighResolutionColor = 0x0020A5DA;

// A dialog's picture and, where the dialog belongs to a source, the colour its strip shows.
struct TShot {
  std::string Name;
  std::optional<TColor> StripColor;
};

// Entries without a colour are only checked to exist and be wider than 100 pixels.
const std::vector<TShot> kShots = {{"virtual-channels", kSessionColor},
                                   {"nominal-frequencies", kSessionColor},
                                   {"calibration", kSessionColor},
                                   {"wbr", kHighResolutionColor},
                                   {"channel-color-name", kSessionColor},
                                   {"digital-input-names", kSessionColor},
                                   {"login", std::nullopt},
                                   {"devices-info", std::nullopt},
                                   {"local-server", kSessionColor},
                                   {"root-folder", std::nullopt},
                                   {"debug-files", kSessionColor},
                                   {"digital-inputs-source", kSessionColor},
                                   {"send-command", std::nullopt},
                                   {"memory-state", std::nullopt},
                                   {"heartbeat", std::nullopt}};

// Both runs use the same folder under the build directory, which is how the pictures pass from the
// inner run to the outer one.
std::filesystem::path ShotFolder() {
  return std::filesystem::path(ZYN_BUILD_DIR) / "screenshots" / "dialogs";
}

std::filesystem::path ShotFile(const std::string& name) {
  return ShotFolder() / (name + ".png");
}

// Where the first colour strip of a widget lies in its picture; empty when it has none.
QRect StripRect(QWidget& widget) {
  // findChild searches all descendants and returns the first frame named "ColorStrip"; its origin
  // is mapped into the widget's coordinates.
  const auto* strip = widget.findChild<QFrame*>("ColorStrip");
  if (strip == nullptr) return {};
  return QRect(strip->mapTo(&widget, QPoint(0, 0)), strip->size());
}

void SaveShot(QWidget& widget, const std::string& name) {
  widget.show();
  widget.raise();
  // Several event passes let the shown widget lay out and paint before it is grabbed.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  ASSERT_TRUE(image.save(QString::fromStdString(ShotFile(name).string()))) << name;
  const QRect strip = StripRect(widget);
  // The strip's place travels with the picture so that the outer run can check its colour.
  const std::string place = std::to_string(strip.center().x()) + " " +
                            std::to_string(strip.center().y()) + " " +
                            std::to_string(widget.devicePixelRatioF());
  test::WriteFileBytes(ShotFolder() / (name + ".strip"), strip.isEmpty() ? "" : place);
  widget.hide();
}

TNomFreqFacts NomFreqFacts(TNomFreqUseCase useCase) {
  TNomFreqFacts facts;
  facts.UseCase = useCase;
  facts.Letter = 'A';
  facts.FriendlyName = "Maser lab";
  facts.ChannelCount = 8;
  // The calibration case gets 12.5 with 12.4 in the store and channel 1 disabled; the nominal
  // frequency case gets 10 MHz against a store value slightly off and WBR on element 2.
  facts.Values.fill(useCase == TNomFreqUseCase::Calibration ? 12.5 : 10'000'000.0);
  facts.StoreValues.fill(useCase == TNomFreqUseCase::Calibration ? 12.4 : 10'000'000.0021);
  facts.WBREnabled[2] = useCase == TNomFreqUseCase::NominalFrequencies;
  facts.Channel1Disabled = useCase == TNomFreqUseCase::Calibration;
  facts.Firmware = 70;
  facts.UseDeviceCalibration = true;
  facts.StoreHasDeviceCalibration = true;
  // Accepts every value, so range checks never block the filled form.
  facts.CheckCalibrationRange = [](double&) { return true; };
  return facts;
}

// Every dialog and window of the channel, device and diagnostic menus, filled from fixtures as
// the main window fills it.
TEST(ChannelDialogScreenshotsInner, SavesEveryDialog) {
  // Skips unless the outer run has set the variable.
  if (std::getenv(kInnerRunVariable) == nullptr) GTEST_SKIP() << "runs under xvfb-run only";
  std::filesystem::create_directories(ShotFolder());
  test::TViewFixture fixture;
  test::TScriptedUiFeedback& feedback = fixture.Feedback;
  TQV_ChannelData channels{0};

  TVirtualChannelsFacts virtualFacts;
  virtualFacts.RealChannelCount = 8;
  TFormVirtualChannels virtualForm(feedback);
  virtualForm.InitSession(virtualFacts, kSessionColor);
  SaveShot(virtualForm, "virtual-channels");

  TFormNomFreq nomFreq(feedback);
  nomFreq.InitSession(NomFreqFacts(TNomFreqUseCase::NominalFrequencies), channels, kSessionColor);
  SaveShot(nomFreq, "nominal-frequencies");
  nomFreq.InitSession(NomFreqFacts(TNomFreqUseCase::Calibration), TQV_ChannelData{3},
                      kSessionColor);
  SaveShot(nomFreq, "calibration");

  TWbrFacts wbrFacts;
  wbrFacts.FriendlyName = "Maser lab";
  wbrFacts.ChannelCount = 8;
  TFormWBR wbr(feedback);
  wbr.InitSession(wbrFacts, channels);
  SaveShot(wbr, "wbr");

  TChannelColorNameFacts colorFacts;
  colorFacts.DeviceOpen = true;
  colorFacts.HasQdmPart = true;
  colorFacts.HasGtvPart = true;
  colorFacts.QdmChannelCount = 8;
  colorFacts.GtvChannelCount = 2;
  TFormChannelColorName colorName(feedback);
  colorName.InitSession(colorFacts, kSessionColor);
  SaveShot(colorName, "channel-color-name");

  TDigitalInputNameFacts inputFacts;
  inputFacts.Names[0][0] = "Door";
  inputFacts.Names[0][1] = "Maser alarm";
  TFormDigitalInputName inputNames(feedback);
  inputNames.InitSession(inputFacts, kSessionColor);
  SaveShot(inputNames, "digital-input-names");

  TFormLogin login(feedback);
  login.Init();
  SaveShot(login, "login");

  TQV_DeviceInfo device;
  device.FSerialNumber = 0x00A1B2C3;
  device.FPeerType = ptESP;
  device.FIPAddress = "192.168.1.77";
  const std::vector<TDevicesInfoSessionFacts> deviceSessions = {
      {0, 'A', "Maser lab", "TCP: 192.168.1.77", true, 0x00A1B2C3, false}};
  TFormDevicesInfo devices(feedback, SystemClock());
  devices.UpdateInfo(device, deviceSessions);
  SaveShot(devices, "devices-info");

  TFormLocalServerSelection server(feedback);
  server.SetSessionColor(kSessionColor);
  server.UpdateLocalServerParams(true, 0);
  SaveShot(server, "local-server");

  // A fresh temporary folder serves as the path shown in the folder and debug dialogs; both get it
  // with a trailing "/".
  test::TempFolder home;
  TFormFolderSelection folder(feedback);
  folder.InitFolder(home.Path().string() + "/");
  SaveShot(folder, "root-folder");

  TDebugSelectionFacts debugFacts;
  debugFacts.DebugRootFolder = home.Path().string() + "/";
  debugFacts.Sessions = {{0, 'A', "Maser lab", true, kSessionColor, {}},
                         {1, 'B', "", false, 0x00FF8000, {}}};
  TFormDebugSelection debug(feedback);
  debug.InitSelection(debugFacts);
  SaveShot(debug, "debug-files");

  const std::vector<TFDIViewSessionFacts> fdiSessions = {
      {0, 'A', "Maser lab", true, 2, kSessionColor}};
  TFormFDIViewSelection fdi;
  fdi.UpdateSessionList(fdiSessions);
  SaveShot(fdi, "digital-inputs-source");

  const std::vector<TSendCommandSessionFacts> commandSessions = {{0, 'A', "Maser lab", true}};
  TFormIntern intern(feedback);
  intern.UpdateSessions(commandSessions);
  SaveShot(intern, "send-command");

  TMemoryForm memory;
  SaveShot(memory, "memory-state");

  TDebugChild heartbeat(fixture.Args());
  // Given a fixed size before it is grabbed.
  heartbeat.resize(700, 300);
  SaveShot(heartbeat, "heartbeat");
}

TEST(ChannelDialogScreenshotsTest, EveryDialogShowsItsSessionColourUnderAVirtualDisplay) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the X11 client libraries are not built with ThreadSanitizer; the dialogs run "
                  "under it in their offscreen tests";
#endif
  // Skipping here keeps the inner run from launching itself again.
  if (std::getenv(kInnerRunVariable) != nullptr) GTEST_SKIP() << "this is the inner run";
  // Pictures from earlier runs are removed so a failed inner run cannot leave an old one to be
  // checked.
  for (const TShot& shot : kShots) std::filesystem::remove(ShotFile(shot.Name));
  // QT_QPA_PLATFORM=xcb makes Qt draw through X11 on the virtual display; "-a" lets xvfb-run pick
  // a free display, and /proc/self/exe names this running test program.
  const test::TToolRun run =
      test::RunCommand(std::string("env QT_QPA_PLATFORM=xcb QT_NO_GLIB=1 ") + kInnerRunVariable +
                       "=1 xvfb-run -a -s '-screen 0 1280x900x24' " +
                       std::filesystem::read_symlink("/proc/self/exe").string() +
                       " --gtest_filter=ChannelDialogScreenshotsInner.*");
  ASSERT_EQ(run.Status, 0) << run.Out << run.Err;
  for (const TShot& shot : kShots) {
    const QImage image(QString::fromStdString(ShotFile(shot.Name).string()));
    ASSERT_FALSE(image.isNull()) << shot.Name;
    EXPECT_GT(image.width(), 100) << shot.Name;
    if (!shot.StripColor) continue;
    int x = 0;
    int y = 0;
    double ratio = 1.0;
    const std::string place = test::ReadFileBytes(ShotFolder() / (shot.Name + ".strip"));
    // An empty ".strip" file parses no fields, so a dialog expected to show a colour but lacking a
    // strip fails here.
    ASSERT_EQ(std::sscanf(place.c_str(), "%d %d %lf", &x, &y, &ratio), 3) << shot.Name;
    // Logical coordinates are multiplied by the ratio and truncated to reach the image pixel.
    const QColor seen = image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio));
    EXPECT_EQ(seen.rgb(), ToQColor(*shot.StripColor).rgb()) << shot.Name;
  }
}

}  // namespace
}  // namespace zyn
