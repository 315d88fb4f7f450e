#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "source/QV_SourceTcpLink.h"
#include "source/QV_TcpReceiver.h"

namespace zyn {

// A source's receiver of another program's log lines: it subscribes to one log mode of a
// remote data server and keeps the lines in a ring until the source takes them. A full ring
// drops new lines and says so with the next line taken.
class TQV_TcpLogReceiver final : public TSourceTcpLogReceiver {
 public:
  static constexpr std::size_t kCapacity = 10000;

  explicit TQV_TcpLogReceiver(int logId, const Clock& clock = SystemClock());
  ~TQV_TcpLogReceiver() override;

  // `ipPort` is "address:port"; `mode` a log mode name ("FREQLOG").
  TQV_Result Open(const std::string& ipPort, const std::string& mode, bool withTimeStamp,
                  const std::string& formatStr, std::string& error) override;
  void Close() override;
  // The oldest line; QV_Err_ReceiveBufferOverflow with the first line after lines were dropped.
  // With none waiting, the receiver's pending error (then cleared), or QV_No_Err and nothing.
  TQV_Result GetLine(std::string& line) override;
  TQV_Result SendAppData(std::string& data) override;

  std::size_t WaitingLines() const;

 private:
  void Received(std::string_view line);

  const int FLogId;
  const Clock& FClock;
  std::unique_ptr<TQV_TcpReceiver> FReceiver;

  mutable std::mutex FLock;
  std::vector<std::string> FTcpLogList;
  std::size_t FRxTcpLogList = 0;
  std::size_t FTxTcpLogList = 0;
  std::size_t FCntTcpLogList = 0;
  bool FTcpLogListOverflow = false;
};

// The checks of a log receiver's address and format: empty, or the reason ("Invalid IP
// address=" + address, ...). `address` and `port` receive the parts.
std::string CheckTcpLogTarget(const std::string& ipPort, bool withTimeStamp,
                              const std::string& formatStr, std::string& address,
                              std::uint16_t& port);

}  // namespace zyn
