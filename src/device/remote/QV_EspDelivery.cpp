/*
 * Hands whole ESP reports from a remote transport to its device. QV_EspRoute picks one destination
 * per report, using the report, the firmware, the option and the awaited hardware-feature state.
 * The flags shared with the transport are updated as answers arrive. Receive-buffer writes go
 * through QV_WriteReceived, which recovers from overflow, and every report is then passed to
 * QV_TrackEspAnswer.
 */
#include "device/remote/QV_EspDelivery.h"

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "device/core/QV_EspStream.h"

namespace zyn {

namespace {

using Report = TQV_TransmitReport;

constexpr std::size_t kPeerUsersTableBytes = 16;
constexpr std::uint8_t kMaxModuleUserId = 4;

void TakeUserId(TQV_BaseDevice& device, const Report& report, std::string_view logTag) {
  const std::uint8_t id = QV_EspUserId(report);
  // kNoUserId is skipped silently; ids above 4 are logged on the device's log and dropped.
  if (id == TQV_BaseDevice::kNoUserId) return;
  if (id > kMaxModuleUserId) {
    if (device.LogId() >= 0 && LoggerActive(device.LogId())) {
      LoggerLogIt(device.LogId(), std::string(logTag) + ": invalid userId=" + std::to_string(id));
    }
    return;
  }
  device.SetCFUserID(id);
}

}  // namespace

void QV_WriteReceived(TQV_BaseDevice& device, std::string_view bytes,
                      std::string_view overflowText) {
  // On overflow the buffer is cleared and the same bytes written again, so the newest data
  // survive.
  if (device.ReceiveBuffer().WriteAnsiString(bytes)) return;
  device.SetError(QV_Err_ReceiveBufferOverflow, overflowText);
  LoggerError(device.LogId(), overflowText);
  device.ReceiveBuffer().Clear();
  device.ReceiveBuffer().WriteAnsiString(bytes);
}

bool QV_DeliverEspReport(TQV_BaseDevice& device, const Report& report, TQV_EspDeliveryFlags& flags,
                         std::string& scratch, std::string_view logTag,
                         std::string_view overflowText) {
  TQV_EspRouteFacts facts;
  facts.HardFeatureRequested = flags.HardFeatureRequested;
  facts.Firmware = device.FirmwareVersionNumber();
  facts.ForwardsHardFeatures = device.Opt7019();
  bool delivered = false;
  switch (QV_EspRoute(report, facts)) {
    case TQV_EspRoute::Tools: {
      const std::string_view payload = QV_EspToolsPayload(report);
      device.ToolsBuffer().WriteAnsiString(payload);
      // A 16-byte tools answer, while the user table is awaited, is also repackaged once as a
      // connected-users message; only that counts as delivered.
      if (report.Type() == Report::kTypeToolsData && flags.ReadConnectedUsers &&
          payload.size() == kPeerUsersTableBytes) {
        flags.ReadConnectedUsers = false;
        Report::BuildMessage(Report::kCodeConnectedUsers, payload, scratch);
        QV_WriteReceived(device, scratch, overflowText);
        delivered = true;
      }
      break;
    }
    case TQV_EspRoute::HardFeatures:
      device.SetHardFeature32(QV_EspHardFeatureWord(QV_EspToolsPayload(report)));
      flags.HardFeatureRequested = false;
      break;
    case TQV_EspRoute::Debug:
      // Debug records go as a hex dump to log id + 2.
      if (device.LogId() >= 0 && LoggerActive(device.LogId() + 2)) {
        LoggerLogIt(device.LogId() + 2, HexDump(report.Bytes()));
      }
      break;
    case TQV_EspRoute::BufferCleared:
      device.ReceiveBuffer().Clear();
      flags.IgnoreData = false;
      break;
    case TQV_EspRoute::Forward:
      TakeUserId(device, report, logTag);
      // An awaited hardware-feature answer sets the features, and is forwarded as data only when
      // Opt7019 holds.
      if (QV_IsEspHardFeatureAnswer(report) && flags.HardFeatureRequested) {
        device.SetHardFeature32(QV_EspHardFeatureWord(report.Values()));
        flags.HardFeatureRequested = false;
        if (!device.Opt7019()) break;
      }
      // IgnoreData holds until a BufferCleared report arrives.
      if (!flags.IgnoreData) {
        QV_WriteReceived(device, report.Bytes(), overflowText);
        device.SaveBinaryData(report.Bytes());
        delivered = true;
      }
      break;
  }
  QV_TrackEspAnswer(device, device, report, logTag);
  return delivered;
}

}  // namespace zyn
