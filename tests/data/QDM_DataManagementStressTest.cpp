// The report thread feeds a counter and a GTV store at full speed while a window thread calls
// every getter family and a dialog thread sets calibrations and nominal frequencies. Every value
// read must be one that was written: a torn or racing read shows up as a value from nowhere,
// and ThreadSanitizer reports the race itself.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/Hex.h"
#include "base/NumberFormat.h"
#include "data/GTV_DataManagement.h"
#include "data/QDM_DataManagement.h"
#include "logging/LogTypes.h"
#include "support/FakeClockAlarmCheck.h"
#include "support/FakeSamplerSink.h"
#include "support/FakeTcpLogOutput.h"

namespace zyn {
namespace {

// The 6000 reports cycle through eight value steps, so the writer repeats only eight prebuilt
// lines of 24 channels each.
constexpr int kReports = 6000;
constexpr int kChannels = 24;
constexpr int kSteps = 8;

// Frequency of channel k in report n: its base plus one of eight steps.
double Frequency(int k, int n) {
  // For example, channel 3 in report 10 gets 10003 × 1000 + (10 % 8) × 0.125 = 10003000.25 Hz. The
  // line writes it in kHz with nine decimals.
  return (10000.0 + k) * 1000.0 + (n % kSteps) * 0.125;
}

// Inverts Frequency: a reading counts as written when it is 0 (no value yet) or lies a whole step
// from 0 to 7 above the channel's base.
bool IsWrittenFrequency(int k, double value) {
  if (value == 0.0) return true;
  const double step = (value - (10000.0 + k) * 1000.0) / 0.125;
  return step >= 0 && step < kSteps && step == std::floor(step);
}

// GTV value of channel k in report n, before calibration: k + a quarter step.
double Interval(int k, int n) {
  return k + (n % kSteps) * 0.25;
}

// The dialog thread flips the calibration between 0 and 0.5, so a reading may have either
// subtracted, except on channel 1, which is never calibrated. For example, channel 2 in report 3
// writes 2.75; with 0.5 in use it reads 2.25, and (2.25 + 0.5 - 2) / 0.25 = 3 is a whole step.
bool IsWrittenInterval(int k, double value) {
  if (value == 0.0 || value == TGTV_DataManagement::kInvalidGTVValue) return true;
  for (const double calibration : {0.0, 0.5}) {
    const double c = k == 1 ? 0.0 : calibration;
    const double step = (value + c - k) / 0.25;
    if (step >= 0 && step < kSteps && step == std::floor(step)) return true;
  }
  return false;
}

std::string FrequencyLine(int n) {
  std::string line = "2900";
  for (int k = 1; k <= kChannels; ++k) {
    line += ';' + FormatFixed(Frequency(k, n) / 1000.0, 26, 9);
  }
  return line;
}

// Each value fills 13 characters with two decimals, followed by a ';', which is the layout AddGTV
// takes.
std::string GTVLine(int n) {
  std::string line = "7900;";
  for (int k = 1; k <= kChannels; ++k) line += FormatFixed(Interval(k, n), 13, 2) + ";";
  return line;
}

TEST(QDM_DataManagementStressTest, ReadersAndSettersRaceTheReportThreadSafely) {
  auto counter = std::make_shared<TQDM_DataManagement>(-1, 0, false);
  auto gtv = std::make_shared<TGTV_DataManagement>(-1, 0, true);
  // Both stores share one sink and one TCP fake, so the log calls of both stores reach the same
  // objects from the writer thread.
  test::FakeSamplerSink sink(false);
  test::FakeTcpLogOutput tcp(false);
  test::FakeClockAlarmCheck alarm;
  for (const auto& store : {std::static_pointer_cast<TDataManagement>(counter),
                            std::static_pointer_cast<TDataManagement>(gtv)}) {
    store->SetSynchronizedNeeded(false);
    store->SetSamplerLogTypes(0xFFFFFFFF);
  }
  counter->SetSamplerSink(&sink);
  counter->SetTcpLogOutput(&tcp);
  counter->SetClockAlarmCheck(&alarm);
  counter->SetLocalServerRunning(true);
  counter->SetAddLogStrings(true);
  gtv->SetSamplerSink(&sink);
  gtv->SetTcpLogOutput(&tcp);
  gtv->SetLocalServerRunning(true);
  gtv->SetAddLogStrings(true);
  TChannelFactors factors{};
  factors[0] = 1.0;
  factors[1] = -1.0;
  counter->SetVirtualFactors(1, factors);
  gtv->SetVirtualFactors(1, factors);

  // The lines are built before the threads start, so the writer spends its time inside the stores.
  std::vector<std::string> frequencyLines, gtvLines;
  for (int n = 0; n < kSteps; ++n) {
    frequencyLines.push_back(FrequencyLine(n));
    gtvLines.push_back(GTVLine(n));
  }

  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::atomic<std::int64_t> reads{0};

  // Each report feeds the counter a line and a time stamp, and feeds the GTV store a line. Every
  // 500th report also adds zero sums to the counter's short averages and the GTV long averages.
  std::thread writer([&] {
    for (int n = 0; n < kReports; ++n) {
      counter->ExtractData(frequencyLines[static_cast<std::size_t>(n % kSteps)], n * 1000);
      counter->AddTimeStamp(n * 10);
      gtv->AddGTV(gtvLines[static_cast<std::size_t>(n % kSteps)]);
      if (n % 500 == 0) {
        const double sums[kChannels] = {};
        counter->AddShort(sums, 1);
        gtv->AddLong(sums, 1);
      }
    }
    done = true;
  });

  // Until the writer finishes, this thread alternates the GTV calibration between all 0 and all
  // 0.5. It also sets one channel's nominal frequency to its base or 1 Hz above, and cycles the
  // Allan decay through 0, 1 and 2.
  std::thread dialog([&] {
    int round = 0;
    while (!done) {
      TCalibrationData calibration{};
      calibration.fill(round % 2 ? 0.5 : 0.0);
      gtv->SetCalibrationData(calibration);
      counter->SetNomFreq(1 + round % kChannels,
                          (10000.0 + 1 + round % kChannels) * 1000.0 + (round % 2 ? 1.0 : 0.0));
      counter->SetAllanDecay(round % 3);
      ++round;
      std::this_thread::yield();
    }
  });

  std::thread window([&] {
    while (!done) {
      const int start = counter->GetNewX(64, hsNone);
      for (int k = 1; k <= kChannels; ++k) {
        // The start index is taken once per pass while the writer keeps adding. Every value read
        // from that range must still be one of the written ones.
        for (const double value : counter->GetFrequencyHistory(k, 64, start)) {
          if (!IsWrittenFrequency(k, value)) ++badReads;
        }
        for (const double value : gtv->GetGTVValues(k, gtv->GetNewX(64, hsNone), 64)) {
          if (!IsWrittenInterval(k, value)) ++badReads;
        }
        const std::string text = counter->GetTextModeString(tmFreqAbs, k);
        // An unparsable text turns into -1, which fails the check; an empty text is allowed.
        if (!text.empty() && !IsWrittenFrequency(k, ParseDouble(text).value_or(-1.0))) {
          ++badReads;
        }
      }
      // These results are not checked. The calls run each getter family beside the writer and the
      // dialog thread, so ThreadSanitizer can see any race.
      counter->GetFrequDiff(false, 1, 64, start);
      counter->GetFrequDiff(true, 1, 64, start);
      counter->GetFrequDiffRelative(false, 2, 64, start);
      counter->GetPhaDiffPs(false, 1, 64, start);
      counter->GetTheoPhaseDiffPs(false, 1, 64, start);
      counter->GetAvgShort(true, 1, 8, 0);
      counter->GetPhaseTrim(1, start, 64, 3);
      counter->GetLastFrequDiff(true);
      counter->GetLastPhaseTrim(5);
      counter->GetNewCountTimeStamp(start);
      counter->GetLastQDMTime();
      counter->GetTextModeVirtualString(tmFreqRel, 1);
      counter->GetTextModeCaption(tmPhase);
      counter->GetADEVCounts(amFreq);
      counter->GetAllanGraphicValues(amFreq, 1);
      counter->GetAllanTauCaption(amFreq, 8);
      counter->HasClockAlarm(1);
      counter->GetFDI(1);
      counter->HeartbeatString();
      counter->GetNomFreq(1);
      gtv->GetGTVDiff(true, 1, 0, 64);
      gtv->GetAvgLong(false, 1, 0, 8);
      gtv->GetLastGTVDiff(false);
      gtv->GetTextModeString(tmGTVDiff, 2);
      gtv->GetTextModeVirtualString(tmGTV, 1);
      // Every calibration value must be 0 or 0.5, taken from one of the two arrays the dialog
      // thread sets.
      for (const double value : gtv->GetCalibrationValues()) {
        if (value != 0.0 && value != 0.5) ++badReads;
      }
      gtv->GetCalibrateCalculated(2);
      ++reads;
    }
  });

  writer.join();
  dialog.join();
  window.join();
  EXPECT_EQ(badReads.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_GT(sink.CallCount(), 0u);
}

}  // namespace
}  // namespace zyn
