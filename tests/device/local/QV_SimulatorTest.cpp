/*
 * Single-threaded tests of the simulated device with manual stepping on a fake clock. Each Step
 * writes one tick's records; Drain parses the receive buffer into Records, and Shape turns them
 * into a string of kind letters to compare the stream's pattern. The fixture seeds the noise and
 * opens the port in its constructor, so each test starts at the same point of the stream.
 * Parameterized suites cover every interval and every mode; the other tests cover command answers,
 * FRAM echoes, noise statistics, refusals with their log lines, and process-wide options.
 */
#include "device/local/QV_Simulator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Header.h"
#include "support/CapturingLogger.h"
#include "support/FakeClock.h"

namespace zyn {
namespace {

using namespace std::string_literals;

// One record of the simulated stream.
struct Record {
  // True for FB records, whose content is 8-byte values; FC records carry raw bytes.
  bool Measurement = false;
  std::uint16_t Code = 0;
  std::string Content;

  // T timestamp, M measurement, 7 header change, V version, S re-sync, C calibration, W WBR,
  // G GTV values, D digital inputs.
  char Kind() const {
    // Measurement records with code 0x7900 are the GTV values and count as 'G', not 'M'.
    if (Measurement) return Code == 0x7900 ? 'G' : 'M';
    switch (Code) {
      case 0x7016:
        return 'T';
      case 0x7020:
        return '7';
      case 0x7001:
        return 'V';
      case 0x7F51:
        return 'S';
      case 0x7901:
        return 'C';
      case 0x7902:
        return 'W';
      case 0x7100:
        return 'D';
      default:
        return '?';
    }
  }
  std::uint32_t Tenths() const {
    std::uint32_t value = 0;
    // Reads the content as a big-endian unsigned number; longer than four bytes, the high bytes
    // shift out.
    for (const char byte : Content) value = (value << 8) | static_cast<std::uint8_t>(byte);
    return value;
  }
  double Value(std::size_t channel) const {
    double value = 0.0;
    // memcpy reads the native double regardless of alignment; `channel` must be below Channels().
    std::memcpy(&value, Content.data() + channel * sizeof(double), sizeof(double));
    return value;
  }
  int Channels() const { return static_cast<int>(Content.size() / sizeof(double)); }
  std::uint8_t HeaderByte() const { return static_cast<std::uint8_t>(Code >> 8); }
};

// Splits bytes into records; a malformed record fails the test.
std::vector<Record> ParseRecords(std::string_view bytes) {
  std::vector<Record> records;
  while (!bytes.empty()) {
    if (bytes.size() < 7 || bytes.substr(0, 3) != "\xFB\xFB\xFB" ||
        (bytes[3] != '\xFB' && bytes[3] != '\xFC')) {
      ADD_FAILURE() << "no record id at " << bytes.size() << " bytes before the end";
      return records;
    }
    Record record;
    record.Measurement = bytes[3] == '\xFB';
    record.Code = static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[4]) << 8) |
                                             static_cast<std::uint8_t>(bytes[5]));
    const std::size_t count = static_cast<std::uint8_t>(bytes[6]);
    const std::size_t size = record.Measurement ? 8 * count : count;
    if (bytes.size() < 7 + size) {
      ADD_FAILURE() << "record cut short";
      return records;
    }
    record.Content = bytes.substr(7, size);
    records.push_back(std::move(record));
    bytes.remove_prefix(7 + size);
  }
  return records;
}

std::string Shape(const std::vector<Record>& records) {
  std::string shape;
  for (const Record& record : records) shape += record.Kind();
  return shape;
}

std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

std::string FRAMWrite(std::uint32_t address, const std::string& content) {
  std::string command = "\x85\x23"s;
  for (int shift = 24; shift >= 0; shift -= 8) command += static_cast<char>(address >> shift);
  return command + content;
}

std::string Pattern(int seed) {
  std::string bytes(128, '\0');
  // Byte i is seed*31+i truncated to a char, so each seed gives a distinct 128-byte block; seed 3
  // starts at 93.
  for (int i = 0; i < 128; ++i) bytes[i] = static_cast<char>(seed * 31 + i);
  return bytes;
}

// Turns a process-wide option on for one test.
class ScopedOption {
 public:
  // Sets the option on construction and to false on destruction, regardless of its earlier value.
  explicit ScopedOption(void (*setter)(bool)) : FSetter(setter) { FSetter(true); }
  ~ScopedOption() { FSetter(false); }

 private:
  void (*FSetter)(bool);
};

class SimulatorTest : public ::testing::Test {
 protected:
  // logId lets SimulatorLogTest attach its capturing log. The open error is ignored because every
  // test relies on an opened device.
  explicit SimulatorTest(int logId = -1)
      : device(logId, 0, std::make_shared<TQV_Event>(), true, clock) {
    // With manual stepping, records appear only through Step, so each test decides exactly how
    // many ticks pass.
    device.SetManualStepping(true);
    device.SeedNoise(1);
    std::string error;
    device.OpenPort(error);
  }

  // The records written by `steps` ticks.
  std::vector<Record> Run(int steps) {
    for (int i = 0; i < steps; ++i) device.Step();
    return Drain();
  }
  std::vector<Record> Drain() {
    return ParseRecords(device.ReceiveBuffer().ReadAnsiString(device.ReceiveBuffer().Amount()));
  }
  // Steps until a record of `kind` came; the records up to and including it.
  std::vector<Record> RunUntil(char kind, int limit = 10000) {
    std::vector<Record> all;
    for (int i = 0; i < limit; ++i) {
      for (Record& record : Run(1)) all.push_back(std::move(record));
      if (std::any_of(all.begin(), all.end(), [kind](const Record& r) { return r.Kind() == kind; }))
        return all;
    }
    ADD_FAILURE() << "no record " << kind << " in " << limit << " steps";
    return all;
  }
  std::vector<Record> Measurements(int count) {
    std::vector<Record> result;
    // Has no step limit, and keeps every measurement of the last step, so a step with several can
    // return more than `count`.
    while (static_cast<int>(result.size()) < count) {
      for (Record& record : Run(1)) {
        if (record.Kind() == 'M') result.push_back(std::move(record));
      }
    }
    return result;
  }
  void Send(const std::string& command) { ASSERT_TRUE(device.DeviceWrite(command)); }

  test::FakeClock clock;
  TQV_SimulDevice device;
};

// ----- Stream shape -----

// The counters' interval table, written out here so that a wrong table cannot pass its own test.
struct IntervalCase {
  int Index;
  std::int32_t Ms;
};

class SimulatorShapeTest : public SimulatorTest,
                           public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(SimulatorShapeTest, EveryIntervalHasItsTimestampsAndMeasurements) {
  const int index = GetParam().Index;
  const std::int32_t interval = GetParam().Ms;
  Send(std::string(1, static_cast<char>(IntervalCommand(index))));

  // The change waits for a boundary of the new interval.
  const std::vector<Record> before = RunUntil('7');
  const auto lastStamp =
      std::find_if(before.rbegin(), before.rend(), [](const Record& r) { return r.Kind() == 'T'; });
  ASSERT_NE(lastStamp, before.rend());
  EXPECT_EQ(std::int64_t{lastStamp->Tenths()} * 100 % interval, 0);
  // The change record's content is the interval index followed by a zero byte.
  EXPECT_EQ(before.back().Content, std::string({static_cast<char>(index), '\0'}));

  // Below 100 ms, each step brings one measurement and a timestamp comes every 100 ms; above,
  // several timestamps precede each measurement. For example, 20 ms gives ratio 5 and period
  // "TMMMMM", while 2000 ms gives twenty Ts then an M.
  const bool fast = interval < 100;
  const int ratio = fast ? 100 / interval : interval / 100;
  const std::string period = fast ? "T" + std::string(ratio, 'M') : std::string(ratio, 'T') + "M";
  std::vector<Record> after = Run(4 * ratio + 2);
  const auto firstStamp =
      std::find_if(after.begin(), after.end(), [](const Record& r) { return r.Kind() == 'T'; });
  // Coming from 1 s, the measurement at the change opens the first short period.
  if (fast) {
    // For 20 ms, the first four records of `after` are measurements before the first timestamp.
    EXPECT_EQ(firstStamp - after.begin(), ratio - 1);
  }
  const std::vector<Record> periods(firstStamp, after.end());
  EXPECT_EQ(Shape(periods).substr(0, 3 * period.size()), Repeat(period, 3));

  std::uint32_t tenths = 0;
  for (const Record& record : periods) {
    if (record.Kind() == 'T') tenths = record.Tenths();
    if (record.Kind() != 'M') continue;
    EXPECT_EQ(record.HeaderByte(), index);
    // A long interval's measurement follows the timestamp of its own boundary.
    if (!fast) {
      EXPECT_EQ(std::int64_t{tenths} * 100 % interval, 0) << tenths;
    }
  }
  // Step returns the ms it advanced: the interval below 100 ms, otherwise 100.
  EXPECT_EQ(device.Step(), static_cast<std::uint32_t>(std::min(interval, 100)));
}

INSTANTIATE_TEST_SUITE_P(AllIntervals, SimulatorShapeTest,
                         ::testing::Values(IntervalCase{0, 1}, IntervalCase{1, 2},
                                           IntervalCase{2, 5}, IntervalCase{3, 10},
                                           IntervalCase{4, 20}, IntervalCase{5, 50},
                                           IntervalCase{6, 100}, IntervalCase{7, 200},
                                           IntervalCase{8, 500}, IntervalCase{9, 1000},
                                           IntervalCase{10, 2000}, IntervalCase{11, 5000},
                                           IntervalCase{12, 10000}, IntervalCase{13, 20000}),
                         [](const ::testing::TestParamInfo<IntervalCase>& p) {
                           return std::to_string(p.param.Ms) + "ms";
                         });

TEST_F(SimulatorTest, StartsWithTimestampsAlignedToTheFirstSecond) {
  // At the default 1 s interval each step is one tenth, so ten timestamps precede each
  // measurement, and the timestamp reads 20 after 20 steps.
  EXPECT_EQ(Shape(Run(20)), Repeat("TTTTTTTTTTM", 2));
  EXPECT_EQ(device.TimeStamp(), 20u);
}

TEST_F(SimulatorTest, ModeCommandIsAnsweredAtTheNextIntervalBoundary) {
  Run(3);
  Send("\x42");
  // Sent after three ticks, the command waits seven more: the measurement at the boundary still
  // has header 0x09, and the change record follows it.
  const std::vector<Record> records = Run(7);
  EXPECT_EQ(Shape(records), "TTTTTTTM7");
  EXPECT_EQ(records[7].HeaderByte(), 0x09);
  EXPECT_EQ(records[8].Content, "\x29\x00"s);
  const Record next = Measurements(1)[0];
  EXPECT_EQ(next.HeaderByte(), 0x29);
  // The first measurement under the new header reads 1e7/1000 on channel 0.
  EXPECT_NEAR(next.Value(0), 10000.0, 1e-3);
}

TEST_F(SimulatorTest, LastCommandWinsOverAPendingChange) {
  Run(3);
  Send(std::string(1, static_cast<char>(IntervalCommand(3))));
  Send("\x42");
  Send(std::string(1, static_cast<char>(IntervalCommand(9))));
  Send("\x40");
  // The change record's first byte is the interval index, so IntervalCommand(9) prevails over the
  // earlier 3, and the 1 s pattern goes on.
  const std::vector<Record> records = RunUntil('7');
  EXPECT_EQ(records.back().Content, "\x09\x00"s);
  EXPECT_EQ(Shape(Run(10)), "TTTTTTTTTTM");
}

// ----- Values -----

struct ExactCase {
  int Mode;
  std::function<double(int channel, int measurement)> Expected;
};

class SimulatorExactTest : public SimulatorTest, public ::testing::WithParamInterface<ExactCase> {};

constexpr std::array<double, 4> kBases = {1e7, 5e6, 2.5e6, 1e3};

TEST_P(SimulatorExactTest, WithoutNoiseTheValuesAreExact) {
  // Zero deviation on all four channels, so the values can be compared with EXPECT_EQ rather than
  // a tolerance.
  for (int k = 1; k <= 4; ++k) ASSERT_TRUE(device.ConfigChannel(k, kBases[k - 1], 0.0));
  Send(std::string(1, static_cast<char>(ModeCommand(GetParam().Mode))));
  RunUntil('7');
  const std::vector<Record> values = Measurements(3);
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(values[n].Channels(), 4);
    // The header byte is 0x09 plus 16 per mode; for example, mode 2 gives 0x29.
    EXPECT_EQ(values[n].HeaderByte(), 0x09 + 16 * GetParam().Mode);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(values[n].Value(k), GetParam().Expected(k, n + 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SimulatorExactTest,
    ::testing::Values(
        // Phases start again after the header change: base / 1000 per ms of interval.
        ExactCase{0, [](int k, int n) { return kBases[k] * n; }},
        ExactCase{1, [](int k, int n) { return kBases[k] * n; }},
        ExactCase{2, [](int k, int) { return kBases[k] / 1000; }},
        ExactCase{3, [](int k, int) { return kBases[k] / 1000; }},
        ExactCase{4, [](int, int) { return 0.0; }}, ExactCase{5, [](int, int) { return 0.0; }}),
    [](const ::testing::TestParamInfo<ExactCase>& param) {
      return "Mode" + std::to_string(param.param.Mode);
    });

TEST_F(SimulatorTest, SameSeedGivesTheSameStream) {
  // Shares the fixture's clock and seed 42, and `other` is stepped first, so equal bytes show that
  // the stream depends only on the seed and the steps.
  TQV_SimulDevice other(-1, 0, std::make_shared<TQV_Event>(), true, clock);
  other.SetManualStepping(true);
  std::string error;
  other.OpenPort(error);
  device.SeedNoise(42);
  other.SeedNoise(42);
  for (int i = 0; i < 30; ++i) other.Step();
  const std::string theirs = other.ReceiveBuffer().ReadAnsiString(other.ReceiveBuffer().Amount());
  for (int i = 0; i < 30; ++i) device.Step();
  EXPECT_EQ(device.ReceiveBuffer().ReadAnsiString(device.ReceiveBuffer().Amount()), theirs);
}

// Uniform numbers in a fixed cycle.
TQV_UniformSource Cycle(std::vector<double> values) {
  // Copies the values and wraps the index, so the source never runs out.
  return [values, next = std::size_t{0}]() mutable { return values[next++ % values.size()]; };
}

TEST_F(SimulatorTest, PolarMethodRedrawsAPointAtTheCentre) {
  Send("\x31");
  ASSERT_TRUE(device.ConfigChannel(1, 1e7, 1.0));
  // (0.5, 0.5) is the centre (r = 0) and is drawn again; (0.75, 0.5) gives u = 0.5, r = 0.25.
  device.SetUniformSource(Cycle({0.5, 0.5, 0.75, 0.5}));
  // With a deviation of 1, the redrawn point gives 0.5*sqrt(-2 ln 0.25 / 0.25), about 1.665, added
  // to the base.
  const double noise = 0.5 * std::sqrt(-2.0 * std::log(0.25) / 0.25);
  const Record value = Measurements(1)[0];
  EXPECT_TRUE(std::isfinite(value.Value(0)));
  EXPECT_NEAR(value.Value(0), 1e7 + noise, 1e-6);
}

TEST_F(SimulatorTest, SourceWithoutPointsInTheCircleGivesNoNoiseInsteadOfHanging) {
  Send("\x31");
  ASSERT_TRUE(device.ConfigChannel(1, 1e7, 1.0));
  // Every point lands on the centre; the device must give up and return the exact base.
  device.SetUniformSource([] { return 0.5; });
  EXPECT_EQ(Measurements(1)[0].Value(0), 1e7);
}

// Overlapping Allan deviation of fractional frequencies at m times the basic interval.
double AllanDeviation(const std::vector<double>& y, std::size_t m) {
  // Prefix sums give each m-sample average in constant time. Each term is the difference of two
  // adjacent overlapping averages, and there are N-2m+1 terms, so 2m must not exceed the sample
  // count.
  std::vector<double> sums(y.size() + 1, 0.0);
  for (std::size_t i = 0; i < y.size(); ++i) sums[i + 1] = sums[i] + y[i];
  const std::size_t terms = y.size() - 2 * m + 1;
  double total = 0.0;
  for (std::size_t j = 0; j < terms; ++j) {
    const double difference = (sums[j + 2 * m] - 2 * sums[j + m] + sums[j]) / m;
    total += difference * difference;
  }
  return std::sqrt(total / (2.0 * terms));
}

TEST_F(SimulatorTest, FrequencyNoiseIsWhiteWithTheConfiguredDeviation) {
  constexpr double kBase = 1e7;
  constexpr double kSigma = 1.0;
  constexpr std::size_t kSamples = 100000;
  device.SeedNoise(12345);
  Send("\x31");
  Send(std::string(1, static_cast<char>(IntervalCommand(6))));
  Send("\x42");
  ASSERT_TRUE(device.ConfigChannel(1, kBase, kSigma));
  RunUntil('7');
  std::vector<double> y;
  y.reserve(kSamples);
  while (y.size() < kSamples) {
    for (const Record& record : Run(1000)) {
      // Values sit near 1e4 in this mode, so dividing by 1e4 and subtracting 1 gives the
      // fractional frequency.
      if (record.Kind() == 'M' && y.size() < kSamples) y.push_back(record.Value(0) / 1e4 - 1.0);
    }
  }
  for (const std::size_t m : {1, 10, 100}) {
    // White frequency noise falls as 1/sqrt(m): sigma/base is 1e-7 at m=1 and 1e-8 at m=100,
    // checked to within 5%.
    const double expected = kSigma / kBase / std::sqrt(static_cast<double>(m));
    EXPECT_NEAR(AllanDeviation(y, m) / expected, 1.0, 0.05) << "m=" << m;
  }
}

TEST_F(SimulatorTest, ConfigChannelRestartsOrRealignsThePhase) {
  Send("\x32");
  ASSERT_TRUE(device.ConfigChannel(1, 1e7, 5.0));
  ASSERT_TRUE(device.ConfigChannel(2, 1e7, 0.0));
  Measurements(3);
  // A new deviation alone puts the phase back on its noise-free course.
  ASSERT_TRUE(device.ConfigChannel(1, 1e7, 0.0));
  // A new base starts the phase again.
  ASSERT_TRUE(device.ConfigChannel(2, 2e7, 0.0));
  const Record next = Measurements(1)[0];
  // Channel 1 is back at the noise-free fourth value, 4 x 1e7. Channel 2's new base restarts it at
  // its first value, 2e7.
  EXPECT_EQ(next.Value(0), 4e7);
  EXPECT_EQ(next.Value(1), 2e7);
}

// ----- Commands and answers -----

TEST_F(SimulatorTest, RequestsAreAnsweredOnceWithTheNextMeasurement) {
  const std::string block3 = Pattern(3);
  // Block 3 is the 128 bytes at 0x7E000 + 3*128.
  Send(FRAMWrite(0x7E180, block3));
  Run(10);
  Send("\x01");
  Send("\x0F");
  Send("\x02");
  Send("\x03\x03"s);
  const std::vector<Record> records = Run(10);
  // The four requests sent together are each answered once, in this order, before the next
  // measurement; the following ten steps are plain.
  EXPECT_EQ(Shape(records), "TTTTTTTTTTVSCWM");
  EXPECT_EQ(records[10].Content, "VERSION Simulator: 5.0 240826");
  EXPECT_EQ(records[11].Content, "Measurement re-synchronized");
  EXPECT_EQ(records[12].Content.size(), 128u);
  EXPECT_EQ(records[13].Content, block3);
  EXPECT_EQ(Shape(Run(10)), "TTTTTTTTTTM");
}

TEST_F(SimulatorTest, FRAMWritesComeBackAsCalibrationAndWBRRecords) {
  const std::string calibration = Pattern(0);
  const std::string block2 = Pattern(2);
  const std::string block4 = Pattern(4);
  Send(FRAMWrite(0x7E200, block4));
  Send(FRAMWrite(0x7E100, block2));
  Send(FRAMWrite(0x7E000, calibration));
  // One WBR block per measurement, the lowest changed block first.
  std::vector<Record> records = Run(10);
  EXPECT_EQ(Shape(records), "TTTTTTTTTTCWM");
  EXPECT_EQ(records[10].Content, calibration);
  EXPECT_EQ(records[11].Content, block2);
  records = Run(10);
  EXPECT_EQ(Shape(records), "TTTTTTTTTTWM");
  EXPECT_EQ(records[10].Content, block4);
  // A write across two blocks reports both.
  Send(FRAMWrite(0x7E040, Pattern(5)));
  records = Run(20);
  EXPECT_EQ(Shape(records), "TTTTTTTTTTCWMTTTTTTTTTTM");
  EXPECT_EQ(records[10].Content.substr(64), Pattern(5).substr(0, 64));
  EXPECT_EQ(records[11].Content.substr(0, 64), Pattern(5).substr(64));
}

TEST_F(SimulatorTest, ChannelCountAndScramblerShowInTheNextMeasurement) {
  Send("\x38");
  Send("\x5E");
  Record value = Measurements(1)[0];
  EXPECT_EQ(value.Channels(), 8);
  // The eight-channel setting shows as code 0x0910; the later pair gives 16 channels and code
  // 0x0900.
  EXPECT_EQ(value.Code, 0x0910);
  EXPECT_EQ(device.QDMChannelCount(), 8);
  Send("\x3F\x10"s);
  Send("\x50");
  value = Measurements(1)[0];
  EXPECT_EQ(value.Channels(), 16);
  EXPECT_EQ(value.Code, 0x0900);
}

// A base of its own, so that the log exists before the device.
struct LogHolder {
  test::CapturingLogger log;
};

class SimulatorLogTest : protected LogHolder, public SimulatorTest {
 protected:
  SimulatorLogTest() : SimulatorTest(log.Id()) {}
};

struct Refusal {
  std::string Command;
  TQV_Result Code;
  std::string Message;
};

// Each refused command returns false, sets its code and message, and logs them; afterwards the
// stream and the channel count are as before.
TEST_F(SimulatorLogTest, RefusedCommandsChangeNothing) {
  const std::vector<Refusal> refusals = {
      {"\x46", QV_CmdIgnored, "Unsupported command mode raw data"},
      {"\x0A", QV_CmdIgnored, "Unsupported command 0A"},
      {"\x03", QV_CmdIgnored, "Unknown command 03"},
      {"\x3F\x05"s, QV_CmdIgnored, "Unknown command 3F05"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.Message);
    EXPECT_FALSE(device.DeviceWrite(refusal.Command));
    EXPECT_EQ(device.ErrorCode(), refusal.Code);
    EXPECT_EQ(device.ErrorMessage(), refusal.Message);
    EXPECT_TRUE(log.HasLine("TQV_SimulDevice.DeviceWrite: " + refusal.Message));
  }
  EXPECT_EQ(Shape(Run(20)), Repeat("TTTTTTTTTTM", 2));
  EXPECT_EQ(device.ChannelCount(), 4);
  // An accepted command logs both its name line and its bytes in braces.
  Send("\x42");
  EXPECT_TRUE(log.HasLine("TQV_SimulDevice.DeviceWrite 42"));
  EXPECT_TRUE(log.HasLine("{42}"));
}

TEST_F(SimulatorLogTest, ChannelOutsideTheCounterIsRefused) {
  // Only channels 1..24 are accepted; 0, 25 and -1 each get a refusal line.
  for (const int k : {0, 25, -1}) {
    EXPECT_FALSE(device.ConfigChannel(k, 1e6, 0.0));
    EXPECT_TRUE(log.HasLine("TQV_SimulDevice.ConfigChannel " + std::to_string(k) +
                            " refused: channels are 1..24"));
  }
  EXPECT_TRUE(device.ConfigChannel(24, 1e6, 0.5));
  EXPECT_TRUE(log.HasLine("TQV_SimulDevice.ConfigChannel 24, base=1000000, stdDev=0.5"));
}

TEST_F(SimulatorLogTest, ClosedDeviceRefusesCommandsAndReopensFromTheStart) {
  Run(15);
  EXPECT_TRUE(device.ClosePort());
  EXPECT_TRUE(log.HasLine("TQV_SimulDevice.ClosePort"));
  // A closed device advances no time and refuses writes with QV_DeviceNotConnected.
  EXPECT_EQ(device.Step(), 0u);
  EXPECT_FALSE(device.DeviceWrite("\x01"));
  EXPECT_EQ(device.ErrorCode(), QV_DeviceNotConnected);
  EXPECT_EQ(device.ErrorMessage(), "SimulDevice closed");
  // QuitError drops the error, but CheckDeviceClosed sets it again while the port stays closed.
  device.QuitError();
  device.CheckDeviceClosed();
  EXPECT_EQ(device.ErrorCode(), QV_DeviceNotConnected);
  EXPECT_FALSE(device.PortIsOpened());

  std::string error;
  EXPECT_TRUE(device.OpenPort(error));
  // A second OpenPort on an open device also succeeds.
  EXPECT_TRUE(device.OpenPort(error));
  const std::vector<Record> records = Run(10);
  ASSERT_EQ(Shape(records), "TTTTTTTTTTM");
  // Reopening restarts the stream: the first timestamp is 1 tenth and the first measurement is
  // back near the base.
  EXPECT_EQ(records[0].Tenths(), 1u);
  EXPECT_NEAR(records[10].Value(0), 1e7, 0.01);
}

TEST_F(SimulatorTest, FullBufferIsClearedSoThatTheReaderLearnsOfTheLoss) {
  Send("\x30");
  Send(std::string(1, static_cast<char>(IntervalCommand(0))));
  RunUntil('7');
  // 199 bytes per measurement: the 1 MiB buffer overflows after some 5300 ticks.
  for (int i = 0; i < 6000; ++i) device.Step();
  // Returns true once to report the clear, and the remaining bytes still parse into whole records.
  EXPECT_TRUE(device.ReceiveBufferCleared());
  const std::vector<Record> records = Drain();
  EXPECT_FALSE(records.empty());
}

// ----- Device identity and process-wide options -----

TEST(SimulatorIdentityTest, EachSimulatorTakesTheNextSerialNumber) {
  TQV_SimulDevice a(-1, 0, std::make_shared<TQV_Event>());
  TQV_SimulDevice b(-1, 0, std::make_shared<TQV_Event>());
  // Each construction takes the next serial number, whichever instance came before.
  EXPECT_EQ(b.GetSerialNumberValue(), a.GetSerialNumberValue() + 1);
  EXPECT_EQ(a.DevType(), QV_Simul);
  EXPECT_TRUE(a.DemoData());
  EXPECT_EQ(a.QDMChannelCount(), 4);
}

TEST_F(SimulatorTest, GTVOptionAddsGTVValuesAndChangesTheVersion) {
  const ScopedOption gtv(&TQV_SimulDevice::SetGTVOption);
  Send("\x32");
  Send("\x01");
  const std::vector<Record> records = Run(20);
  // With the option, a G record follows the timestamp at 5 tenths, midway between measurements,
  // and the version text names GTV.
  EXPECT_EQ(Shape(records), "TTTTTGTTTTTVMTTTTTGTTTTTM");
  EXPECT_EQ(records[4].Tenths(), 5u);
  EXPECT_EQ(records[11].Content, "VERSION Simulator GTV: 5.0 240826");
  ASSERT_EQ(records[5].Channels(), 2);
  // Two GTV values, each within 1e5 of 3.3e6.
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(records[5].Value(k), 3.3e6, 1e5);
}

TEST_F(SimulatorTest, DigitalInputOptionTogglesItsBitsWithEveryMeasurement) {
  Send(std::string(1, static_cast<char>(IntervalCommand(6))));
  RunUntil('7');
  // Turned on only after the interval change, so the D records come from measurements at the 100
  // ms interval.
  const ScopedOption inputs(&TQV_SimulDevice::SetDigitalInputOption);
  std::vector<std::string> bits;
  for (const Record& record : Run(5)) {
    if (record.Kind() == 'D') bits.push_back(record.Content);
  }
  EXPECT_EQ(bits, (std::vector<std::string>{" FFFFFFFE", " FFFFFFFB", " FFFFFFFA", " FFFFFFFF",
                                            " FFFFFFDE"}));
}

}  // namespace
}  // namespace zyn
