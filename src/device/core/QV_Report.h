#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_CommonTypes.h"
#include "device/core/QV_DeviceInfo.h"
#include "device/core/QV_ESPExtraction.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_Result.h"
#include "device/core/QV_VersionText.h"

namespace zyn {

enum TReadModes : std::uint8_t { rxCommand, rxData };

// Turns the bytes a device receives into reports, one per call, and feeds the queued commands to
// the device between the reads. The reading routine follows the device type and the peer and
// changes when the stream turns out to be of another kind. One report thread calls GetReport or
// GetReportStruct; SendCommand may come from any thread. No exception leaves a public call:
// failures come back as results with their message as report text (an error record on the
// structured path).
class TQV_ReportDevice final : public TQV_CommandSender, private TQV_ESPExtractionHost {
 public:
  using TQV_GetReport = TQV_Result (TQV_ReportDevice::*)(std::string& Data);
  using TQV_ProcessCommand = TQV_Result (TQV_ReportDevice::*)(std::string& ErrorMsg);
  using TQV_GetReportStruct = TQV_ReportStruct (TQV_ReportDevice::*)();
  using TQV_ProcessCommandStruct = TQV_ReportStruct (TQV_ReportDevice::*)();

  // A serial frame holds at most this many bytes (length, report, checksum).
  static constexpr std::size_t kSerialMaxFrame = 260;
  // Silence on a serial link after which the partial frame is dropped and a resend is asked for.
  static constexpr std::int64_t kSerialSilenceMs = 1000;
  // A serial command whose echo differs this often is given up.
  static constexpr int kSerialEchoAttempts = 3;
  static constexpr std::uint8_t kSerialWakeUp = 0xBC;
  // Longest report a TCP record may announce.
  static constexpr std::size_t kTCPMaxReport = 0xFFFF;
  // Bytes searched per call for the next simulator record id.
  static constexpr std::size_t kDemoResyncWindow = 260;

  // The device and the clock must outlive the extractor.
  explicit TQV_ReportDevice(std::shared_ptr<TQV_BaseDevice> aDevice,
                            const Clock& clock = SystemClock());
  ~TQV_ReportDevice() override;
  TQV_ReportDevice(const TQV_ReportDevice&) = delete;
  TQV_ReportDevice& operator=(const TQV_ReportDevice&) = delete;

  // The next report: a binary report (code + content), a text line (QV_No_Err_ASCII), or empty
  // with QV_No_Err when there is none yet. On a failure `data` holds the message.
  TQV_Result GetReport(std::string& data);
  // The next report record; rt_None when there is none yet.
  TQV_ReportStruct GetReportStruct();

  // Sends the command now or queues it for the report thread; QV_No_Err unless an immediate
  // write failed (its message in `ErrorMsg`).
  TQV_Result SendCommand(std::string_view Value, std::string& ErrorMsg);
  TQV_Result SendCommand(std::string_view Value) override;

  // Queued commands here plus those the device queues itself.
  int GetPendingCmdsCount();
  // The stream was re-synchronised: the device time starts again from 0.
  void ReSync();
  // ESP peers "major.minor", others the firmware number.
  std::string GetFWVersionNumberString() const;
  // The version's hardware features name a GTV without the QDM part.
  bool GetIsGTVonly() const;
  // True once after a serial command made the counter clear its buffer.
  bool GetSerialBufferCleared();

  // Held-back records of the structured ESP path.
  bool SetSavedReport(const TQV_ReportStruct& report);
  // Restarts the FPGA continuity check of the ESP path (after a buffer clear).
  void ResetLastFPGA();

  // Log every extracted report.
  bool LogReport() const { return FLogReport; }
  void SetLogReport(bool value) { FLogReport = value; }

  TQV_VersionFacts VersionFacts() const;
  TReadModes RxMode() const;
  // Device time in ms, -1 until the first timestamp.
  std::int64_t GetDeviceMs() const { return FDeviceMs; }

  // Hooks into layers above; without them nothing happens. Set them before the first report call.
  void SetDeviceInfoHandler(std::function<void(const TQV_DeviceInfo&)> handler);
  void SetFileTimestampHandler(std::function<void()> handler);

 private:
  using Lock = std::lock_guard<std::mutex>;

  // ----- Routines -----
  TQV_Result USBGetReport(std::string& data);
  TQV_Result CANGetReport(std::string& data);
  TQV_Result SerialGetReport(std::string& data);
  TQV_Result TCPGetReport(std::string& data);
  TQV_Result TCPArchiveGetReport(std::string& data);
  TQV_Result FileGetBinReport(std::string& data);
  TQV_Result FileGetTextReport(std::string& data);
  TQV_Result DemoGetReport(std::string& data) override;
  TQV_Result ESPGetReport(std::string& data);
  TQV_ReportStruct ESPGetReportStruct();
  TQV_ReportStruct DemoGetReportStruct() override;
  TQV_ReportStruct UnknownGetReportStruct();

  TQV_Result BaseProcessCommand(std::string& ErrorMsg);
  TQV_Result CANProcessCommand(std::string& ErrorMsg);
  TQV_Result ProcessCommandSerial(std::string& ErrorMsg);
  TQV_Result FileProcessCommand(std::string& ErrorMsg);
  TQV_Result DemoProcessCommand(std::string& ErrorMsg);
  TQV_ReportStruct BaseProcessCommandStruct();
  TQV_ReportStruct DemoProcessCommandStruct();

  void WireRoutines();
  void SetProcessCommand(TQV_ProcessCommand routine);
  void SwitchGetReport(TQV_GetReport routine, std::string_view logText);
  void SwitchToESP();
  bool CommandTurn() const;

  // ----- ESP host -----
  bool VersionReceived() const override;
  void SetVersionReceived(bool value) override;
  bool RemoveQueuedVersionCommand() override;
  TQV_Result CheckDeviceError(std::string& text) override;
  std::int64_t DeviceMs() const override { return FDeviceMs; }
  void SetDeviceMs(std::int64_t ms) override { FDeviceMs = ms; }
  std::int64_t Device100ms() const override { return FDevice100ms; }
  void SetDevice100ms(std::int64_t tenths) override { FDevice100ms = tenths; }
  void StoreVersionFacts(const TQV_VersionFacts& facts) override;
  void RegisterDeviceInfo(const TQV_DeviceInfo& info) override;
  void FileTimestampReceived() override;

  // ----- Commands -----
  TQV_Result WriteCommandNow(std::string_view cmd, std::string& ErrorMsg);
  bool PopCommand(std::string& cmd);
  void PushCommandFront(std::string cmd);
  void EndCommandTurn();
  void SwitchToCommandsWhenQueued();
  bool HasQueuedCommands() const;
  bool CommandHeldBack(std::string_view routine);
  TQV_Result WriteFailure(std::string_view text, std::string& ErrorMsg);
  static bool IsVersionCommand(std::string_view cmd);

  // ----- Shared report handling -----
  bool TakeColdfireReport(std::string_view report, std::string_view routine);
  bool TakeCFVersionReport(std::string_view report, std::string_view routine);
  void ApplyCFVersionToDevice(const TQV_VersionFacts& facts);
  void UpdateDeviceTime(std::string_view report);
  void UpdateDeviceTimeFromLine(std::string_view line);
  void SetTimestamp(std::int64_t tenths);
  void AdvanceDeviceTime(std::uint16_t code);
  void LogExtractedReport(TQV_Result result, std::string_view data);

  // ----- USB -----
  bool SkipIgnoredTerminator();
  bool SkipToTerminator();
  TQV_Result DecodeUSBFrame(std::string& data);
  TQV_Result USBFormatError(const TQV_FrameDecode& decode, std::size_t frameBytes,
                            std::string& data);
  void ConsumeUSBTerminator();

  // ----- Serial -----
  TQV_Result SerialSilence(std::string& data);
  void AddSerialByte(std::uint8_t byte);
  TQV_Result SerialFrameEnd(std::uint8_t terminator, std::string& data, bool& done);
  bool SerialEmptyFrameEnd(std::uint8_t terminator);
  void AcknowledgeOrSendCommand(std::uint8_t terminator);
  void ResetSerialFrame();
  bool WriteSerialByte(std::uint8_t byte, std::string_view mark);
  TQV_Result EchoComplete(std::string& ErrorMsg);
  TQV_Result RestartSerialCommand(std::string_view why, std::string& ErrorMsg);
  TQV_Result SendNextCommandByte(std::string& ErrorMsg);
  TQV_Result SendPendingAcknowledge(std::string& ErrorMsg);

  // ----- TCP -----
  void ConfirmBytes(std::size_t count);
  bool SkipToRecordStart();
  TQV_Result TCPFormatError(std::string_view text, std::string& data);

  // ----- Recorded files -----
  bool LooksLikeESPRecording();
  bool TryRoutineTwice(TQV_GetReport routine, bool needData, std::string& data, TQV_Result& result);
  void RewindRecording();
  void ResetStreamState();

  // ----- Simulator -----
  bool DemoResync();
  bool PeekDemoRecord(std::uint16_t& code, std::string& record, bool& message, TQV_Result& result,
                      std::string& text);
  TQV_Result DemoMessageText(std::uint16_t code, std::string_view content, std::string& data);
  void DemoMessageStruct(std::uint16_t code, std::string_view content, TQV_ReportStruct& out);
  void DemoCalibrationStruct(std::string_view content, TQV_ReportStruct& out) const;
  void DemoVersion(std::string_view content);

  // ----- Logging -----
  bool LogOn() const;
  void Log(std::string_view text) const;
  void LogError(std::string_view text) const;
  // Handshake bytes and sent commands go to the main and the byte-stream log.
  void LogBytes(std::string_view text) const;
  TQV_Result ExceptionResult(std::string_view where, const std::exception* error,
                             std::string& text) const;
  TQV_ReportStruct ExceptionRecord(std::string_view where, const std::exception* error) const;
  TQV_Result SerialWriteFailure(std::string_view text, std::string& out) const;

  const std::shared_ptr<TQV_BaseDevice> FDevice;
  const Clock& FClock;
  const int FLogId;
  const std::string FDbgTag;
  std::atomic<bool> FLogReport{false};
  // The step running now, named in the log line of an exception.
  const char* FStep = "";

  TQV_GetReport FGetReport = nullptr;
  TQV_ProcessCommand FProcessCommand = nullptr;
  TQV_GetReportStruct FGetReportStruct = nullptr;
  TQV_ProcessCommandStruct FProcessCommandStruct = nullptr;

  // Commands arrive from other threads while the report thread reads: the queue, the mode and
  // the version flag are guarded together.
  mutable std::mutex FCmdLock;
  std::deque<std::string> FCmdList;
  TReadModes FRxMode = rxData;
  bool FVersionReceived = false;
  // Serial Coldfire links send commands only in place of an acknowledgement.
  bool FCommandsByHandshake = false;

  // Resynchronisation
  bool FmissingBF = false;
  bool FignoreNextBF = false;
  // Also set by a failed immediate write on the caller's thread.
  std::atomic<bool> FIgnoreNextFormatError{false};
  bool FMissingKennung = false;

  // Serial link
  std::string FReceivedString;  // the escaped frame bytes as received
  int FRecIndex = 0;            // frame bytes after unescaping
  std::uint8_t FCheckSum = 0;
  int FOffset = 0;
  std::uint8_t FLastChar = 32;
  std::uint8_t FLastEOL = 255;
  std::uint8_t FLastAckn = 254;
  std::string FCmdStringSerial;
  std::string FCMDEcho;
  int FCmdCharCount = 0;
  int FEchoMismatches = 0;
  std::int64_t FRxDTime = 0;
  std::atomic<bool> FSerialBufferCleared{false};

  // Version facts, read by other threads through VersionFacts().
  mutable std::mutex FFactsLock;
  TQV_VersionFacts FFacts;

  // Device time
  std::atomic<std::int64_t> FDeviceMs{-1};
  std::atomic<std::int64_t> FDevice100ms{0};
  int FDeviceMsCount = 0;

  std::unique_ptr<TQV_ESPExtraction> FESP;
  std::function<void(const TQV_DeviceInfo&)> FDeviceInfoHandler;
  std::function<void()> FFileTimestampHandler;

  // Reused between calls so that the steady path builds no new buffers.
  std::string FFrameBytes;
  TQV_FrameReportBuffer FFrameReport{};
  std::string FSkipped;
  std::string FDemoRecord;
};

}  // namespace zyn
