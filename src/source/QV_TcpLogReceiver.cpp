/*
 * Checks an "address:port" target, opens a TQV_TcpReceiver subscription, and buffers the lines it
 * delivers in a fixed ring of kCapacity strings until the source takes them one at a time.
 * Received runs on the receiver's data thread and GetLine on the caller's, so FLock guards the
 * ring's read index, write index, count and overflow flag. When the ring is empty, GetLine lets
 * the receiver run its supervision and returns any pending error once, clearing it afterwards.
 * SendAppData needs a successful Open; Close and the destructor drop the receiver.
 */
#include "source/QV_TcpLogReceiver.h"

#include <optional>

#include "base/DateTime.h"
#include "base/LogUnit.h"
#include "source/QV_ConnectionString.h"

namespace zyn {

namespace {

// The colon may not come before the eighth character: "1.2.3.4:" is the shortest address.
constexpr std::size_t kFirstColonIndex = 7;

}  // namespace

std::string CheckTcpLogTarget(const std::string& ipPort, bool withTimeStamp,
                              const std::string& formatStr, std::string& address,
                              std::uint16_t& port) {
  const std::size_t colon = ipPort.rfind(':');
  if (colon == std::string::npos || colon < kFirstColonIndex) {
    return "Invalid <IP>:<Port>=" + ipPort;
  }
  address = ipPort.substr(0, colon);
  if (!IsDottedIPv4(address)) return "Invalid IP address=" + address;
  const std::optional<std::uint16_t> number = ParsePortNumber(ipPort.substr(colon + 1));
  if (!number) return "Invalid port number=" + ipPort.substr(colon + 1);
  port = *number;
  // Formatting time zero is a probe of the format string: an empty result rejects it. It is
  // checked only when timestamps are wanted.
  if (withTimeStamp && FormatDateTime(formatStr, 0).empty()) {
    return "Invalid time format string=" + formatStr;
  }
  return {};
}

TQV_TcpLogReceiver::TQV_TcpLogReceiver(int logId, const Clock& clock)
    : FLogId(logId), FClock(clock), FTcpLogList(kCapacity) {}

TQV_TcpLogReceiver::~TQV_TcpLogReceiver() {
  Close();
}

TQV_Result TQV_TcpLogReceiver::Open(const std::string& ipPort, const std::string& mode,
                                    bool withTimeStamp, const std::string& formatStr,
                                    std::string& error) {
  // Any earlier subscription is dropped first, so a failed Open leaves no receiver behind.
  Close();
  std::string address;
  std::uint16_t port = 0;
  error = CheckTcpLogTarget(ipPort, withTimeStamp, formatStr, address, port);
  if (!error.empty()) return QV_Err_BadFormat;
  // The receiver stays local until OpenPort succeeds, so on failure it is destroyed here and
  // FReceiver remains null.
  auto receiver = std::make_unique<TQV_TcpReceiver>(
      FLogId, [this](std::string_view line) { Received(line); }, port, address, FClock);
  if (!receiver->OpenPort("MODE=" + mode, withTimeStamp, formatStr)) {
    error = receiver->ErrorMessage();
    return receiver->ErrorCode();
  }
  FReceiver = std::move(receiver);
  return QV_No_Err;
}

void TQV_TcpLogReceiver::Close() {
  if (!FReceiver) return;
  FReceiver->ClosePort();
  FReceiver.reset();
}

// The receiver's data thread; an empty value is its error signal, picked up by GetLine.
void TQV_TcpLogReceiver::Received(std::string_view line) {
  if (line.empty()) return;
  std::lock_guard lock(FLock);
  // With a full ring the new line is dropped. Only the first drop of a run is logged, and the flag
  // tells GetLine about the loss.
  if (FCntTcpLogList == kCapacity) {
    if (!FTcpLogListOverflow && LoggerActive(FLogId)) {
      LoggerError(FLogId, "TcpReceiver.Overflow ignore data");
    }
    FTcpLogListOverflow = true;
    return;
  }
  FTcpLogList[FTxTcpLogList].assign(line);
  FTxTcpLogList = (FTxTcpLogList + 1) % kCapacity;
  ++FCntTcpLogList;
}

TQV_Result TQV_TcpLogReceiver::GetLine(std::string& line) {
  {
    std::lock_guard lock(FLock);
    if (FCntTcpLogList > 0) {
      // swap hands over the stored string without copying it, and clear leaves the slot empty for
      // reuse.
      line.swap(FTcpLogList[FRxTcpLogList]);
      FTcpLogList[FRxTcpLogList].clear();
      FRxTcpLogList = (FRxTcpLogList + 1) % kCapacity;
      --FCntTcpLogList;
      // The overflow is reported with the first line taken after the drops. Resetting the flag
      // lets the next run of drops log again.
      if (!FTcpLogListOverflow) return QV_No_Err;
      FTcpLogListOverflow = false;
      return QV_Err_ReceiveBufferOverflow;
    }
  }
  line.clear();
  if (!FReceiver) return QV_No_Err;
  // Only with nothing waiting does the receiver run its supervision, which may start a recovery or
  // archive request and store an error.
  FReceiver->CheckDataTransferInterrupted();
  const TQV_Result error = FReceiver->ErrorCode();
  if (error == QV_No_Err) return QV_No_Err;
  line = FReceiver->ErrorMessage();
  FReceiver->QuitError();
  return error;
}

TQV_Result TQV_TcpLogReceiver::SendAppData(std::string& data) {
  if (!FReceiver) {
    data = "No TCP-Server connection";
    return QV_Err_ServerDown;
  }
  return FReceiver->SendAppData(data);
}

std::size_t TQV_TcpLogReceiver::WaitingLines() const {
  std::lock_guard lock(FLock);
  return FCntTcpLogList;
}

}  // namespace zyn
