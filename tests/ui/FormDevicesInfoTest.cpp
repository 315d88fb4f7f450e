/*
 * Tests the device-info dialog. The fixture fakes the clock and the user feedback, and wires the
 * form's two actions to lambdas that record the session number they get and return a result each
 * test can set. Every test first fills the form with UpdateInfo. It then clicks Update or Reset,
 * and checks how the running state ends: through UpdateConnectedUsers with an answer carrying this
 * device's serial, or through CheckRunningTimeout once the fake clock passes the timeout.
 */
#include "ui/FormDevicesInfo.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTableWidget>
#include <string>
#include <vector>

#include "support/FakeClock.h"
#include "ui/support/NamedChild.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

// The serial of the device under test and of the sessions that belong to it; the title shows it as
// the eight hex digits "00A1B2C3".
constexpr std::uint32_t kSerial = 0x00A1B2C3;

// A device with peer type ptESP, for which the tests expect the processor type text "QDM2".
TQV_DeviceInfo EspDevice() {
  TQV_DeviceInfo info;
  info.FSerialNumber = kSerial;
  info.FPeerType = ptESP;
  info.FIPAddress = "192.168.1.77";
  return info;
}

// Fills user slot 1 in both sets of user texts, so a test can tell which set a session reads.
TQV_DeviceInfo AnswerWithUsers(std::uint32_t serial, const std::string& first,
                               const std::string& second) {
  TQV_DeviceInfo answer;
  answer.FSerialNumber = serial;
  answer.SetConnectedUser(1, first);
  answer.SetConnectedUserU2(1, second);
  return answer;
}

class FormDevicesInfoTest : public ::testing::Test {
 protected:
  FormDevicesInfoTest() {
    // The lambdas read requestSent and resetDone when they are called, so a test can change the
    // outcome after the form is built.
    form.SetActions({.RequestConnectedUsers =
                         [this](int session) {
                           requests.push_back(session);
                           return requestSent;
                         },
                     .ResetDevice =
                         [this](int session) {
                           resets.push_back(session);
                           return resetDone;
                         }});
  }

  std::string Text(const char* name) {
    return test::NamedChild<QLabel>(form, name).text().toStdString();
  }
  QAbstractButton& Button(const char* name) {
    return test::NamedChild<QAbstractButton>(form, name);
  }
  QTableWidget& Sources() { return test::NamedChild<QTableWidget>(form, "SourcesList"); }
  // A visible running label means a connected-users request is still waiting for its answer.
  bool RunningShown() { return !test::NamedChild<QLabel>(form, "RunningLabel").isHidden(); }

  // B (network) and D (USB) are on the device; C is on another one, E is a sensor session.
  void OpenWithTwoSessions() {
    // C carries another serial and E has its fifth field false, so only B and D are expected in
    // the sources list, in that order.
    const std::vector<TDevicesInfoSessionFacts> sessions = {
        {1, 'B', "Maser", "QV-TCP: 192.168.1.77", true, kSerial, false},
        {2, 'C', "Other", "QV-TCP: 10.0.0.1", true, 0x1234, false},
        {3, 'D', "", "/dev/ttyACM0", true, kSerial, true},
        {4, 'E', "", "DemoSensor", false, kSerial, false},
    };
    form.UpdateInfo(EspDevice(), sessions);
  }

  test::FakeClock clock;
  test::TScriptedUiFeedback feedback;
  // Declared after feedback and clock because members are built in declaration order and the form
  // is given both of them.
  TFormDevicesInfo form{feedback, clock};
  std::vector<int> requests;
  std::vector<int> resets;
  // Both actions succeed unless a test clears these flags.
  bool requestSent = true;
  bool resetDone = true;
};

TEST_F(FormDevicesInfoTest, ShowsTheDeviceAndTheSessionsOnIt) {
  OpenWithTwoSessions();
  EXPECT_EQ(form.windowTitle().toStdString(), "QV Device 00A1B2C3");
  EXPECT_EQ(Text("ProcessorTypeValue"), "QDM2");
  EXPECT_EQ(Text("IPAddressValue"), "192.168.1.77");
  QTableWidget& list = Sources();
  // Only B and D from the four sessions.
  ASSERT_EQ(list.rowCount(), 2);
  std::vector<std::string> header;
  for (int column = 0; column < list.columnCount(); ++column) {
    header.push_back(list.horizontalHeaderItem(column)->text().toStdString());
  }
  EXPECT_EQ(header, (std::vector<std::string>{"S", "Friendly Name", "Openstring"}));
  EXPECT_EQ(list.item(0, 0)->text().toStdString(), "B");
  EXPECT_EQ(list.item(0, 2)->text().toStdString(), "QV-TCP: 192.168.1.77");
  EXPECT_EQ(list.item(1, 0)->text().toStdString(), "D");
  // The first row is selected by default, and no users are known before any answer.
  EXPECT_EQ(list.currentRow(), 0);
  EXPECT_EQ(Text("User1Value"), "unknown");
  EXPECT_TRUE(Button("UpdateButton").isEnabled());
  EXPECT_TRUE(Button("ResetButton").isEnabled());
  EXPECT_FALSE(RunningShown());
}

TEST_F(FormDevicesInfoTest, DeviceWithoutSessionHasEmptyListAndDisabledButtons) {
  TQV_DeviceInfo info = EspDevice();
  info.FPeerType = ptUnknown;
  // With no sessions there is nothing to act on, so both buttons are off; an unknown peer type
  // leaves the hardware texts empty.
  form.UpdateInfo(info, {});
  EXPECT_EQ(Sources().rowCount(), 0);
  EXPECT_EQ(Text("ProcessorTypeValue"), "");
  EXPECT_EQ(Text("HardwareFeaturesValue"), "");
  EXPECT_FALSE(Button("UpdateButton").isEnabled());
  EXPECT_FALSE(Button("ResetButton").isEnabled());
}

TEST_F(FormDevicesInfoTest, RunningEndsWithTheAnswerOfThisDevice) {
  OpenWithTwoSessions();
  // Row 1 is D, so its session number 3 goes to the request.
  Sources().setCurrentCell(1, 0);
  Button("UpdateButton").click();
  EXPECT_EQ(requests, std::vector<int>{3});
  EXPECT_TRUE(RunningShown());
  EXPECT_FALSE(Button("UpdateButton").isEnabled());

  // An answer carrying another serial is ignored and the request keeps running.
  form.UpdateConnectedUsers(AnswerWithUsers(0x1234, "stranger", "stranger"));
  EXPECT_TRUE(RunningShown());

  form.UpdateConnectedUsers(AnswerWithUsers(kSerial, "lab-pc", "usb-pc"));
  EXPECT_FALSE(RunningShown());
  EXPECT_TRUE(Button("UpdateButton").isEnabled());
  // D reaches the ESP peer over USB: the second set of user texts.
  EXPECT_EQ(Text("User1Value"), "usb-pc");
  // Going back to B shows the first set of user texts from the same stored answer, without a new
  // request.
  Sources().setCurrentCell(0, 0);
  EXPECT_EQ(Text("User1Value"), "lab-pc");
}

TEST_F(FormDevicesInfoTest, RunningEndsAfterTenSecondsWithoutAnswer) {
  OpenWithTwoSessions();
  Button("UpdateButton").click();
  // One millisecond short of the timeout the request still runs; the timeout is only checked when
  // CheckRunningTimeout is called.
  clock.AdvanceMs(TDevicesInfoModel::kRunningTimeoutMs - 1);
  form.CheckRunningTimeout();
  EXPECT_TRUE(RunningShown());
  clock.AdvanceMs(1);
  form.CheckRunningTimeout();
  EXPECT_FALSE(RunningShown());
  EXPECT_TRUE(Button("UpdateButton").isEnabled());
}

TEST_F(FormDevicesInfoTest, RefusedRequestOrResetBeepsAndTheDialogStays) {
  OpenWithTwoSessions();
  requestSent = false;
  resetDone = false;
  // -1 marks the result, so the test can see that a refused reset does not close the dialog.
  form.setResult(-1);
  Button("UpdateButton").click();
  EXPECT_FALSE(RunningShown());
  EXPECT_TRUE(Button("UpdateButton").isEnabled());
  Button("ResetButton").click();
  // One beep for the refused request and one for the refused reset; the reset still went to B,
  // session 1.
  EXPECT_EQ(feedback.Beeps(), 2);
  EXPECT_EQ(form.result(), -1);
  EXPECT_EQ(resets, std::vector<int>{1});
}

TEST_F(FormDevicesInfoTest, SuccessfulResetClosesTheDialog) {
  OpenWithTwoSessions();
  form.setResult(-1);
  Button("ResetButton").click();
  EXPECT_EQ(resets, std::vector<int>{1});
  // A reset that succeeds accepts the dialog without a beep.
  EXPECT_EQ(form.result(), QDialog::Accepted);
  EXPECT_EQ(feedback.Beeps(), 0);
}

}  // namespace
}  // namespace zyn
