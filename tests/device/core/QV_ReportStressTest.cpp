#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/QV_Event.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_Report.h"
#include "support/FakeDevice.h"

namespace zyn {
namespace {

// A peer command whose bytes carry its sequence number: a lost, doubled or swapped command shows.
std::string NumberedCommand(std::uint32_t number) {
  return {'\x85', static_cast<char>(number >> 16), static_cast<char>(number >> 8),
          static_cast<char>(number)};
}

TEST(ReportStressTest, CommandsFromAnotherThreadAreAllSentInOrder) {
  constexpr std::uint32_t kCommands = 1'000'000;
  constexpr std::uint32_t kFrameEvery = 1000;
  constexpr std::uint32_t kQueuedRun = 50;
  const auto device = std::make_shared<test::FakeDevice>(-1, std::make_shared<TQV_Event>());
  TQV_ReportDevice extractor(device);
  std::string frame;
  QV_BuildFrame(std::string("\x70\x16\x00\x00\x00\x01", 6), TQV_FrameForm::UsbCdc, frame);

  std::atomic<bool> allSent{false};
  std::atomic<std::uint32_t> failures{0};
  std::jthread sender([&] {
    for (std::uint32_t i = 0; i < kCommands; ++i) {
      // An awaited answer now and then makes commands queue while others are being sent.
      if (i % kFrameEvery == 0) device->SetCmdResponse(crt_interval);
      if (i % kFrameEvery == kQueuedRun) device->SetCmdResponse(crt_none);
      if (extractor.SendCommand(NumberedCommand(i)) != QV_No_Err) ++failures;
      if (i % kFrameEvery == 0) device->PushReceived(frame);
    }
    device->SetCmdResponse(crt_none);
    allSent = true;
  });

  std::string data;
  std::uint32_t reports = 0;
  while (!allSent || extractor.GetPendingCmdsCount() > 0) {
    if (extractor.GetReport(data) == QV_No_Err && !data.empty()) ++reports;
    std::this_thread::yield();
  }
  sender.join();
  // Frames pushed last may still wait behind calls that sent commands.
  for (std::uint32_t call = 0; call < 4 * kCommands / kFrameEvery; ++call) {
    if (extractor.GetReport(data) == QV_No_Err && !data.empty()) ++reports;
  }

  EXPECT_EQ(failures, 0u);
  EXPECT_EQ(reports, kCommands / kFrameEvery);
  const std::vector<std::string> writes = device->Writes();
  ASSERT_EQ(writes.size(), kCommands);
  std::uint32_t misplaced = 0;
  for (std::uint32_t i = 0; i < kCommands; ++i) misplaced += writes[i] != NumberedCommand(i);
  EXPECT_EQ(misplaced, 0u);
}

}  // namespace
}  // namespace zyn
