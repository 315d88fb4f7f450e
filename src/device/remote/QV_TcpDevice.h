#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "base/DateTime.h"
#include "base/QV_Event.h"
#include "device/core/QV_BaseDevice.h"
#include "source/QV_TcpReceiver.h"

namespace zyn {

// The transport of "TCP:" and "ARCHIVE:" sources: it reads another program's local TCP data
// server through a receiver and feeds what arrives into its receive buffer. Live lines are
// framed as 0x01, their length in bytes as decimal digits, 0x02 and the line; archive data (a
// length byte and the report, per report) go in unchanged. Commands are never sent to a data
// server.
class TQV_TcpDevice final : public TQV_BaseDevice {
 public:
  // A live device; it takes the next process-wide serial number (1 for the first).
  TQV_TcpDevice(int aLogId, std::uint16_t serverPort, std::string serverAddress, bool aDoResetEvent,
                std::shared_ptr<TQV_Event> aReceiveEvent, int aMultiId,
                const Clock& clock = SystemClock());
  // An archive device for UTC times `startTime` up to `endTime` (0: up to now).
  static std::shared_ptr<TQV_TcpDevice> CreateArchive(int aLogId, TDateTime endTime,
                                                      TDateTime startTime, std::uint16_t serverPort,
                                                      std::string serverAddress, bool aDoResetEvent,
                                                      std::shared_ptr<TQV_Event> aReceiveEvent,
                                                      int aMultiId,
                                                      const Clock& clock = SystemClock());
  // Closes the receiver before anything it calls goes.
  ~TQV_TcpDevice() override;

  // Runs the receiver's supervision; when it gives up, the port closes with its error.
  void CheckDeviceClosed() override;
  bool ClosePort() override;
  bool OpenPort(std::string& ErrorMsg) override;
  // Refused: QV_CmdIgnored with "TcpDevice do not send cmd to TCP server: " + hex.
  bool DeviceWrite(std::string_view Data) override;
  std::string ToString() const override;
  void SetLowLevelLog(bool value) override;

  // Application data for the remote server; its reply replaces the text.
  TQV_Result SendAppData(std::string& text);
  std::uint16_t DataPort() const;
  std::string GetDataServerIPAndPort() const;
  bool IsArchive() const { return FIsArchive; }
  TDateTime StartTime() const { return FStartTime; }
  TDateTime EndTime() const { return FEndTime; }

 private:
  struct TArchiveRange {
    TDateTime StartTime = 0;
    TDateTime EndTime = 0;
  };

  TQV_TcpDevice(int aLogId, const TArchiveRange* archive, std::uint16_t serverPort,
                std::string serverAddress, bool aDoResetEvent,
                std::shared_ptr<TQV_Event> aReceiveEvent, int aMultiId, const Clock& clock);
  void ReceiverCallBack(std::string_view data);
  void LearnValueWidth(std::string_view data);
  void TakeReceiverError();
  void LogLine(std::string_view text, bool error) const;

  const bool FIsArchive;
  const TDateTime FStartTime;
  const TDateTime FEndTime;
  // The receiver's data thread only: the frame of the line being written, reused, and where the
  // archive stream stands while the width of its values is not known yet.
  std::string FFrame;
  bool FValueWidthKnown = false;
  std::uint8_t FReportLeft = 0;
  std::uint8_t FReportLength = 0;
  std::uint8_t FCodeBytes = 0;
  std::uint16_t FCode = 0;
  std::unique_ptr<TQV_TcpReceiver> FReceiver;
};

}  // namespace zyn
