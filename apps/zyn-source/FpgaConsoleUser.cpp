/*
 * Drives an FPGA board from the console. RunFpgaBoard fetches the board from the TQV_FPGA_List
 * instance and registers a FpgaConsoleUser on it. It writes the commands through that user, then
 * polls the user's reports and prints each through SendReport. It stops on a stop request, at the
 * line count, or when the board's thread has ended. ListFpgaDevices prints the FTDI enumeration.
 */
#include "FpgaConsoleUser.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "base/Hex.h"

namespace zyn {

namespace {

constexpr auto kIdlePause = std::chrono::milliseconds(1);

}  // namespace

bool FpgaConsoleUser::SendReport(const TQV_FpgaReport& report) {
  // printf returns the number of characters written, so any report that is printed, newline
  // included, gives true.
  return std::printf("%s\n", ProcessReport(report).c_str()) > 0;
}

int RunFpgaBoard(const std::string& name, const std::vector<std::string>& commands,
                 std::int64_t count, const std::atomic<bool>& stopRequested) {
  TQV_FPGA* board = TQV_FPGA_List::Instance().GetDevice(-1, name);
  FpgaConsoleUser user;
  // The error code is checked first, so AddUser is not called for a board that reports an error.
  if (board->ErrorCode() != QV_No_Err || !board->AddUser(&user)) {
    std::fprintf(stderr, "Cannot open FPGA board %s: %s\n", name.empty() ? "-" : name.c_str(),
                 board->ErrorMessage().c_str());
    return 1;
  }
  for (const std::string& command : commands) {
    // A refused command is reported on stderr, and the remaining commands are still sent.
    if (!user.DeviceWrite(command)) {
      std::fprintf(stderr, "Command %s refused: %s\n", HexDump(command).c_str(),
                   user.ErrorMessage().c_str());
    }
  }
  std::int64_t printed = 0;
  while (!stopRequested && (count == 0 || printed < count)) {
    const TQV_FpgaReport report = user.GetReport();
    // Len 0 means no report was waiting. Only then is the board's thread checked, so every report
    // still returned is printed before the end is noticed.
    if (report.Len != 0) {
      user.SendReport(report);
      ++printed;
      continue;
    }
    if (board->CheckThreadTerminated()) {
      if (board->ErrorCode() != QV_No_Err)
        std::fprintf(stderr, "%s\n", board->ErrorMessage().c_str());
      break;
    }
    std::this_thread::sleep_for(kIdlePause);
  }
  std::fflush(stdout);
  board->RemoveUser(&user);
  // Refused commands and a board thread that ended with an error still give 0; only a board that
  // cannot be opened gives 1.
  return 0;
}

int ListFpgaDevices() {
  for (const TDeviceInfoItem& item : TFTD2XXClass::Enumerate()) {
    std::printf("%s\t%s\n", item.DeviceName().c_str(), item.Description.c_str());
  }
  const std::string error = TFTD2XXClass::GetErrorString();
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  // The status is 0 even when an enumeration error was printed.
  return 0;
}

}  // namespace zyn
