/*
 * Tests TMultiList, the list that reaches each source by id, through its public functions. The
 * tests cover the not-found value and text of each function, a second report call on a busy
 * source, and the cap on running orders. They also cover allocation-free reports once warm,
 * command length limits, cutting long report text, mapping results to numbers, option propagation,
 * connection error texts, and device enumeration through injected providers. Gate and GatedDevice
 * hold a report call inside the device, so a test knows which calls are still running when it
 * makes the next one.
 */
#include "source/MultiList.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/core/QV_Frame.h"
#include "device/core/QV_Result.h"
#include "device/local/QV_Simulator.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"
#include "support/FakeDevice.h"
#include "support/FakeTcpServer.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

using test::CapturingLogger;

// Wraps a report in a UsbCdc frame so that a fake device can push it as received bytes.
std::string Frame(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

// Holds every report call inside the device until the test opens it, so that a test knows
// which orders are running.
class Gate {
 public:
  // Counts the arrival and notifies before waiting, so WaitForEntered wakes even while this caller
  // stays blocked until Open.
  void Enter() {
    std::unique_lock lock(FLock);
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return FOpen; });
  }
  // Returns once at least `count` callers have entered, whether or not they were released.
  void WaitForEntered(int count) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FEntered >= count; });
  }
  // Opening is one-way: FOpen is never reset, so every later Enter passes straight through.
  void Open() {
    std::lock_guard lock(FLock);
    FOpen = true;
    FChanged.notify_all();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  int FEntered = 0;
  bool FOpen = false;
};

// A Coldfire peer holding one second report; the read of it waits at the gate.
class GatedDevice final : public test::FakeDevice {
 public:
  // The device type is set to remote and the peer to Coldfire.
  explicit GatedDevice(Gate& gate) : FakeDevice(-1, std::make_shared<TQV_Event>()), FGate(gate) {
    SetDeviceType(QV_Remote);
    SetPeer(ptColdfire);
  }
  // Every read that confirms peeked data stops here until the shared gate opens.
  bool ConfirmPeekedData(std::uint16_t len) override {
    FGate.Enter();
    return FakeDevice::ConfirmPeekedData(len);
  }
  // The open counts as successful only if the base open and queueing the single framed report both
  // succeed. A source therefore holds exactly one report to deliver.
  bool OpenPort(std::string& ErrorMsg) override {
    return FakeDevice::OpenPort(ErrorMsg) &&
           PushReceived(Frame(std::string("\x70\x15\x00\x00\x00\x01", 6)));
  }

 private:
  Gate& FGate;
};

class MultiSourceTest : public testing::Test {
 protected:
  // The list logs under the capturing logger's id, so log.HasLine sees the list's messages.
  MultiSourceTest() { list.SetLogId(log.Id()); }

  // Every gated device made here shares the fixture's one Gate, so a single Open releases all of
  // them.
  int AttachGated() {
    const int id = list.NewSource();
    EXPECT_EQ(list.Item(id)->OpenDevice(std::make_shared<GatedDevice>(gate), 255, false, false),
              QV_No_Err);
    return id;
  }

  CapturingLogger log;
  Gate gate;
  TMultiList list;
};

// Each public function must return its own not-found value for an id the list does not hold. The
// text-returning functions must also put "Source-ID n not found" into their out-text or return
// value.
TEST_F(MultiSourceTest, UnknownIdsGiveTheNotFoundValueOfEachFunction) {
  list.NewSource();
  list.NewSource();
  struct Case {
    const char* Name;
    std::function<std::int64_t(TMultiList&, int)> Call;
    // NotFound is the value the call must return for an unknown id. It differs per function: 10,
    // -10, 255, -1, 0 or 1.
    std::int64_t NotFound;
  };
  const std::vector<Case> numbers = {
      {"GetReportEx",
       [](TMultiList& l, int id) {
         std::string text;
         std::int64_t ms = 0;
         return l.GetReportEx(id, text, ms);
       },
       10},
      {"SendCommand",
       [](TMultiList& l, int id) {
         std::string cmd = " ";
         return l.SendCommand(id, cmd);
       },
       10},
      {"OpenConnectionEx",
       [](TMultiList& l, int id) {
         std::string connection = "DemoData";
         return l.OpenConnectionEx(id, connection, false, false);
       },
       10},
      {"ReadToolsData",
       [](TMultiList& l, int id) {
         std::string data;
         return l.ReadToolsData(id, 10, data);
       },
       -10},
      {"ResetDevice", [](TMultiList& l, int id) { return l.ResetDevice(id); }, 10},
      {"Send7016", [](TMultiList& l, int id) { return l.Send7016(id, true); }, 10},
      {"StopSaveReportData", [](TMultiList& l, int id) { return l.StopSaveReportData(id); }, 10},
      {"SetTcpAppDataCallback",
       [](TMultiList& l, int id) { return l.SetTcpAppDataCallback(id, {}); }, 10},
      {"GetUserID", [](TMultiList& l, int id) { return l.GetUserID(id); }, 255},
      {"GetFirmwareVersion", [](TMultiList& l, int id) { return l.GetFirmwareVersion(id); }, -1},
      {"GetSerialNumber", [](TMultiList& l, int id) { return l.GetSerialNumber(id); }, -1},
      {"GetBufferAmount", [](TMultiList& l, int id) { return l.GetBufferAmount(id); }, 0},
      {"IsFileDevice", [](TMultiList& l, int id) { return l.IsFileDevice(id); }, 0},
      {"GetDevice", [](TMultiList& l, int id) { return !l.GetDeviceFacts(id).has_value(); }, 1},
  };
  // Only two sources exist, so -1, 3 and 99 all lie outside the list.
  for (const int id : {-1, 3, 99}) {
    for (const Case& c : numbers) {
      SCOPED_TRACE(std::string(c.Name) + " " + std::to_string(id));
      EXPECT_EQ(c.Call(list, id), c.NotFound);
    }
    const std::string expected = "Source-ID " + std::to_string(id) + " not found";
    std::string text;
    std::int64_t ms = 0;
    list.GetReportEx(id, text, ms);
    EXPECT_EQ(text, expected);
    std::string cmd = " ";
    list.SendCommand(id, cmd);
    EXPECT_EQ(cmd, expected);
    EXPECT_EQ(list.SetOutputPath(id, "/tmp"), expected);
    EXPECT_EQ(list.GetTcpServerError(id), expected);
    TQV_ReportStruct report;
    list.GetReportStruct(report, id);
    // The structured report carries the failure as an rt_Error record with QV_Err_SourceNotFound
    // and the same text.
    EXPECT_EQ(report.GetReportType(), rt_Error);
    EXPECT_EQ(report.GetErrorCode(), QV_Err_SourceNotFound);
    EXPECT_EQ(report.GetErrorText(), expected);
  }
  // A factor of 0 or less is refused before the id is looked at.
  EXPECT_EQ(list.SetCalibFactorFloatToInt(99, 0), 0);
  // A positive factor does reach the lookup and gets the usual not-found value of 10.
  EXPECT_EQ(list.SetCalibFactorFloatToInt(99, 5), 10);
}

// While one thread is held inside the device, a second GetReportEx on the same source returns 1 at
// once. Its text is cleared and a log line is written. The first call later completes with the
// real report.
TEST_F(MultiSourceTest, ASecondThreadOnTheSameSourceGetsAnEmptyReport) {
  const int id = AttachGated();
  std::string first;
  int firstResult = -1;
  std::jthread reader([&] {
    std::int64_t ms = 0;
    firstResult = list.GetReportEx(id, first, ms);
  });
  // The wait guarantees the first reader is inside the device before the second call starts.
  gate.WaitForEntered(1);
  std::string second = "old";
  std::int64_t ms = 0;
  EXPECT_EQ(list.GetReportEx(id, second, ms), 1);
  // The out-text is emptied, not left at its old value.
  EXPECT_EQ(second, "");
  EXPECT_TRUE(log.HasLine("GetReportEx is running yet"));
  gate.Open();
  reader.join();
  EXPECT_EQ(firstResult, 1);
  EXPECT_TRUE(first.starts_with("7015")) << first;
}

// kMultiMaxOrders readers each hold one order at the gate. The next GetReportStruct on a further
// source is refused with rt_None and the log line below, which names the cap as 100.
TEST_F(MultiSourceTest, TheHundredAndFirstRunningOrderIsRefused) {
  std::vector<int> ids;
  for (int i = 0; i < kMultiMaxOrders + 1; ++i) ids.push_back(AttachGated());
  std::vector<std::jthread> readers;
  for (int i = 0; i < kMultiMaxOrders; ++i) {
    readers.emplace_back([this, id = ids[static_cast<std::size_t>(i)]] {
      TQV_ReportStruct report;
      list.GetReportStruct(report, id);
    });
  }
  gate.WaitForEntered(kMultiMaxOrders);
  TQV_ReportStruct report;
  list.GetReportStruct(report, ids.back());
  EXPECT_EQ(report.GetReportType(), rt_None);
  EXPECT_TRUE(log.HasLine("Multi_GetReportStruct OrderCount=CmaxOrder=100"));
  gate.Open();
  // Clearing the jthreads joins them. Every reader finished after the gate opened.
  readers.clear();
  // The handed-out orders are freed by the next call.
  list.GetReportStruct(report, ids.back());
  // The extra source's device still holds its one report, and with the gate open the read now
  // delivers it.
  EXPECT_EQ(report.GetReportType(), rt_Message);
}

// Once warm, a report through the list costs no heap allocation on either path: the order
// records and the report buffers are reused.
TEST_F(MultiSourceTest, ReportsAllocateNothingOnceWarm) {
  // The first 100 steps warm up buffers and order records and are not counted. That leaves 300
  // measured steps.
  constexpr int kWarmUpSteps = 100;
  constexpr int kSteps = 400;
  test::FakeClock clock;
  for (const bool structured : {false, true}) {
    SCOPED_TRACE(structured ? "GetReportStruct" : "GetReportEx");
    auto simulator =
        std::make_shared<TQV_SimulDevice>(-1, 3, std::make_shared<TQV_Event>(), true, clock);
    // Manual stepping makes each Step produce a fixed amount of data, so the drain loop below
    // ends.
    simulator->SetManualStepping(true);
    const int id = list.NewSource();
    ASSERT_EQ(list.Item(id)->OpenDevice(simulator, 255, false, false), QV_No_Err);
    std::string text;
    TQV_ReportStruct record;
    std::size_t allocations = 0;
    int counted = 0;
    for (int step = 0; step < kSteps; ++step) {
      simulator->Step();
      // Drains every report the step produced. The last call, which delivers nothing, is measured
      // as well.
      for (bool delivered = true; delivered;) {
        const std::size_t before = test::ThreadAllocations();
        if (structured) {
          list.GetReportStruct(record, id);
          delivered = record.GetReportType() != rt_None;
        } else {
          std::int64_t ms = 0;
          list.GetReportEx(id, text, ms);
          delivered = !text.empty();
        }
        // `continue` skips the counting but not the loop, because `delivered` was already updated.
        if (step < kWarmUpSteps) continue;
        allocations += test::ThreadAllocations() - before;
        counted += delivered ? 1 : 0;
      }
    }
    // A measurement every few ticks at least; the text path also forwards the ticks.
    EXPECT_GE(counted, (kSteps - kWarmUpSteps) / 10);
    // Any heap allocation made on this thread during a measured call makes the total nonzero.
    EXPECT_EQ(allocations, 0u);
  }
}

// Lengths 0 and 128 give 11 and a length text even for id 0, where no source exists. The length is
// therefore checked before the id.
TEST_F(MultiSourceTest, CommandsOutsideOneTo127BytesAreIgnoredWithTheirLength) {
  for (const std::size_t length : {0u, 128u}) {
    std::string cmd(length, '\x20');
    EXPECT_EQ(list.SendCommand(0, cmd), 11);
    EXPECT_EQ(cmd, "Invalid command length = " + std::to_string(length) + ", valid: 1..127");
  }
}

// A fake TCP server's application data becomes a report of "7F40; " plus 1494 bytes, 1500
// characters in all. GetReportEx cuts it to 1023 characters and returns 6 instead of 1.
TEST_F(MultiSourceTest, ALongReportTextIsCutToTheBufferWithResult6) {
  const int id = list.NewSource();
  const std::shared_ptr<TSourceItem> item = list.Item(id);
  std::vector<std::string> served;
  // The factory is installed before StartTcpServer, so the server the source creates is the fake
  // one.
  item->TcpLink().SetServerFactory([&served](const TSourceTcpServerSettings&) {
    auto server = std::make_unique<test::FakeTcpServer>(served);
    server->appData = std::string(1500 - 6, 'x');
    return server;
  });
  std::uint16_t port = 0;
  ASSERT_EQ(list.StartTcpServer(id, port), 1);
  std::string text;
  std::int64_t ms = 0;
  EXPECT_EQ(list.GetReportEx(id, text, ms), 6);
  EXPECT_EQ(text.size(), 1023u);
  EXPECT_TRUE(text.starts_with("7F40; xxx"));
}

// Every result value maps to its listed number and every unlisted one to 0. Setting bit 7 must not
// change the number.
TEST(MultiResultTest, EveryResultMapsToItsNumberWithAndWithoutBit7) {
  std::vector<int> expected(kQV_ResultCount, 0);
  const std::pair<TQV_Result, int> mapped[] = {
      {QV_No_Err, 1},
      {QV_WriteError, 3},
      {QV_Err_ServerDown, 4},
      {QV_DeviceNotConnected, 7},
      {QV_Err_EndOfFile, 7},
      {QV_Err_Disconnected, 7},
      {QV_Err_ReceiveBufferOverflow, 8},
      {QV_HardwareFault, 9},
      {QV_CmdIgnored, 11},
      {QV_Err_Reconnected, 13},
      {QV_No_Err_Recovered, 14},
      {QV_Err_Exception, 15},
  };
  // The results index the table directly, so each listed result overwrites its own zero.
  for (const auto& [result, number] : mapped) expected[result] = number;
  for (unsigned value = 0; value < kQV_ResultCount; ++value) {
    SCOPED_TRACE(value);
    EXPECT_EQ(QV_ResultToMultiError(value), expected[value]);
    EXPECT_EQ(QV_ResultToMultiError(value | 0x80), expected[value]);
  }
}

// SetOption 1234 changes nothing. 4711 turns on raw data only, and 0x7019 adds Opt7019 while raw
// data stays on. The source created afterwards starts with both set.
TEST_F(MultiSourceTest, OptionsReachExistingAndLaterSourcesAndOthersChangeNothing) {
  const int before = list.NewSource();
  list.SetOption(1234);
  EXPECT_FALSE(list.Item(before)->OptRawData());
  EXPECT_FALSE(list.Item(before)->Opt7019());
  list.SetOption(4711);
  EXPECT_TRUE(list.Item(before)->OptRawData());
  EXPECT_FALSE(list.Item(before)->Opt7019());
  list.SetOption(0x7019);
  const int after = list.NewSource();
  for (const int id : {before, after}) {
    EXPECT_TRUE(list.Item(id)->OptRawData());
    EXPECT_TRUE(list.Item(id)->Opt7019());
  }
}

TEST_F(MultiSourceTest, AFailedOpenHandsBackTheSourcesTextOnce) {
  const int id = list.NewSource();
  std::string connection = "/no/such/file";
  // A failed open returns 0 and replaces the connection string with the source's error message.
  EXPECT_EQ(list.OpenConnectionEx(id, connection, false, false), 0);
  EXPECT_EQ(connection, list.Item(id)->ErrorMessage());
  // find equals rfind only when the path occurs once, so the text is not doubled.
  EXPECT_EQ(connection.find("/no/such/file"), connection.rfind("/no/such/file"));
}

// A malformed string is named whole, options and all, as the user typed it.
TEST_F(MultiSourceTest, AMalformedConnectionStringIsNamedWhole) {
  const struct {
    const char* Connection;
    const char* Text;
  } cases[] = {
      {"CAN:MENLO3 CHANNEL9", "Invalid CAN address: CAN:MENLO3 CHANNEL9"},
      {"TCP:1.2.3.4:99999 USERID=3", "Invalid TCP-Server address: TCP:1.2.3.4:99999 USERID=3"},
      {"ARCHIVE:10.0.0.1:5000", "TCP-Archive StartTime missing: ARCHIVE:10.0.0.1:5000"},
      {"ARCHIVE:10.0.0.1:5000 20240102_030405;2024",
       "Invalid TCP-Archive EndTime: ARCHIVE:10.0.0.1:5000 20240102_030405;2024"},
      {"HOST:/lab:fast ReportStruct", "Invalid server port: HOST:/lab:fast ReportStruct"},
  };
  const int id = list.NewSource();
  for (const auto& c : cases) {
    std::string connection = c.Connection;
    // Each malformed string fails with 0 and is named whole in the error, including any trailing
    // options.
    EXPECT_EQ(list.OpenConnectionEx(id, connection, false, false), 0);
    EXPECT_EQ(connection, c.Text);
  }
}

// With no text pointer the call returns 0. With a pointer and no providers, the old text is
// cleared. The three providers give serial ports, USB counters and a CAN message. The serial entry
// for /dev/ttyACM0 is dropped because a USB entry has the same node. The CAN text is neither an
// entry nor an error.
TEST(MultiEnumerationTest, ListsProvidersInOrderAndCutsAtTheLastWholeEntry) {
  TMultiList list;
  EXPECT_EQ(list.EnumerateDevices(nullptr, 7), 0);
  std::string text = "old";
  list.EnumerateDevices(&text, 7);
  EXPECT_EQ(text, "");
  list.SetEnumProviders({
      [](std::string&) {
        return std::vector<TMultiLocalDevice>{{"COM:/dev/ttyS0", "/dev/ttyS0", ""},
                                              {"COM:/dev/ttyACM0", "/dev/ttyACM0", ""}};
      },
      [](std::string&) {
        return std::vector<TMultiLocalDevice>{{"USB:1234", "/dev/ttyACM0", ""}};
      },
      [] { return std::string("No PCAN-USB device connected"); },
  });
  EXPECT_EQ(list.EnumerateDevices(&text, 7), 0);
  EXPECT_EQ(text, "COM:/dev/ttyS0,USB:1234");
  EXPECT_TRUE(list.IsLocalDevice("USB:1234"));
  EXPECT_EQ(list.GetEnumerateError(), "");

  // 1000 + 1 + 33 = 1034 characters exceed 1023, so the text is cut before the last comma.
  // CutAtLastEntry reports true because it cut.
  std::string many(1000, 'a');
  many += ",bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
  EXPECT_TRUE(CutAtLastEntry(many, 1023));
  EXPECT_EQ(many, std::string(1000, 'a'));
}

// The return value is the bitmask of the kinds asked for whose search failed. The errors of those
// kinds are joined with "; ". CAN has an empty provider, so asking for it alone gives 0 and an
// empty error.
TEST(MultiEnumerationTest, AFailedSearchCountsOnlyForTheKindsAskedFor) {
  TMultiList list({
      [](std::string& error) {
        error = "no device list";
        return std::vector<TMultiLocalDevice>{};
      },
      [](std::string& error) {
        error = "no USB";
        return std::vector<TMultiLocalDevice>{};
      },
      {},
  });
  const struct {
    int Kinds;
    int Failures;
    const char* Error;
  } cases[] = {
      {kEnumSerialPorts, kEnumSerialPorts, "no device list"},
      {kEnumUsbCounters, kEnumUsbCounters, "no USB"},
      {kEnumSerialPorts | kEnumUsbCounters, kEnumSerialPorts | kEnumUsbCounters,
       "no device list; no USB"},
      {kEnumCan, 0, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(list.EnumerateDevices(nullptr, c.Kinds), c.Failures) << c.Kinds;
    EXPECT_EQ(list.GetEnumerateError(), c.Error) << c.Kinds;
  }
}

// Two failing opens of the same port search the local devices only once. After the first search
// the found list is known, and no further search runs.
TEST(MultiEnumerationTest, AnOpenLooksUpLocalDevicesWhenNoneAreKnown) {
  int searches = 0;
  TMultiList list({
      [&searches](std::string&) {
        ++searches;
        return std::vector<TMultiLocalDevice>{{"/dev/ttyQV9", "/dev/ttyQV9", ""}};
      },
      {},
      {},
  });
  const int id = list.NewSource();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string connection = "/dev/ttyQV9:9600";
    EXPECT_EQ(list.OpenConnectionEx(id, connection, false, false), 0);
    EXPECT_EQ(connection, "Device not found: /dev/ttyQV9");
  }
  // One search for two opens.
  EXPECT_EQ(searches, 1);
}

TEST(MultiVersionTest, VersionText) {
  EXPECT_EQ(Multi_GetVersion(), "20.2.9 25-02-03");
}

}  // namespace
}  // namespace zyn
