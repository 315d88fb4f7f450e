#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/HidPort.h"

namespace zyn::test {

// The far end of a fake HID port: input reports the device reads, output reports it wrote.
class FakeHidLine {
 public:
  explicit FakeHidLine(THidReportSizes sizes = {65, 65, false}) : FSizes(sizes) {}

  // One input report, report-id byte first.
  void PushReport(std::string report);
  // The next read fails with this errno once the pushed reports are read.
  void FailNextRead(int error);
  std::vector<std::string> Writes() const;
  bool IsOpen() const;
  int OpenCount() const;

 private:
  friend class FakeHidPort;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  const THidReportSizes FSizes;
  std::deque<std::string> FReports;
  std::vector<std::string> FWrites;
  int FReadError = 0;
  bool FOpen = false;
  bool FWoken = false;
  int FOpenCount = 0;
};

class FakeHidPort final : public THidPort {
 public:
  explicit FakeHidPort(std::shared_ptr<FakeHidLine> line) : FLine(std::move(line)) {}
  static THidPortFactory Factory(std::shared_ptr<FakeHidLine> line);

  TPortIo Open(const std::string& path) override;
  bool IsOpen() const override;
  void Close() override;
  THidReportSizes ReportSizes() const override { return FLine->FSizes; }
  TPortIo ReadReport(std::span<std::uint8_t> out, std::uint32_t timeoutMs) override;
  TPortIo WriteReport(std::string_view report, std::uint32_t timeoutMs) override;
  void Wake() override;

 private:
  const std::shared_ptr<FakeHidLine> FLine;
};

}  // namespace zyn::test
