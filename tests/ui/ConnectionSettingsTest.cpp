/*
 * Drives TConnectionSettingsForm, the Qt dialog, through real widgets looked up by object name. A
 * TScriptedUiFeedback answers each shown dialog in queued order and records titles, error texts
 * and beeps. Each test queues one callback per expected dialog, the settings dialog first and then
 * any Select IP dialog it opens. It then calls Execute, which fills the TConnectionChoice and
 * returns true when Ok closed the dialog and false when Ok was refused or Cancel used. Device
 * lists and host lookups come from the fixture's maps, so a test changes them before building the
 * form with Form().
 */
#include "ui/ConnectionSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTest>

#include <map>
#include <memory>
#include <string>

#include "app/App_Sessions.h"
#include "base/App_Settings.h"
#include "source/MultiSource.h"
#include "support/CapturingDebugConf.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

using testing::ElementsAre;

// Looks a widget up by object name anywhere below root. A missing or differently typed widget
// throws with its name instead of yielding null, so a renamed widget fails the test plainly.
template <typename TWidget>
TWidget& Find(QWidget& root, const char* name) {
  auto* widget = root.findChild<TWidget*>(name);
  if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + name);
  return *widget;
}

QString ComboText(QWidget& root, const char* name) {
  return Find<QComboBox>(root, name).currentText();
}

// Item texts in combo order, for comparing with ElementsAre.
std::vector<std::string> ComboEntries(QWidget& root, const char* name) {
  std::vector<std::string> entries;
  auto& combo = Find<QComboBox>(root, name);
  for (int i = 0; i < combo.count(); ++i) entries.push_back(combo.itemText(i).toStdString());
  return entries;
}

// Finds any button by name and clicks it, emitting its click signals as a user click would.
void Click(QWidget& root, const char* name) {
  Find<QAbstractButton>(root, name).click();
}

// Runs the event loop until `done` or a second has passed.
template <typename TDone>
bool ProcessUntil(TDone done) {
  // At most 100 waits of 10 ms, about one second. done is asked once more at the end, so the
  // result reflects the final state.
  for (int i = 0; i < 100 && !done(); ++i) QTest::qWait(10);
  return done();
}

// The dialog over scripted boxes and dialogs, with the device lists, names and stored choices of
// a small lab.
class ConnectionSettingsTest : public testing::Test {
 protected:
  // A smaller lab than the model tests use: one USB counter, so it is preselected, one serial
  // port, no CAN adapter and one name with two addresses.
  ConnectionSettingsTest() {
    Devices[kEnumUsbCounters] = {0, "QV-USB 1234", {}};
    Devices[kEnumSerialPorts] = {0, "/dev/ttyS0", {}};
    Devices[kEnumCan] = {0, "", {}};
    Hosts["multi.lab"] = {{"192.168.1.51", "192.168.1.52"}, {}};
  }

  // No LabJack lister and the default offered session types, which the build-offer test shows list
  // the counter alone.
  TConnectionEnvironment Environment() {
    TConnectionEnvironment env;
    env.Enumerate = [this](int kinds) { return Devices[kinds]; };
    env.Resolver = [this](const std::string& name) { return Hosts[name]; };
    env.Settings = &Settings;
    return env;
  }

  // Replaces and destroys the previous form, so a reference from an earlier call must not be used
  // after the next.
  TConnectionSettingsForm& Form(TConnectionEnvironment env) {
    FForm = std::make_unique<TConnectionSettingsForm>(nullptr, Feedback, std::move(env));
    return *FForm;
  }
  TConnectionSettingsForm& Form() { return Form(Environment()); }

  // Shows the dialog as the desktop would, so that the focus moves between its edits.
  static void ShowActive(QDialog& dialog) {
    // Shown and activated so that focus changes reach the edits as they would on a desktop. A
    // failed assertion ends only this helper, not the test calling it.
    dialog.show();
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  }

  std::map<int, TDeviceEnumeration> Devices;
  std::map<std::string, THostLookup> Hosts;
  TAppSettings Settings;
  test::CapturingDebugConf Debug;
  // Answers the dialogs the form shows in the order the answers were queued, and records titles,
  // texts and beeps.
  test::TScriptedUiFeedback Feedback;

 private:
  std::unique_ptr<TConnectionSettingsForm> FForm;
};

// When Ok is refused the dialog is not accepted, so the result returned leads Execute to report
// false, as the refusal tests expect.
int ClickOk(QDialog& dialog) {
  Click(dialog, "OkButton");
  return dialog.result();
}

// With one counter found and nothing else set, Ok alone yields the USB choice. The given name and
// channel count pass through, and the chosen USB device and name are stored.
TEST_F(ConnectionSettingsTest, ASingleUsbCounterIsPreselectedAndChosenWithOk) {
  TConnectionSettingsForm& form = Form();
  Feedback.AnswerDialog(ClickOk);
  TConnectionChoice choice;
  choice.FriendlyName = "Lab A";
  choice.Channels = 4;
  ASSERT_TRUE(form.Execute(choice));
  EXPECT_EQ(Feedback.Shown().front().Title, "ZYN Connection Settings");
  EXPECT_EQ(choice.SessionType, stCounter);
  EXPECT_EQ(choice.ConnectionType, ctUSB);
  EXPECT_EQ(choice.OpenString, "QV-USB 1234");
  EXPECT_EQ(choice.PortDescription, "QV-USB 1234");
  EXPECT_EQ(choice.FriendlyName, "Lab A");
  EXPECT_EQ(choice.Color, 0x00FFFF00u);
  EXPECT_TRUE(choice.ClearDeviceBuffer);
  EXPECT_EQ(choice.Channels, 4);
  EXPECT_EQ(Settings.GetValue("USB", ""), "QV-USB 1234");
  EXPECT_EQ(Settings.GetValue("FriendlyName", ""), "Lab A");
}

// Two counters leave nothing selected, so the first Execute is refused with the error. In the
// second, two Down presses on the combo land on QV-USB 5678.
TEST_F(ConnectionSettingsTest, TwoUsbCountersWaitForTheUsersChoice) {
  Devices[kEnumUsbCounters].List = "QV-USB 1234,QV-USB 5678";
  TConnectionSettingsForm& form = Form();
  Feedback.AnswerDialog(ClickOk);
  TConnectionChoice choice;
  EXPECT_FALSE(form.Execute(choice));
  EXPECT_THAT(Feedback.Texts("error"), ElementsAre("No QV device selected on USB"));
  EXPECT_EQ(Feedback.Shown().back().Title, "ZYN Connection Settings");

  Feedback.AnswerDialog([](QDialog& dialog) {
    auto& usb = Find<QComboBox>(dialog, "UsbCombo");
    QTest::keyClick(&usb, Qt::Key_Down);
    QTest::keyClick(&usb, Qt::Key_Down);
    return ClickOk(dialog);
  });
  ASSERT_TRUE(form.Execute(choice));
  EXPECT_EQ(choice.OpenString, "QV-USB 5678");
}

TEST_F(ConnectionSettingsTest, AnInvalidAddressIsEmptiedAndOkRefused) {
  TConnectionSettingsForm& form = Form();
  // Typed keys pass through the key filter: the comma becomes a dot and # is refused with a beep,
  // leaving 300.1.1.1. Return then rejects that as invalid IP and empties the edit.
  Feedback.AnswerDialog([this](QDialog& dialog) {
    Click(dialog, "RadioNetwork");
    auto& address = Find<QLineEdit>(dialog, "AddressEdit");
    EXPECT_EQ(Find<QLineEdit>(dialog, "ReceivePortEdit").text(), "9999");
    EXPECT_EQ(address.text(), "");
    QTest::keyClicks(&address, "300,1.1#.1");
    EXPECT_EQ(address.text(), "300.1.1.1");
    EXPECT_EQ(Feedback.Beeps(), 1);
    QTest::keyClick(&address, Qt::Key_Return);
    EXPECT_EQ(Find<QLabel>(dialog, "AddressErrorLabel").text(), "invalid IP");
    EXPECT_EQ(address.text(), "");
    return ClickOk(dialog);
  });
  TConnectionChoice choice;
  EXPECT_FALSE(form.Execute(choice));
  EXPECT_THAT(Feedback.Texts("error"), ElementsAre("Network address missing"));
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.RemoteIPKeyPress: ungültiges Zeichen=#"));
}

TEST_F(ConnectionSettingsTest, ANameWithTwoAddressesAsksAndARefusalKeepsTheFocus) {
  TConnectionSettingsForm& form = Form();
  Feedback.AnswerDialog([this](QDialog& dialog) {
    // An active window is needed so that moving focus to the name edit takes it from the address
    // edit. That resolves multi.lab and opens Select IP, which the second queued answer rejects.
    // The address is refused and the focus goes back to it shortly after, hence ProcessUntil.
    ShowActive(dialog);
    Click(dialog, "RadioNetwork");
    auto& address = Find<QLineEdit>(dialog, "AddressEdit");
    address.setFocus();
    QTest::keyClicks(&address, "multi.lab");
    Find<QLineEdit>(dialog, "FriendlyNameEdit").setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Find<QLabel>(dialog, "AddressErrorLabel").text(), "IP not selected");
    EXPECT_TRUE(ProcessUntil([&] { return QApplication::focusWidget() == &address; }));

    // Towards Cancel the refused text lets the focus go.
    Find<QPushButton>(dialog, "CancelButton").setFocus(Qt::MouseFocusReason);
    // A short wait so that any focus handover has run before checking that focus stayed on Cancel.
    QTest::qWait(20);
    EXPECT_EQ(QApplication::focusWidget(), &Find<QPushButton>(dialog, "CancelButton"));
    Click(dialog, "CancelButton");
    return dialog.result();
  });
  // Answers the Select IP dialog, whose Ok starts disabled until an address is picked; rejecting
  // it leaves the name unselected.
  Feedback.AnswerDialog([](QDialog& select) {
    EXPECT_EQ(Find<QLabel>(select, "MessageLabel").text(),
              "multi.lab is not a unique host name. Please select IP address.");
    EXPECT_FALSE(Find<QPushButton>(select, "OkButton").isEnabled());
    return static_cast<int>(QDialog::Rejected);
  });
  TConnectionChoice choice;
  EXPECT_FALSE(form.Execute(choice));
  EXPECT_THAT(Feedback.Shown(), testing::Contains(testing::Field(
                                    &test::TScriptedUiFeedback::TShown::Title, "Select IP")));
  // At least one beep for the refused address is required; the exact count is not fixed.
  EXPECT_GE(Feedback.Beeps(), 1);
}

TEST_F(ConnectionSettingsTest, TheChosenOfTwoAddressesIsOpened) {
  TConnectionSettingsForm& form = Form();
  Feedback.AnswerDialog([](QDialog& dialog) {
    Click(dialog, "RadioNetwork");
    auto& address = Find<QLineEdit>(dialog, "AddressEdit");
    QTest::keyClicks(&address, "multi.lab");
    // Enter on the address edit resolves the name and asks at once, so the edit holds the chosen
    // address as soon as the key returns.
    QTest::keyClick(&address, Qt::Key_Enter);
    EXPECT_EQ(address.text(), "192.168.1.52");
    return ClickOk(dialog);
  });
  Feedback.AnswerDialog([](QDialog& select) {
    Click(select, "AddressRadio1");
    EXPECT_TRUE(Find<QPushButton>(select, "OkButton").isEnabled());
    return ClickOk(select);
  });
  TConnectionChoice choice;
  ASSERT_TRUE(form.Execute(choice));
  EXPECT_EQ(choice.OpenString, "192.168.1.52:9999");
  EXPECT_EQ(choice.ConnectionType, ctNetwork);
}

TEST_F(ConnectionSettingsTest, CanWithoutAnAdapterAsksForAnotherConnection) {
  TConnectionSettingsForm& form = Form();
  Feedback.AnswerDialog([](QDialog& dialog) {
    // No CAN adapter is enumerated in this fixture, so the status label says so and the node list
    // is disabled; Ok is then refused with a request to change type.
    Click(dialog, "RadioCAN");
    EXPECT_EQ(Find<QLabel>(dialog, "CanStatusLabel").text(), "No CAN devices found on USB");
    EXPECT_FALSE(Find<QComboBox>(dialog, "CanNodeCombo").isEnabled());
    return ClickOk(dialog);
  });
  TConnectionChoice choice;
  EXPECT_FALSE(form.Execute(choice));
  EXPECT_THAT(Feedback.Texts("error"),
              ElementsAre("No CAN devices, please change connection type!"));
}

TEST_F(ConnectionSettingsTest, DemoDataAndBackChangeColourAndName) {
  TConnectionSettingsForm& form = Form();
  Feedback.AnswerDialog([](QDialog& dialog) {
    // Demo data changes the name and the colour combo, and going to USB brings back QDM and Aqua.
    // Choosing none/demo again keeps demo data, so the choice ends with demo's string, colour and
    // buffer flag.
    Click(dialog, "RadioNoneDemo");
    EXPECT_EQ(Find<QStackedWidget>(dialog, "Pages").currentWidget()->objectName(), "PageNone");
    Click(dialog, "DemoDataRadio");
    EXPECT_EQ(Find<QLineEdit>(dialog, "FriendlyNameEdit").text(), "Demo QDM");
    EXPECT_EQ(ComboText(dialog, "ColorCombo"), "Red");
    Click(dialog, "RadioUSB");
    EXPECT_EQ(Find<QLineEdit>(dialog, "FriendlyNameEdit").text(), "QDM");
    EXPECT_EQ(ComboText(dialog, "ColorCombo"), "Aqua");
    Click(dialog, "RadioNoneDemo");
    return ClickOk(dialog);
  });
  TConnectionChoice choice;
  ASSERT_TRUE(form.Execute(choice));
  EXPECT_EQ(choice.OpenString, "DemoData");
  EXPECT_EQ(choice.FriendlyName, "Demo QDM");
  EXPECT_EQ(choice.Color, 0x000000FFu);
  EXPECT_FALSE(choice.ClearDeviceBuffer);
}

TEST_F(ConnectionSettingsTest, EachStoredTypeChecksItsOwnButtonAndPage) {
  // Each stored type and string given to Execute must check its radio and show its page, and the
  // string comes back unchanged. Archive shares the server radio and page and is the only case
  // that shows the archive period.
  const struct {
    int Type;
    const char* OpenString;
    const char* Radio;
    const char* Page;
  } kCases[] = {
      {ctSerial, "/dev/ttyS0:9600", "RadioSerial", "PageSerial"},
      {ctNetwork, "192.168.1.50:9999", "RadioNetwork", "PageNetwork"},
      {ctTCPServer, "TCP:192.168.1.60:4000", "RadioServer", "PageServer"},
      {ctFile, "/data/run.bin", "RadioTestData", "PageTestData"},
      {ctArchive, "ARCHIVE:192.168.1.60:4000 20250101_000000", "RadioServer", "PageServer"},
      {ctDemoNone, "none", "RadioNoneDemo", "PageNone"},
  };
  TConnectionSettingsForm& form = Form();
  // One form runs all cases, and each Execute starts from the choice passed in.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.OpenString);
    Feedback.AnswerDialog([&test](QDialog& dialog) {
      EXPECT_TRUE(Find<QRadioButton>(dialog, test.Radio).isChecked());
      EXPECT_EQ(Find<QStackedWidget>(dialog, "Pages").currentWidget()->objectName(), test.Page);
      EXPECT_EQ(Find<QLineEdit>(dialog, "ArchivePeriodEdit").isVisibleTo(&dialog),
                test.Type == ctArchive);
      return ClickOk(dialog);
    });
    TConnectionChoice choice;
    choice.OpenString = test.OpenString;
    choice.ConnectionType = test.Type;
    ASSERT_TRUE(form.Execute(choice));
    EXPECT_EQ(choice.OpenString, test.OpenString);
  }
}

TEST_F(ConnectionSettingsTest, LabJackIsOfferedWithItsLibraryOnly) {
  // Offered mask 7 without a lister lists counter and SNMP only.
  TConnectionEnvironment without = Environment();
  without.OfferedSessionTypes = 7;
  EXPECT_THAT(ComboEntries(Form(without), "SessionTypeCombo"),
              ElementsAre("QV QDM/GTV Device", "TCW122B-CM"));

  std::string error;
  // Loads the LabJack library named by ZYN_FAKE_LABJACK and wraps it as the lister, so the LabJack
  // entry appears and lists its network modules.
  std::shared_ptr<const TLabJackLibrary> library = TLabJackLibrary::Load(ZYN_FAKE_LABJACK, error);
  ASSERT_NE(library, nullptr) << error;
  TConnectionEnvironment with = Environment();
  with.OfferedSessionTypes = 7;
  with.LabJack = MakeLabJackLister(library);
  TConnectionSettingsForm& form = Form(with);
  EXPECT_THAT(ComboEntries(form, "SessionTypeCombo"),
              ElementsAre("QV QDM/GTV Device", "TCW122B-CM", "LabJack T4"));
  // Two Down presses on the session list reach LabJack T4, which switches to network with the
  // module list in place of the address edit. One Down on that list then picks its first address.
  Feedback.AnswerDialog([](QDialog& dialog) {
    auto& types = Find<QComboBox>(dialog, "SessionTypeCombo");
    QTest::keyClick(&types, Qt::Key_Down);
    QTest::keyClick(&types, Qt::Key_Down);
    EXPECT_TRUE(Find<QRadioButton>(dialog, "RadioNetwork").isChecked());
    EXPECT_TRUE(Find<QComboBox>(dialog, "LabJackCombo").isVisibleTo(&dialog));
    EXPECT_FALSE(Find<QLineEdit>(dialog, "AddressEdit").isVisibleTo(&dialog));
    EXPECT_THAT(ComboEntries(dialog, "LabJackCombo"), ElementsAre("192.168.1.20", "10.0.0.7"));
    QTest::keyClick(&Find<QComboBox>(dialog, "LabJackCombo"), Qt::Key_Down);
    return ClickOk(dialog);
  });
  TConnectionChoice choice;
  ASSERT_TRUE(form.Execute(choice));
  EXPECT_EQ(choice.SessionType, stSensorLabJack);
  EXPECT_EQ(choice.OpenString, "LabJack-T4: 192.168.1.20");
}

TEST_F(ConnectionSettingsTest, TheBuildOffersTheCounterOnlyAndHidesExpertChoices) {
  // The default environment offers the counter alone. The 20 MHz reference and the archive radio
  // stay hidden until expert mode, which this shows for the reference.
  TConnectionSettingsForm& form = Form();
  EXPECT_THAT(ComboEntries(form, "SessionTypeCombo"), ElementsAre("QV QDM/GTV Device"));
  EXPECT_FALSE(Find<QWidget>(form, "Ref20MHzCheck").isVisibleTo(&form));
  EXPECT_FALSE(Find<QWidget>(form, "RadioArchive").isVisibleTo(&form));
  form.SetExpertMode(true);
  EXPECT_TRUE(Find<QWidget>(form, "Ref20MHzCheck").isVisibleTo(&form));
}

}  // namespace
}  // namespace zyn
