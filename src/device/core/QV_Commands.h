#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "device/core/QV_Result.h"

namespace zyn {

// Parses one counter command for the devices the program emulates itself. The meaning is left in
// flags and values; reading a flag clears it. One thread uses an interpreter at a time.
class TQV_CommandInterpreter {
 public:
  explicit TQV_CommandInterpreter(int aLogId) : FLogId(aLogId) {}

  // True when the command is valid (possibly without effect); a refused command changes nothing
  // but `ErrorCode` (QV_CmdIgnored) and `ErrorMessage`.
  bool CheckCommand(std::span<const std::uint8_t> Cmd);
  // Each character is one command byte.
  bool CheckCommand(std::string_view Data);

  bool ChannelCountCmd() { return Take(FChannelCountCmd); }
  bool ClearBuffer() { return Take(FClearBuffer); }
  bool GetCalibCmd() { return Take(FGetCalibCmd); }
  bool GetWBRCmd() { return Take(FGetWBRCmd); }
  bool IntervalCmd() { return Take(FIntervalCmd); }
  bool ModeCmd() { return Take(FModeCmd); }
  bool ResetPhaseDiffCmd() { return Take(FResetPhaseDiffCmd); }
  bool ReSyncCmd() { return Take(FReSyncCmd); }
  bool ScramblerCmd() { return Take(FScramblerCmd); }
  bool SetDACCmd() { return Take(FSetDACCmd); }
  bool VersionCmd() { return Take(FVersionCmd); }
  bool WriteFRAMCmd() { return Take(FWriteFRAMCmd); }

  std::int32_t ChannelCount() const { return FChannelCount; }
  std::int32_t DAC() const { return FDAC; }
  TQV_Result ErrorCode() const { return FErrorCode; }
  const std::string& ErrorMessage() const { return FErrorMessage; }
  std::uint8_t WBRBlock() const { return FWBRBlock; }
  std::uint16_t FRAMAdr() const { return FFRAMAdr; }
  const std::string& FRAMContent() const { return FFRAMContent; }
  std::uint8_t Mode() const { return FMode; }
  void SetMode(std::uint8_t value) { FMode = value; }
  std::int32_t Interval() const { return FInterval; }
  std::uint8_t Rate() const { return FRate; }
  std::uint8_t Scrambler() const { return FScrambler; }

 private:
  static bool Take(bool& flag) {
    const bool value = flag;
    flag = false;
    return value;
  }

  bool CheckSingleByte(std::span<const std::uint8_t> Cmd);
  bool CheckMultiByte(std::span<const std::uint8_t> Cmd);
  bool CheckFRAMWrite(std::span<const std::uint8_t> Cmd);
  bool Refuse(std::string_view reason, std::span<const std::uint8_t> Cmd);

  const int FLogId;
  TQV_Result FErrorCode = QV_No_Err;
  std::string FErrorMessage;
  std::int32_t FChannelCount = 0;
  std::int32_t FDAC = 0;
  std::uint8_t FMode = 0;
  std::uint8_t FRate = 0;
  std::int32_t FInterval = 0;
  std::uint8_t FScrambler = 0;
  std::uint8_t FWBRBlock = 0;
  std::uint16_t FFRAMAdr = 0;
  std::string FFRAMContent;
  bool FChannelCountCmd = false;
  bool FClearBuffer = false;
  bool FGetCalibCmd = false;
  bool FGetWBRCmd = false;
  bool FIntervalCmd = false;
  bool FModeCmd = false;
  bool FResetPhaseDiffCmd = false;
  bool FReSyncCmd = false;
  bool FScramblerCmd = false;
  bool FSetDACCmd = false;
  bool FVersionCmd = false;
  bool FWriteFRAMCmd = false;
};

}  // namespace zyn
