/*
 * Maps a result number to its identifier text and to the error number of the Multi_ interface.
 * Both lookups use only the low 7 bits of the value, so any higher bits are ignored.
 */
#include "device/core/QV_Result.h"

#include <array>
#include <utility>

namespace zyn {

namespace {

// Indexed by the TQV_Result ordinal. A std::array with fewer initialisers still compiles, so each
// name must be added in enum order.
constexpr std::array<std::string_view, kQV_ResultCount> kResultNames = {
    "QV_No_Err",
    "QV_No_Err_ASCII",
    "QV_No_Err_Recovered",
    "QV_System_Err",
    "QV_Err_BadFormat",
    "QV_Err_BadFormatIgnore",
    "QV_Err_ReceiveBufferCleared",
    "QV_Err_ReceiveBufferOverflow",
    "QV_Err_DataTransferInterrupted",
    "QV_DLL_internalError",
    "QV_CmdIgnored",
    "QV_WriteError",
    "QV_DeviceNotConnected",
    "QV_DeviceNotFound",
    "QV_TooManyUser",
    "QV_HardwareFault",
    "QV_Err_Exception",
    "QV_Err_SourceNotFound",
    "QV_Err_DeviceResetted",
    "QV_CAN_Err",
    "QV_Err_EndOfFile",
    "QV_FTDI_ConfigError",
    "QV_FTDI_LoadError",
    "QV_FTDI_ReadError",
    "QV_FTDI_VCPError",
    "QV_Err_ServerDown",
    "QV_RpcCallFailed",
    "QV_RpcCallDenied",
    "QV_RpcResponseBadFormat",
    "QV_ServerNotConnected",
    "QV_NetworkNotConnected",
    "QV_SocketError",
    "QV_Err_CreateServerFailed",
    "QV_Err_StartServerFailed",
    "QV_Err_StopServerFailed",
    "QV_Err_ConnectFailed",
    "QV_Err_RequestTimeout",
    "QV_Err_RequestDenied",
    "QV_Err_RequestFailed",
    "QV_Err_ReceiveServerFailed",
    "QV_Err_RepeatRequest",
    "QV_Err_PingFailed",
    "QV_Err_Reconnected",
    "QV_Err_Disconnected",
    "QV_Err_AlreadyConnected",
    "QV_Err_NoWatch",
    "QV_Err_WatchErrorMsg",
};

// Pairs are scanned in order and the first match wins. Several results share 7, and
// QV_No_Err_ASCII has no entry, so it maps to 0 even though its name is that of QV_No_Err.
constexpr std::pair<TQV_Result, int> kMultiErrors[] = {
    {QV_No_Err, 1},
    {QV_No_Err_Recovered, 14},
    {QV_Err_ReceiveBufferOverflow, 8},
    {QV_CmdIgnored, 11},
    {QV_WriteError, 3},
    {QV_DeviceNotConnected, 7},
    {QV_Err_EndOfFile, 7},
    {QV_Err_Disconnected, 7},
    {QV_HardwareFault, 9},
    {QV_Err_Exception, 15},
    {QV_Err_ServerDown, 4},
    {QV_Err_Reconnected, 13},
};

}  // namespace

std::string_view QV_ResultName(unsigned value) {
  // For example, 0x8C keeps 12 and names "QV_DeviceNotConnected".
  const unsigned low = value & 0x7F;
  if (low == QV_No_Err_ASCII) return kResultNames[QV_No_Err];
  if (low < kResultNames.size()) return kResultNames[low];
  return "kein QV_Result";
}

int QV_ResultToMultiError(unsigned value) {
  const unsigned low = value & 0x7F;
  for (const auto& [result, number] : kMultiErrors) {
    if (result == low) return number;
  }
  return 0;
}

}  // namespace zyn
