#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "device/remote/QV_FPGA.h"

namespace zyn {

// A user of an FPGA board that prints the text line of every report to stdout.
class FpgaConsoleUser final : public TQV_FpgaUser {
 public:
  FpgaConsoleUser() : TQV_FpgaUser(-1) {}
  void Close() override {}
  bool SendReport(const TQV_FpgaReport& report) override;
};

// Opens board `name` ("" for the first 232H), sends `commands`, prints up to `count` lines
// (0: until stopped) and returns the exit status: 0, or 1 when the board cannot be opened.
int RunFpgaBoard(const std::string& name, const std::vector<std::string>& commands,
                 std::int64_t count, const std::atomic<bool>& stopRequested);

// One line per FTDI device: its name, then its description.
int ListFpgaDevices();

}  // namespace zyn
