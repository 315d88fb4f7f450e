// A recorded 24-channel counter session (fixtures/qdm_session_24ch.txt, made by
// fixtures/make_qdm_session.py) played against a counter and a GTV store as the session plays
// its lines: header changes before the first line of a new mode, whole-second time stamps as
// tenths, FDI cards, heartbeats, GTV lines and the raw mode switch. The expected values come
// from the generator's exact arithmetic, not from the store.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "logging/LogTypes.h"
#include "support/FakeClockAlarmCheck.h"
#include "support/FakeSamplerSink.h"
#include "support/FakeTcpLogOutput.h"

namespace zyn {
namespace {

// The fixtures sit beside this file.
const std::string kFixtures =
    (std::filesystem::path(__FILE__).parent_path() / "fixtures").string() + "/";

struct Expectation {
  std::string Name;
  int Entry;
  int Channel;
  std::string Value;
};

std::vector<Expectation> ReadExpectations() {
  std::ifstream in(kFixtures + "qdm_session_24ch_expected.txt");
  std::vector<Expectation> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line.substr(0, line.find('\t')));
    Expectation e;
    fields >> e.Name >> e.Entry >> e.Channel;
    if (line.find('\t') != std::string::npos) {
      e.Value = line.substr(line.find('\t') + 1);
    } else {
      fields >> e.Value;
    }
    out.push_back(e);
  }
  return out;
}

std::int64_t AdevSamples(const TQDM_DataManagement& store, TAllanMode mode) {
  std::int64_t sum = 0;
  for (const std::int64_t count : store.GetADEVCounts(mode)) sum += count;
  return sum;
}

class SessionFixtureTest : public ::testing::Test {
 protected:
  SessionFixtureTest()
      : Store(std::make_shared<TQDM_DataManagement>(-1, 0, false)),
        GTV(std::make_shared<TGTV_DataManagement>(-1, 0, true)) {
    for (const auto& store : {std::static_pointer_cast<TDataManagement>(Store),
                              std::static_pointer_cast<TDataManagement>(GTV)}) {
      store->SetSynchronizedNeeded(false);
      store->SetOnError([this](int code, int, const std::string& text) {
        Errors.push_back(std::to_string(code) + " " + text);
      });
      store->SetSamplerLogTypes(kCounterLogTypes | kGTVLogTypes);
    }
    Store->SetSamplerSink(&Sink);
    Store->SetClockAlarmCheck(&Alarm);
    Store->SetTcpLogOutput(&Tcp);
    Store->SetLocalServerRunning(true);
    Store->SetAddLogStrings(true);
    Store->SetMultiId(2);
    GTV->SetSamplerSink(&Sink);
    GTV->SetTcpLogOutput(&Tcp);
    GTV->SetLocalServerRunning(true);
    GTV->SetAddLogStrings(true);
    GTV->SetMultiId(2);
    Expected = ReadExpectations();
  }

  // Plays every line; `beforeMode` runs before the first line of each new measurement mode
  // with the mode that ends.
  template <typename BeforeMode>
  void Play(BeforeMode beforeMode) {
    std::ifstream in(kFixtures + "qdm_session_24ch.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::string text;
    int header = -1;
    while (std::getline(in, text)) {
      if (text.rfind("#rawmode ", 0) == 0) {
        std::istringstream args(text.substr(9));
        int rawMs = 1, avg = 0;
        args >> rawMs >> avg;
        Store->SetRawMode(rawMs, avg != 0);
        continue;
      }
      const std::size_t tab = text.find('\t');
      const std::int64_t ms = std::stoll(text.substr(0, tab));
      const std::string line = text.substr(tab + 1);
      const int code = std::stoi(line.substr(0, 4), nullptr, 16);
      if (code < 0x7000) {
        if (code != header) {
          if (header >= 0) beforeMode((header >> 12) & 7);
          Store->SetNewHeader(static_cast<std::uint16_t>(code));
          header = code;
        }
        if (((code >> 12) & 7) == 6) {
          Store->ExtractRawData(line, ms);
        } else {
          Store->ExtractData(line, ms);
        }
      } else if (code == 0x7015) {
        const int seconds = std::stoi(line.substr(5));
        Store->AddTimeStamp(seconds * 10);
        Sink.AddTimeStamp(0, false, seconds * 10);
      } else if (code == 0x7100) {
        Store->AddFDI(line);
      } else if (code == 0x7EFF) {
        Store->AddHeartbeat(line, ms);
      } else if (code == 0x7900) {
        GTV->AddGTV(line);
      }
    }
    beforeMode((header >> 12) & 7);
  }

  // The history entry `entry` of the section's values.
  double HistoryValue(const std::string& what, int entry, int k) {
    if (what == "frequency") {
      return Store->GetFrequencyHistory(k, 1, entry).at(0);
    }
    if (what == "residual_ps") return Store->GetTheoPhaseDiffPs(false, k, 1, entry).at(0);
    if (what == "phasediff") {
      const double ps = Store->GetPhaDiffPs(false, k, 1, entry).at(0);
      return ps * Store->GetNomFreq(k) / 1e12;
    }
    if (what == "nominal") return Store->GetNomFreq(k);
    ADD_FAILURE() << "unknown value " << what;
    return 0.0;
  }

  void CheckSection(const std::string& section) {
    int checked = 0;
    for (const Expectation& e : Expected) {
      if (e.Name.rfind(section + ".", 0) != 0) continue;
      const std::string what = e.Name.substr(section.size() + 1);
      ++checked;
      if (what == "block") {
        const auto blocks = Sink.CallsOf("AddStrings");
        // Entry n of this section is the n-th standard block since the section began.
        ASSERT_GT(blocks.size(), BlocksBefore + static_cast<std::size_t>(e.Entry));
        EXPECT_EQ(blocks[BlocksBefore + static_cast<std::size_t>(e.Entry)]
                      .Strings[static_cast<std::size_t>(e.Channel)],
                  e.Value)
            << section << " slot " << e.Channel;
      } else if (what == "entries") {
        EXPECT_EQ(Store->Count(hsNone), std::stoi(e.Value)) << section;
      } else {
        const double expected = std::stod(e.Value);
        EXPECT_NEAR(HistoryValue(what, e.Entry, e.Channel), expected,
                    std::abs(expected) * 1e-12 + 1e-6)
            << section << " " << what << " entry " << e.Entry << " channel " << e.Channel;
      }
    }
    EXPECT_GT(checked, 0) << section;
    BlocksBefore = Sink.CallsOf("AddStrings").size();
  }

  std::shared_ptr<TQDM_DataManagement> Store;
  std::shared_ptr<TGTV_DataManagement> GTV;
  test::FakeSamplerSink Sink;
  test::FakeClockAlarmCheck Alarm;
  test::FakeTcpLogOutput Tcp;
  std::vector<std::string> Errors;
  std::vector<Expectation> Expected;
  std::size_t BlocksBefore = 0;
};

TEST_F(SessionFixtureTest, PlayedSessionGivesTheExpectedStoreAndOutputs) {
  std::map<int, std::array<std::int64_t, 3>> adev;
  std::map<int, std::size_t> tcpLines;
  std::map<int, int> timeCounts;
  Play([&](int mode) {
    CheckSection("mode" + std::to_string(mode));
    adev[mode] = {AdevSamples(*Store, amFreq), AdevSamples(*Store, amPhaseRes),
                  AdevSamples(*Store, amPhaseDiff)};
    tcpLines[mode] = Tcp.Lines().size();
    timeCounts[mode] = Store->TimeCount();
  });
  EXPECT_TRUE(Errors.empty()) << Errors.front();

  // The Allan calculators fed per mode: frequency mode only the frequency one; phase mode the
  // residual and difference ones once the residuals are non-zero, the frequency one a report
  // later; raw mode all three from its entries.
  EXPECT_GT(adev[2][0], 0);
  EXPECT_EQ(adev[2][1], 0);
  EXPECT_EQ(adev[2][2], 0);
  EXPECT_GT(adev[0][1], 0);
  EXPECT_EQ(adev[0][1], adev[0][2]);
  EXPECT_GE(adev[0][1], adev[0][0]);
  EXPECT_GT(adev[6][0] + adev[6][1] + adev[6][2], 0);

  // Whole-second time stamps since the last reset, counted when the next mode's first line
  // arrives: its time stamp came before it, and its header change resets the count.
  EXPECT_EQ(timeCounts[2], 6);
  EXPECT_EQ(timeCounts[0], 5);
  EXPECT_EQ(Store->TimeCount(), 0);
  EXPECT_EQ(Sink.CallsOf("AddTimeStamp").size(), 11u);
  EXPECT_EQ(Store->FDICount(), 0) << "the header changes cleared the FDI cards";
  EXPECT_EQ(Store->HeartbeatString(),
            "    3.000;00000001;000001F4;00001000;00000100;00000010;00000020");
  EXPECT_EQ(GTV->ChannelCount(), 4);
  EXPECT_DOUBLE_EQ(GTV->GetGTV(4), 6.0);

  // The first channels of both stores, then per header change the change and the channels
  // that come back after its reset, so that a file restarted meanwhile gets its columns.
  EXPECT_EQ(Sink.Events(),
            (std::vector<int>{evHeaderChanged, evGTVChannelsChanged, evMeasurementChanged,
                              evHeaderChanged, evMeasurementChanged, evHeaderChanged}));

  // TCP lines: mode 2 one frequency line per report; mode 0 phase, difference and predecessor
  // lines for its five entries and frequency lines once channel 1 has a frequency; raw mode the
  // raw line itself; the GTV store its values and differences.
  const auto lines = Tcp.Lines();
  std::map<int, int> perType;
  for (const auto& line : lines) ++perType[line.LogType];
  EXPECT_EQ(tcpLines[2], 5u + 2u);
  EXPECT_EQ(perType[1], 5 + 4);
  EXPECT_EQ(perType[2], 5);
  EXPECT_EQ(perType[5], 5);
  EXPECT_EQ(perType[0], 5 + 45);
  EXPECT_EQ(perType[3], 1);
  EXPECT_EQ(perType[4], 1);
  EXPECT_EQ(lines.back().Text.substr(0, 7), "0  6000");

  // The special blocks of raw mode, one per line, and the standard blocks of its entries.
  EXPECT_EQ(Sink.CallsOf("AddStringsSpecial").size(), 45u);
  EXPECT_EQ(Sink.CallsOf("AddStrings").size() - BlocksBefore, 0u);
}

}  // namespace
}  // namespace zyn
