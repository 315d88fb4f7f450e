/*
 * Tests TConnectionSettingsModel, the widget-free side of the connection dialog. The model is
 * built over lambdas that answer device enumeration, host lookup and the LabJack lister, and over
 * the dialog's error, beep and address-choice calls, each of which records what it was asked.
 * Model() builds a fresh model over the shared TAppSettings and calls Load, so a choice stored by
 * Ok or by an edit is read back by the next Model() call. Tests drive the model through
 * SetOpenParams, the Choose/Set calls and direct writes to Fields. They then check OpenString,
 * PortDisplayString, Controls, the recorded errors and beeps, and lines in the captured debug log.
 */
#include "ui/ConnectionSettingsModel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/App_Sessions.h"
#include "base/App_Settings.h"
#include "source/MultiSource.h"
#include "support/CapturingDebugConf.h"

namespace zyn {
namespace {

using TOkResult = TConnectionSettingsModel::TOkResult;
using TEditEnd = TConnectionSettingsModel::TEditEnd;
using testing::ElementsAre;

// Passed as OfferedSessionTypes by default, and with it the QDM2 session type stays offered. The
// session-tag tests show that 7 offers counter, SNMP and, given a lister, LabJack, while
// kBuiltSessionTypes offers the counter alone.
constexpr int kAllSessionTypes = 0xF;

// Two T4 modules on the network, one on USB.
TLabJackInfo TwoNetworkModules() {
  // Three modules in lister order, with the counts and vectors running in parallel by index. The
  // two Ethernet entries make up the network address list, and the single USB entry's serial
  // 440012345 is what a LabJack session lists under USB.
  TLabJackInfo info;
  info.NumFound = 3;
  info.ConnectionTypes = {kLabJackConnectionEthernet, kLabJackConnectionUsb,
                          kLabJackConnectionEthernet};
  info.SerialNumbers = {440010001, 440012345, 440010002};
  info.IPAddresses = {static_cast<int>(0xC0A80114u), 0, 0x0A000007};
  return info;
}

// A lookup with no address, carrying the error text and code the model reports. The address-check
// test shows EAI_NONAME and EAI_NODATA reported as Host not found, EAI_AGAIN as its number, and
// code 0 as a sentence with the reason.
THostLookup Failed(const std::string& name, int code, const std::string& reason) {
  return {{}, HostLookupError(name, reason), code};
}

// The dialog's surroundings: device lists, names, LabJack modules, stored choices, and what
// the model asked of its window.
class ConnectionSettingsModelTest : public testing::Test {
 protected:
  // The default lab: two USB counters and two serial ports in comma-and-space lists, plus one CAN
  // adapter. The host names cover one address, two addresses, no address and three kinds of lookup
  // failure. A zero first field and an empty third field mark an enumeration that did not fail;
  // the failure cases set both.
  ConnectionSettingsModelTest() {
    Devices[kEnumUsbCounters] = {0, "QV-USB 1234, QV-USB 5678", {}};
    Devices[kEnumSerialPorts] = {0, "/dev/ttyS0, /dev/ttyUSB0", {}};
    Devices[kEnumCan] = {0, "CAN:MENLO", {}};
    Hosts["counter.lab"] = {{"192.168.1.50"}, {}};
    Hosts["multi.lab"] = {{"192.168.1.51", "192.168.1.52"}, {}};
    Hosts["empty.lab"] = {{}, {}};
    Hosts["unknown.lab"] = Failed("unknown.lab", EAI_NONAME, "Name or service not known");
    Hosts["nodata.lab"] = Failed("nodata.lab", EAI_NODATA, "No address associated");
    Hosts["broken.lab"] = Failed("broken.lab", EAI_AGAIN, "Temporary failure");
    Hosts["slow.lab"] = Failed("slow.lab", 0, "time-out after 5 s");
  }

  // Each call replaces the model held in FModel, so a reference returned earlier then names the
  // new one; tests finish with one model before asking for the next. Load runs before the model is
  // handed out, so it starts from whatever Settings holds, including choices stored by an earlier
  // model's Ok or edits.
  TConnectionSettingsModel& Model(int offered = kAllSessionTypes, bool labJack = true) {
    TConnectionEnvironment env;
    // Devices, Hosts and LabJack are read at call time through operator[], so a test may change
    // them after building the model; RefreshLabJack relies on this. An unknown key answers with a
    // default-constructed result.
    env.Enumerate = [this](int kinds) { return Devices[kinds]; };
    env.Resolver = [this](const std::string& name) {
      ResolvedNames.push_back(name);
      return Hosts[name];
    };
    // Without a lister the model offers no LabJack session. The lister checks that it is only
    // asked for T4 modules on any connection.
    if (labJack) {
      env.LabJack = [this](int deviceType, int connectionType) {
        EXPECT_EQ(deviceType, kLabJackDeviceT4);
        EXPECT_EQ(connectionType, kLabJackConnectionAny);
        return LabJack;
      };
    }
    env.Settings = &Settings;
    env.OfferedSessionTypes = offered;
    TConnectionDialogCalls calls;
    calls.ShowError = [this](const std::string& text) { Errors.push_back(text); };
    calls.Beep = [this] { ++Beeps; };
    // Records the host and its addresses in printed form and answers with AddressChoice, where an
    // empty optional means the user chose nothing.
    calls.SelectAddress = [this](const std::string& host,
                                 const std::vector<std::string>& addresses) {
      Selections.push_back(host + ": " + testing::PrintToString(addresses));
      return AddressChoice;
    };
    FModel.emplace(env, calls);
    FModel->Load();
    return *FModel;
  }

  // The open string the model composes after taking `open` apart.
  std::string Recomposed(const std::string& open, int sessionType, int connectionType) {
    // A fresh model on each call, so the second pass of a round trip starts from the string alone
    // and not from state left by the first.
    TConnectionSettingsModel& model = Model();
    model.SetOpenParams(open, connectionType, 0x00FFFF00, "Lab", sessionType);
    return model.OpenString();
  }

  // Keyed by the enumeration kind the model asks for.
  std::map<int, TDeviceEnumeration> Devices;
  std::map<std::string, THostLookup> Hosts;
  // Every name handed to the resolver, in call order, repeats included.
  std::vector<std::string> ResolvedNames;
  // Returned by the lister on each call, so replacing it before RefreshLabJack changes what the
  // model sees.
  TLabJackInfo LabJack = TwoNetworkModules();
  // Shared by every model the fixture builds, which is how stored choices reach the next Model()
  // call.
  TAppSettings Settings;
  std::vector<std::string> Errors;
  std::vector<std::string> Selections;
  // What SelectAddress answers; when it is left empty the model treats the name as unchosen and
  // refuses the address.
  std::optional<std::string> AddressChoice;
  int Beeps = 0;
  // Captures the debug log lines that the tests look for with HasLine.
  test::CapturingDebugConf Debug;

 private:
  // Held in an optional so that Model() can rebuild it in place.
  std::optional<TConnectionSettingsModel> FModel;
};

// ----- composing and taking apart -----

struct TRoundTrip {
  // Session type passed to SetOpenParams together with ConnectionType.
  int SessionType;
  int ConnectionType;
  const char* OpenString;
};

// Each string is what the controls compose; taken apart and composed again it comes back.
constexpr TRoundTrip kRoundTrips[] = {
    {stCounter, ctUSB, "QV-USB 5678"},
    {stCounter, ctUSB, "QV-USB 1234 USERID=2"},
    {stCounter, ctSerial, "/dev/ttyUSB0:9600"},
    {stCounter, ctNetwork, "192.168.1.50:9999"},
    {stCounter, ctNetwork, "192.168.1.50"},
    {stCounter, ctNetwork, "HOST:/counter.lab:5000 USERID=4"},
    {stCounter, ctTCPServer, "TCP:192.168.1.60:4000"},
    {stCounter, ctFile, "/data/run 1.bin LOOP_FOR_EVER WAIT_INTERVAL"},
    {stCounter, ctFile, "/data/run.txt WAIT_INTERVAL"},
    {stCounter, ctCAN, "CAN:MENLO3 CHANNEL1 TYPE=0x21"},
    {stCounter, ctCAN, "CAN:MENLOF CHANNEL0 TYPE=0x20"},
    {stCounter, ctArchive, "ARCHIVE:192.168.1.60:4000 20250101_000000;20250102_000000"},
    {stCounter, ctDemoNone, "DemoData"},
    {stCounter, ctDemoNone, "none"},
    {stSensorSNMP, ctNetwork, "TCW122B-CM: 192.168.1.70"},
    {stSensorSNMP, ctDemoNone, "DemoSensor"},
    {stSensorSNMP, ctDemoNone, "none"},
    {stSensorLabJack, ctUSB, "LabJack-T4: 440012345"},
    {stSensorLabJack, ctNetwork, "LabJack-T4: 10.0.0.7"},
    {kSessionTypeQDM2, ctUSB, "QDM2:/QV-USB 5678"},
    {kSessionTypeQDM2, ctNetwork, "QDM2:/192.168.1.50:9999"},
    {kSessionTypeQDM2, ctNetwork, "QDM2:/HOST:/counter.lab:9999"},
};

// Each string is taken apart and composed twice. A composition that changes on the second pass
// fails, such as one that adds a default option, and so does one that already differs on the first
// pass.
TEST_F(ConnectionSettingsModelTest, EveryConnectionAndSessionTypeComposesWhatItTookApart) {
  for (const TRoundTrip& trip : kRoundTrips) {
    SCOPED_TRACE(trip.OpenString);
    const std::string first = Recomposed(trip.OpenString, trip.SessionType, trip.ConnectionType);
    EXPECT_EQ(first, trip.OpenString);
    EXPECT_EQ(Recomposed(first, trip.SessionType, trip.ConnectionType), trip.OpenString);
  }
  EXPECT_TRUE(Errors.empty()) << testing::PrintToString(Errors);
}

TEST_F(ConnectionSettingsModelTest, ControlsComposeTheStringsTheDevicesOpen) {
  TConnectionSettingsModel& model = Model();
  model.ChooseConnectionType(ctCAN);
  model.Fields.CanNode = 3;
  model.Fields.CanChannel = 1;
  model.Fields.CanType = 1;
  EXPECT_EQ(model.OpenString(), "CAN:MENLO3 CHANNEL1 TYPE=0x21");
  // Read back, the lowercase node a is composed as A, and a string without TYPE gets TYPE=0x20, so
  // the composed string need not equal the one read. With CanType 1 the type is 0x21.
  model.SetOpenParams("CAN:MENLOa CHANNEL2", ctCAN, 0, "", stCounter);
  EXPECT_EQ(model.OpenString(), "CAN:MENLOA CHANNEL2 TYPE=0x20");

  model.ChooseConnectionType(ctUSB);
  model.Fields.Usb.Select("QV-USB 5678");
  model.Fields.UserId = 2;
  EXPECT_EQ(model.OpenString(), "QV-USB 5678 USERID=2");
  // USERID is read regardless of case, and a later string with no USERID resets the field to 0
  // instead of keeping 3.
  model.SetOpenParams("QV-USB 1234 userid=3", ctUSB, 0, "", stCounter);
  EXPECT_EQ(model.Fields.UserId, 3);
  EXPECT_EQ(model.Fields.Usb.Text(), "QV-USB 1234");
  model.SetOpenParams("QV-USB 1234", ctUSB, 0, "", stCounter);
  EXPECT_EQ(model.Fields.UserId, 0);

  // A baud rate that is no number is left out; the device then uses its default.
  model.ChooseConnectionType(ctSerial);
  model.Fields.Serial.Select("/dev/ttyS0");
  model.Fields.Baud = "abc";
  EXPECT_EQ(model.OpenString(), "/dev/ttyS0");
  // Reading a serial string with no baud rate sets the field to 115200, which is then composed.
  model.SetOpenParams("/dev/ttyS0", ctSerial, 0, "", stCounter);
  EXPECT_EQ(model.Fields.Baud, "115200");
  EXPECT_EQ(model.OpenString(), "/dev/ttyS0:115200");
}

TEST_F(ConnectionSettingsModelTest, NothingChosenComposesNothingEvenWithAUserId) {
  TConnectionSettingsModel& model = Model();
  // UserId and LoopForEver are set first to show that options alone produce no string while no
  // device, address or file is chosen.
  model.Fields.UserId = 2;
  const struct {
    int Type;
    const char* Display;
  } kCases[] = {
      {ctUSB, "No QV device selected on USB"},
      {ctSerial, "No serial port selected"},
      {ctNetwork, "Network address missing"},
      {ctTCPServer, "TCP server address missing"},
      {ctFile, "Filename missing"},
      {ctArchive, "TCP archive address missing"},
      {ctDemoNone, "Neither No Connection nor Demo Data chosen"},
  };
  model.Fields.LoopForEver = true;
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.Type);
    // Each type is set on the same model, and the display names what that type lacks instead of
    // showing an empty port.
    model.SetConnectionType(test.Type);
    EXPECT_EQ(model.OpenString(), "");
    EXPECT_EQ(model.PortDisplayString(), test.Display);
  }
}

TEST_F(ConnectionSettingsModelTest, PortDisplayStringDescribesEachChoice) {
  // The display drops options such as USERID, baud rate, LOOP_FOR_EVER and the archive period. It
  // shows CAN:MENLO without node, channel or type, strips the HOST:/ prefix, and for a sensor
  // module shows the resolved address of counter.lab.
  const struct {
    int SessionType;
    int ConnectionType;
    const char* OpenString;
    const char* Display;
  } kCases[] = {
      {stCounter, ctUSB, "QV-USB 1234 USERID=1", "QV-USB 1234"},
      {stCounter, ctSerial, "/dev/ttyUSB0:9600", "/dev/ttyUSB0"},
      {stCounter, ctNetwork, "HOST:/counter.lab:9999", "counter.lab:9999"},
      {stCounter, ctNetwork, "192.168.1.50", "192.168.1.50"},
      {stCounter, ctTCPServer, "TCP:192.168.1.60:4000", "TCP:192.168.1.60:4000"},
      {stCounter, ctFile, "/data/run.bin LOOP_FOR_EVER", "/data/run.bin"},
      {stCounter, ctCAN, "CAN:MENLO3 CHANNEL1 TYPE=0x21", "CAN:MENLO"},
      {stCounter, ctArchive, "ARCHIVE:192.168.1.60:4000 20250101_000000",
       "ARCHIVE:192.168.1.60:4000"},
      {stCounter, ctDemoNone, "DemoData", "DemoData"},
      {stSensorSNMP, ctNetwork, "TCW122B-CM: counter.lab", "TCW122B-CM: 192.168.1.50"},
      {stSensorLabJack, ctNetwork, "LabJack-T4: 192.168.1.20", "LabJack-T4: 192.168.1.20"},
      {kSessionTypeQDM2, ctNetwork, "QDM2:/192.168.1.50:9999", "QDM2:/192.168.1.50:9999"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.OpenString);
    // A fresh model per case, so a selection left by one case cannot show up in the next.
    TConnectionSettingsModel& model = Model();
    model.SetOpenParams(test.OpenString, test.ConnectionType, 0, "", test.SessionType);
    EXPECT_EQ(model.PortDisplayString(), test.Display);
  }
}

TEST_F(ConnectionSettingsModelTest, TheSensorModuleGetsTheDottedAddressOnly) {
  TConnectionSettingsModel& model = Model();
  model.SetOpenParams("", ctNetwork, 0, "", stSensorSNMP);
  model.Fields.Address = "counter.lab";
  model.Fields.ReceivePort = "9999";
  // AcceptAddress resolves counter.lab, and the sensor's string carries the dotted address,
  // without the name and without receive port 9999.
  EXPECT_TRUE(model.AcceptAddress(TEditEnd::Leave));
  EXPECT_EQ(model.OpenString(), "TCW122B-CM: 192.168.1.50");
}

TEST_F(ConnectionSettingsModelTest, WithoutAnAddressOkIsRefusedInsteadOfOpeningAPortOnly) {
  TConnectionSettingsModel& model = Model();
  // Choosing network fills in the default receive port 9999 but no address. OpenString is
  // therefore empty, and Ok keeps the dialog open with the error instead of opening on the port
  // alone.
  model.SetOpenParams("", ctNetwork, 0, "", stCounter);
  EXPECT_EQ(model.Fields.ReceivePort, "9999");
  EXPECT_EQ(model.Fields.Address, "");
  EXPECT_EQ(model.OpenString(), "");
  EXPECT_EQ(model.Ok(), TOkResult::StayOpen);
  EXPECT_THAT(Errors, ElementsAre("Network address missing"));
  EXPECT_TRUE(Debug.Log().HasLine("TFormConnectionSettings.OkBtnClick: kein OpenString"));
}

TEST_F(ConnectionSettingsModelTest, ASecondGenerationCounterIsACounterWhereThatTypeIsNotOffered) {
  TConnectionSettingsModel& offered = Model();
  // With every type offered, the QDM2:/ prefix switches the session to QDM2 even though stCounter
  // was passed.
  offered.SetOpenParams("QDM2:/QV-USB 1234", ctUSB, 0, "", stCounter);
  EXPECT_EQ(offered.SessionType(), kSessionTypeQDM2);
  EXPECT_EQ(offered.OpenString(), "QDM2:/QV-USB 1234");

  TConnectionSettingsModel& counterOnly = Model(kBuiltSessionTypes);
  // Where QDM2 is not offered, the prefix is dropped and the counter stays, without the fallback
  // that logs a failed session switch.
  counterOnly.SetOpenParams("QDM2:/QV-USB 1234", ctUSB, 0, "", stCounter);
  EXPECT_EQ(counterOnly.SessionType(), stCounter);
  EXPECT_EQ(counterOnly.OpenString(), "QV-USB 1234");
  EXPECT_FALSE(
      Debug.Log().HasLine("TFormConnectionSettings.SetSessionType: 3 failed -> switch "
                          "to type 0"));
}

// ----- demo, session and connection types -----

TEST_F(ConnectionSettingsModelTest, DemoDataAndBackRestoreColourAndName) {
  TConnectionSettingsModel& model = Model();
  // Colour 0x00FFFF00 and the name QDM are what leaving demo data must bring back.
  model.SetOpenParams("QV-USB 1234", ctUSB, 0x00FFFF00, "QDM", stCounter);
  model.ChooseConnectionType(ctDemoNone);
  // Demo data prefixes the name with Demo, sets colour 0x000000FF and turns off clearing the
  // device buffer.
  model.ChooseDemo();
  EXPECT_EQ(model.OpenString(), "DemoData");
  EXPECT_EQ(model.Fields.FriendlyName, "Demo QDM");
  EXPECT_EQ(model.Fields.Color, 0x000000FFu);
  EXPECT_FALSE(model.Fields.ClearDeviceBuffer);
  // Leaving the demo type restores the colour, the name and the USB string that were set before
  // it.
  model.ChooseConnectionType(ctUSB);
  EXPECT_EQ(model.Fields.Color, 0x00FFFF00u);
  EXPECT_EQ(model.Fields.FriendlyName, "QDM");
  EXPECT_EQ(model.OpenString(), "QV-USB 1234");

  // A sensor's demo data composes its own string and name, apart from the counter's.
  model.SetSessionType(stSensorSNMP);
  model.ChooseConnectionType(ctDemoNone);
  model.ChooseDemo();
  EXPECT_EQ(model.Fields.FriendlyName, "Demo Sensor");
  EXPECT_EQ(model.OpenString(), "DemoSensor");
}

TEST_F(ConnectionSettingsModelTest, ATypeTheSessionTypeDoesNotOfferFallsBack) {
  // Each row holds a session type, the requested connection type and the type kept. An unknown or
  // unoffered value falls back per session type: USB for counters, network for SNMP, LabJack and
  // QDM2. For example, demo for LabJack becomes network, while USB for LabJack is kept.
  const struct {
    int SessionType;
    int Value;
    int Expected;
  } kCases[] = {
      {stCounter, 9, ctUSB},
      {stCounter, -1, ctUSB},
      {stCounter, ctBlueTooth, ctUSB},
      {stCounter, ctArchive, ctArchive},
      {stCounter, ctCAN, ctCAN},
      {stSensorSNMP, 9, ctNetwork},
      {stSensorSNMP, ctUSB, ctNetwork},
      {stSensorSNMP, ctDemoNone, ctDemoNone},
      {stSensorLabJack, ctDemoNone, ctNetwork},
      {stSensorLabJack, ctUSB, ctUSB},
      {kSessionTypeQDM2, ctSerial, ctNetwork},
      {kSessionTypeQDM2, ctUSB, ctUSB},
  };
  TConnectionSettingsModel& model = Model();
  for (const auto& test : kCases) {
    SCOPED_TRACE(std::to_string(test.SessionType) + "/" + std::to_string(test.Value));
    // The session type is set before each row's connection type, and the kept type must also be
    // what is stored under ConnectionType.
    model.SetSessionType(test.SessionType);
    model.SetConnectionType(test.Value);
    EXPECT_EQ(model.ConnectionType(), test.Expected);
    EXPECT_EQ(Settings.GetValue("ConnectionType", -1), test.Expected);
  }
}

TEST_F(ConnectionSettingsModelTest, EachTypeChecksItsOwnButtonAndShowsItsPage) {
  TConnectionSettingsModel& model = Model();
  for (const int type : {ctUSB, ctSerial, ctNetwork, ctTCPServer, ctFile, ctCAN, ctDemoNone}) {
    model.SetConnectionType(type);
    EXPECT_EQ(model.Controls().CheckedRadio, type);
    EXPECT_EQ(model.Controls().Page, type);
  }
  // Archive checks the TCP server radio and shows the archive period and an archive caption
  // instead of a radio of its own.
  model.SetConnectionType(ctArchive);
  EXPECT_EQ(model.Controls().CheckedRadio, ctTCPServer);
  EXPECT_TRUE(model.Controls().ArchivePeriodVisible);
  EXPECT_EQ(model.Controls().ServerCaption, "Connect to TCP server archive");
}

TEST_F(ConnectionSettingsModelTest, SessionTypesShowTheirControls) {
  TConnectionSettingsModel& model = Model();
  // Choosing SNMP forces network and its own colour. Of the nine radio entries, only the third and
  // the ninth stay enabled, and receive port and user id are hidden.
  model.SetSessionType(stSensorSNMP);
  TConnectionControls controls = model.Controls();
  EXPECT_EQ(model.ConnectionType(), ctNetwork);
  EXPECT_EQ(model.Fields.Color, 0x00FF0000u);
  EXPECT_THAT(controls.RadioEnabled,
              ElementsAre(false, false, true, false, false, false, false, false, true));
  EXPECT_FALSE(controls.ReceivePortVisible);
  EXPECT_FALSE(controls.UserIdVisible);

  // A LabJack session shows the module list and refresh in place of the address edit. The USB list
  // then holds the serial numbers of USB-connected modules, here the single USB entry.
  model.SetSessionType(stSensorLabJack);
  controls = model.Controls();
  EXPECT_TRUE(controls.LabJackListVisible);
  EXPECT_FALSE(controls.AddressEditVisible);
  EXPECT_TRUE(controls.RefreshVisible);
  EXPECT_THAT(model.Fields.Usb.Entries, ElementsAre("440012345"));

  // Back on the counter, the USB list holds the counters again; the 20 MHz reference control
  // appears in expert mode only.
  model.SetSessionType(stCounter);
  EXPECT_FALSE(model.Controls().Ref20MHzVisible);
  model.SetExpertMode(true);
  EXPECT_TRUE(model.Controls().Ref20MHzVisible);
  EXPECT_THAT(model.Fields.Usb.Entries, ElementsAre("QV-USB 1234", "QV-USB 5678"));
}

TEST_F(ConnectionSettingsModelTest, WithoutTheLabJackLibraryLabJackIsNotOffered) {
  // Offered mask 7 without a lister leaves LabJack out of the session list. Asking for it anyway
  // falls back to the counter and logs the failed switch.
  TConnectionSettingsModel& without = Model(7, false);
  EXPECT_THAT(without.SessionTags(), ElementsAre(stCounter, stSensorSNMP));
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.UpdateComboSession: LabJack Library "
                          "missing -> NO LabJack sessions"));
  without.SetSessionType(stSensorLabJack);
  EXPECT_EQ(without.SessionType(), stCounter);
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.SetSessionType: 2 failed -> switch to type 0"));

  TConnectionSettingsModel& with = Model(7, true);
  EXPECT_THAT(with.SessionTags(), ElementsAre(stCounter, stSensorSNMP, stSensorLabJack));
  // kBuiltSessionTypes offers the counter alone, even with a lister.
  EXPECT_THAT(Model(kBuiltSessionTypes).SessionTags(), ElementsAre(stCounter));
}

TEST_F(ConnectionSettingsModelTest, LabJackModulesOnTheNetworkAreListedByAddress) {
  TConnectionSettingsModel& model = Model();
  // Nothing is preselected among the network modules, so no string is composed until one is
  // picked, and the display gives the not-found text even though two entries are listed.
  model.SetSessionType(stSensorLabJack);
  EXPECT_THAT(model.Fields.LabJackAddresses.Entries, ElementsAre("192.168.1.20", "10.0.0.7"));
  EXPECT_EQ(model.Fields.LabJackAddresses.Selected, -1);
  EXPECT_EQ(model.OpenString(), "");
  EXPECT_EQ(model.PortDisplayString(), "No LabJack devices found");

  // With a failing lister, the list gets a single placeholder entry and is disabled, and
  // ErrorMessage joins a fixed prefix with the lister's error text.
  LabJack = TLabJackInfo();
  LabJack.Error = 1227;
  LabJack.ErrorMessage = "LJME_DEVICE_NOT_FOUND";
  model.RefreshLabJack();
  EXPECT_THAT(model.Fields.LabJackAddresses.Entries, ElementsAre("No LabJack devices found"));
  EXPECT_FALSE(model.Controls().LabJackListEnabled);
  EXPECT_EQ(model.OpenString(), "");
  EXPECT_EQ(model.ErrorMessage(), "Enumerating LabJack devices failed: LJME_DEVICE_NOT_FOUND");
}

// ----- device lists -----

TEST_F(ConnectionSettingsModelTest, OneDeviceIsPreselectedTwoAreLeftToTheUser) {
  // A single enumerated counter is preselected, so an empty open string still composes it.
  Devices[kEnumUsbCounters].List = "QV-USB 1234";
  TConnectionSettingsModel& one = Model();
  one.SetOpenParams("", ctUSB, 0, "", stCounter);
  EXPECT_EQ(one.OpenString(), "QV-USB 1234");

  // Two counters, here comma-separated without a space, leave the selection at -1, and Ok is
  // refused.
  Devices[kEnumUsbCounters].List = "QV-USB 1234,QV-USB 5678";
  TConnectionSettingsModel& two = Model();
  two.SetOpenParams("", ctUSB, 0, "", stCounter);
  EXPECT_EQ(two.Fields.Usb.Selected, -1);
  EXPECT_EQ(two.Ok(), TOkResult::StayOpen);
  EXPECT_THAT(Errors, ElementsAre("No QV device selected on USB"));

  // A stored USB choice selects that counter when the next model loads, even with two found.
  Settings.SetValue("USB", "QV-USB 5678");
  EXPECT_EQ(Model().Fields.Usb.Text(), "QV-USB 5678");

  // An empty list gives the not-found display and its log line.
  Devices[kEnumUsbCounters].List = "";
  TConnectionSettingsModel& none = Model();
  none.SetOpenParams("", ctUSB, 0, "", stCounter);
  EXPECT_EQ(none.PortDisplayString(), "No QV devices found on USB");
  EXPECT_TRUE(Debug.Log().HasLine("TFormConnectionSettings.fillCombo: No QV devices found on USB"));
}

TEST_F(ConnectionSettingsModelTest, AFailedEnumerationIsShownAndWhatItFoundIsKept) {
  // A nonzero first field with an error text marks a failed enumeration. The model reports it
  // while loading, before any test call, and still lists the port the enumeration returned.
  Devices[kEnumSerialPorts] = {kEnumSerialPorts, "/dev/ttyS0", "no udev"};
  TConnectionSettingsModel& model = Model();
  EXPECT_THAT(Errors, ElementsAre("Enumerate Devices failed: no udev"));
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.fillCombo.Enumerate Devices failed: no udev"));
  EXPECT_EQ(model.Fields.Serial.Text(), "/dev/ttyS0");
}

TEST_F(ConnectionSettingsModelTest, CanNeedsAnAdapterBeforeOk) {
  const struct {
    TDeviceEnumeration Found;
    TCANEnumStatus Status;
    const char* Label;
  } kCases[] = {
      {{0, "CAN:MENLO", {}}, CANEnumOk, "Connect to QV device via PCAN-USB-Adapter"},
      {{0, "", {}}, CANEnumNoCan, "No CAN devices found on USB"},
      {{kEnumCan, "", "CAN library failed"}, CANEnumFailed, "CAN library failed"},
  };
  // Errors is cleared per case because the callback appends across models. The log lines checked
  // after the loop come from the failing cases.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.Label);
    Errors.clear();
    Devices[kEnumCan] = test.Found;
    TConnectionSettingsModel& model = Model();
    model.ChooseConnectionType(ctCAN);
    EXPECT_EQ(model.CANStatus(), test.Status);
    EXPECT_EQ(model.CanLabel(), test.Label);
    // Only a found adapter enables the CAN lists and lets Ok close; a missing adapter and a failed
    // library both give the same error on Ok.
    EXPECT_EQ(model.Controls().CanListsEnabled, test.Status == CANEnumOk);
    if (test.Status == CANEnumOk) {
      EXPECT_EQ(model.Ok(), TOkResult::Close);
    } else {
      EXPECT_EQ(model.Ok(), TOkResult::StayOpen);
      EXPECT_THAT(Errors, ElementsAre("No CAN devices, please change connection type!"));
    }
  }
  EXPECT_TRUE(Debug.Log().HasLine("TFormConnectionSettings.OkBtnClick: no CAN"));
  EXPECT_TRUE(Debug.Log().HasLine("TFormConnectionSettings.CheckCAN failed: CAN library failed"));
}

// ----- the address check and the edits -----

TEST_F(ConnectionSettingsModelTest, TheAddressCheckTellsAddressesNamesAndFailuresApart) {
  // Each row holds the input, the return value, and the host, address and error left afterwards.
  // Dotted input is trimmed and must have four parts of at most three digits, each up to 255. A
  // malformed one still returns true, with invalid IP and no address, while empty input and every
  // failed lookup return false. A resolved name is kept as host, and a dotted address leaves the
  // host empty.
  const struct {
    const char* Text;
    bool Result;
    const char* Host;
    const char* IP;
    const char* Error;
  } kCases[] = {
      {"192.168.1.5", true, "", "192.168.1.5", ""},
      {" 10.0.0.1 ", true, "", "10.0.0.1", ""},
      {"255.255.255.255", true, "", "255.255.255.255", ""},
      {"1.2.3.256", true, "", "", "invalid IP"},
      {"300.1.1.1", true, "", "", "invalid IP"},
      {"1.2.3.0004", true, "", "", "invalid IP"},
      {"1.2.3", true, "", "", "invalid IP"},
      {"1.2.3.4.5", true, "", "", "invalid IP"},
      {"1..3.4", true, "", "", "invalid IP"},
      {"", false, "", "", ""},
      {"counter.lab", true, "counter.lab", "192.168.1.50", ""},
      {"unknown.lab", false, "", "", "Host not found"},
      {"nodata.lab", false, "", "", "Host not found"},
      {"broken.lab", false, "", "", "Err=-3"},
      {"slow.lab", false, "", "", "Cannot resolve host slow.lab: time-out after 5 s"},
      {"empty.lab", false, "", "", "Host not found"},
  };
  TConnectionSettingsModel& model = Model();
  // One model checks every row in turn, so each row also shows that the previous row's host,
  // address and error are replaced.
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.Text);
    EXPECT_EQ(model.CheckRemoteIP(test.Text), test.Result);
    EXPECT_EQ(model.DeviceHost(), test.Host);
    EXPECT_EQ(model.DeviceIP(), test.IP);
    EXPECT_EQ(model.RemoteIPError(), test.Error);
  }
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.CheckRemoteIP unknown.lab failed: "
                          "Host not found"));
  // Checked again after the table so that the host label shows the last resolved name with its
  // address.
  model.CheckRemoteIP("counter.lab");
  EXPECT_EQ(model.HostLabel(), "counter.lab -> 192.168.1.50");
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.CheckRemoteIP counter.lab -> "
                          "192.168.1.50"));
}

TEST_F(ConnectionSettingsModelTest, ANameWithSeveralAddressesOpensTheChosenAddress) {
  TConnectionSettingsModel& model = Model();
  model.SetOpenParams("", ctNetwork, 0, "", stCounter);
  model.Fields.Address = "multi.lab";
  // With no AddressChoice the selection is declined. Leaving the edit is refused, the name is kept
  // for correction, one beep sounds and the refusal is logged.
  EXPECT_FALSE(model.AcceptAddress(TEditEnd::Leave));
  EXPECT_EQ(model.RemoteIPError(), "IP not selected");
  EXPECT_EQ(model.Fields.Address, "multi.lab");
  EXPECT_EQ(Beeps, 1);
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.RemoteIPExit: ungültigeEingabe="
                          "multi.lab"));

  // Now the second address is picked, and Enter accepts it. The edit and the stored RemoteIP take
  // the dotted address, and the string adds the default port. Selections holds two identical asks,
  // one per AcceptAddress call.
  AddressChoice = "192.168.1.52";
  EXPECT_TRUE(model.AcceptAddress(TEditEnd::Enter));
  EXPECT_THAT(Selections, ElementsAre("multi.lab: { \"192.168.1.51\", \"192.168.1.52\" }",
                                      "multi.lab: { \"192.168.1.51\", \"192.168.1.52\" }"));
  EXPECT_EQ(model.Fields.Address, "192.168.1.52");
  EXPECT_EQ(model.OpenString(), "192.168.1.52:9999");
  EXPECT_EQ(Settings.GetValue("RemoteIP", ""), "192.168.1.52");
}

TEST_F(ConnectionSettingsModelTest, AnInvalidAddressEmptiesTheEditAndOkIsRefused) {
  TConnectionSettingsModel& model = Model();
  model.SetOpenParams("", ctNetwork, 0, "", stCounter);
  model.Fields.Address = "300.1.1.1";
  // An invalid dotted address is accepted on leaving, so the focus may move, but the edit is
  // emptied and Ok then refuses the missing address.
  EXPECT_TRUE(model.AcceptAddress(TEditEnd::Leave));
  EXPECT_EQ(model.RemoteIPError(), "invalid IP");
  EXPECT_EQ(model.Fields.Address, "");
  EXPECT_EQ(model.Ok(), TOkResult::StayOpen);
  EXPECT_THAT(Errors, ElementsAre("Network address missing"));
}

TEST_F(ConnectionSettingsModelTest, RefusedKeysBeepAndAreLogged) {
  // Each row names a key handler through a member pointer, the keys it accepts with what it types,
  // the keys it refuses and the log prefix for each refusal. A comma types as a dot in the address
  // and server edits.
  const struct {
    std::optional<std::string> (TConnectionSettingsModel::*Key)(std::string_view);
    std::vector<std::pair<std::string, std::string>> Accepted;
    std::vector<std::string> Refused;
    const char* Log;
  } kEdits[] = {
      {&TConnectionSettingsModel::AddressKey,
       {{"a", "a"}, {"Z", "Z"}, {"7", "7"}, {"-", "-"}, {".", "."}, {",", "."}},
       {"#", " ", ":", "\xC3\xBC"},
       "TFormConnectionSettings.RemoteIPKeyPress: ungültiges Zeichen="},
      {&TConnectionSettingsModel::PortKey,
       {{"0", "0"}, {"9", "9"}},
       {"a", ".", "-"},
       "TFormConnectionSettings.PortKeyPress: ungültiges Zeichen="},
      {&TConnectionSettingsModel::ServerKey,
       {{"1", "1"}, {".", "."}, {":", ":"}, {",", "."}},
       {"a", "-", " "},
       "TFormConnectionSettings.RemoteServerKeyPress: ungültiges Zeichen="},
  };
  TConnectionSettingsModel& model = Model();
  // Beeps must grow by exactly one per refused key and not at all on accepted ones, kept as a
  // running total across the three handlers.
  int refused = 0;
  for (const auto& edit : kEdits) {
    for (const auto& [key, typed] : edit.Accepted) EXPECT_EQ((model.*edit.Key)(key), typed);
    for (const std::string& key : edit.Refused) {
      EXPECT_EQ((model.*edit.Key)(key), std::nullopt) << key;
      EXPECT_TRUE(Debug.Log().HasLine(edit.Log + key)) << edit.Log + key;
      EXPECT_EQ(Beeps, ++refused);
    }
  }
}

TEST_F(ConnectionSettingsModelTest, PortAndServerEditsAcceptWhatTheDevicesOpen) {
  TConnectionSettingsModel& model = Model();
  // Ports 0 to 65535 are accepted, and so is an empty port.
  for (const char* port : {"", "0", "65535"}) {
    model.Fields.ReceivePort = port;
    EXPECT_TRUE(model.AcceptPort(TEditEnd::Leave)) << port;
  }
  // 65536 is one past the range, so leaving is refused and logged. RestorePort then brings back
  // the last accepted 65535, which is also stored as LocalDataPort.
  model.Fields.ReceivePort = "65536";
  EXPECT_FALSE(model.AcceptPort(TEditEnd::Leave));
  EXPECT_TRUE(
      Debug.Log().HasLine("TFormConnectionSettings.LocalDataPortExit: ungültige Eingabe=65536"));
  model.RestorePort();
  EXPECT_EQ(model.Fields.ReceivePort, "65535");
  EXPECT_EQ(Settings.GetValue("LocalDataPort", ""), "65535");

  // A leading space is trimmed and the address and port are logged apart. After this Enter
  // acceptance, RemoteServerIP is still not stored.
  model.Fields.Server = " 192.168.1.60:4000";
  EXPECT_TRUE(model.AcceptServer(TEditEnd::Enter));
  EXPECT_EQ(model.Fields.Server, "192.168.1.60:4000");
  EXPECT_TRUE(Debug.Log().HasLine("RemoteServer: IP=192.168.1.60, Port=4000"));
  EXPECT_EQ(Settings.GetValue("RemoteServerIP", ""), "");
  // A port above 65535, a three-part address and an empty port are each refused; RestoreServer
  // then returns the last server accepted.
  for (const char* invalid : {"192.168.1.60:70000", "192.168.1:4000", "192.168.1.60:"}) {
    model.Fields.Server = invalid;
    EXPECT_FALSE(model.AcceptServer(TEditEnd::Leave)) << invalid;
  }
  model.RestoreServer();
  EXPECT_EQ(model.Fields.Server, "192.168.1.60:4000");
  // A server without a port is accepted on leaving and stores RemoteServerIP. No RemoteServerPort
  // is written, so the default x comes back.
  model.Fields.Server = "192.168.1.61";
  EXPECT_TRUE(model.AcceptServer(TEditEnd::Leave));
  EXPECT_EQ(Settings.GetValue("RemoteServerIP", ""), "192.168.1.61");
  EXPECT_EQ(Settings.GetValue("RemoteServerPort", "x"), "x");

  // A refused server keeps the dialog open on "Ok" as on leaving the edit.
  model.SetConnectionType(ctTCPServer);
  model.Fields.Server = "192.168.1.60:70000";
  // Ok answers FixServer, not StayOpen, for a refused server.
  EXPECT_EQ(model.Ok(), TOkResult::FixServer);
}

// ----- stored choices -----

TEST_F(ConnectionSettingsModelTest, OkKeepsTheChoicesForTheNextSession) {
  TConnectionSettingsModel& model = Model();
  // Ok stores the file name, loop flag, user id, colour, name, CAN node and USB selection,
  // including fields of types other than the chosen file. The next model built over the same
  // Settings loads them all.
  model.SetOpenParams("/data/run.bin LOOP_FOR_EVER", ctFile, 0x00808000, "Run", stCounter);
  model.Fields.UserId = 3;
  model.Fields.CanNode = 4;
  model.Fields.Usb.Select("QV-USB 5678");
  ASSERT_EQ(model.Ok(), TOkResult::Close);

  TConnectionSettingsModel& next = Model();
  EXPECT_EQ(next.ConnectionType(), ctFile);
  EXPECT_EQ(next.Fields.FileName, "/data/run.bin");
  EXPECT_TRUE(next.Fields.LoopForEver);
  EXPECT_EQ(next.Fields.UserId, 3);
  EXPECT_EQ(next.Fields.Color, 0x00808000u);
  EXPECT_EQ(next.Fields.FriendlyName, "Run");
  EXPECT_EQ(next.Fields.CanNode, 4);
  EXPECT_EQ(next.Fields.Usb.Text(), "QV-USB 5678");
  // The receive port was never set and reads back as its default 9999.
  EXPECT_EQ(next.Fields.ReceivePort, "9999");
}

}  // namespace
}  // namespace zyn
