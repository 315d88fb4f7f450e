#pragma once

#include <cstdint>
#include <string_view>

namespace zyn {

// Result of every device-layer operation. The ordinal values travel in records, logs and the
// Multi_ interface: never renumber.
enum TQV_Result : std::uint8_t {
  QV_No_Err = 0,
  QV_No_Err_ASCII = 1,
  QV_No_Err_Recovered = 2,
  QV_System_Err = 3,
  QV_Err_BadFormat = 4,
  QV_Err_BadFormatIgnore = 5,
  QV_Err_ReceiveBufferCleared = 6,
  QV_Err_ReceiveBufferOverflow = 7,
  QV_Err_DataTransferInterrupted = 8,
  QV_DLL_internalError = 9,
  QV_CmdIgnored = 10,
  QV_WriteError = 11,
  QV_DeviceNotConnected = 12,
  QV_DeviceNotFound = 13,
  QV_TooManyUser = 14,
  QV_HardwareFault = 15,
  QV_Err_Exception = 16,
  QV_Err_SourceNotFound = 17,
  QV_Err_DeviceResetted = 18,
  QV_CAN_Err = 19,
  QV_Err_EndOfFile = 20,
  QV_FTDI_ConfigError = 21,
  QV_FTDI_LoadError = 22,
  QV_FTDI_ReadError = 23,
  QV_FTDI_VCPError = 24,
  QV_Err_ServerDown = 25,
  QV_RpcCallFailed = 26,
  QV_RpcCallDenied = 27,
  QV_RpcResponseBadFormat = 28,
  QV_ServerNotConnected = 29,
  QV_NetworkNotConnected = 30,
  QV_SocketError = 31,
  QV_Err_CreateServerFailed = 32,
  QV_Err_StartServerFailed = 33,
  QV_Err_StopServerFailed = 34,
  QV_Err_ConnectFailed = 35,
  QV_Err_RequestTimeout = 36,
  QV_Err_RequestDenied = 37,
  QV_Err_RequestFailed = 38,
  QV_Err_ReceiveServerFailed = 39,
  QV_Err_RepeatRequest = 40,
  QV_Err_PingFailed = 41,
  QV_Err_Reconnected = 42,
  QV_Err_Disconnected = 43,
  QV_Err_AlreadyConnected = 44,
  QV_Err_NoWatch = 45,
  QV_Err_WatchErrorMsg = 46,
};

inline constexpr int kQV_ResultCount = 47;

// True for the three successes: no error, a text line instead of a binary report, recovered.
constexpr bool IsSuccess(TQV_Result result) {
  return result == QV_No_Err || result == QV_No_Err_ASCII || result == QV_No_Err_Recovered;
}

// The identifier of a result, looking at the low 7 bits only: "QV_No_Err" for 0 and 1, the
// table name for 2..46, "kein QV_Result" for 47..127.
std::string_view QV_ResultName(unsigned value);

// The small error number the Multi_ interface answers with; 0 for every result not mapped.
int QV_ResultToMultiError(unsigned value);

}  // namespace zyn
