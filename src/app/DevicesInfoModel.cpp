/*
 * Turns one device's info record and the current session facts into the device information
 * dialog's state. UpdateInfo keeps the counter sessions whose confirmed serial number matches the
 * device as rows, in three parallel lists, and chooses the first row. The chosen row picks the
 * session that the buttons act through and which set of user texts is shown. "Update" runs as a
 * cycle: UpdateRequested starts "Running...", and either UpdateConnectedUsers or
 * CheckRunningTimeout ends it.
 */
#include "app/DevicesInfoModel.h"

#include "base/Clock.h"
#include "base/Hex.h"

namespace zyn {

namespace {

constexpr std::uint32_t kLowFeatureMask = 0xFFFF;

// A session belongs to the device only when it is a counter session with a known serial number
// equal to the device's. An info record whose serial number is the unknown value therefore matches
// no session.
bool DevicesInfoSessionOnDevice(const TDevicesInfoSessionFacts& session,
                                std::uint32_t serialNumber) {
  return session.Counter && session.SerialNumber != TQV_DeviceInfo::kUnknownSerialNumber &&
         session.SerialNumber == serialNumber;
}

}  // namespace

TDevicesInfoModel::TDevicesInfoModel(const Clock& clock) : FClock(clock) {}

void TDevicesInfoModel::UpdateInfo(const TQV_DeviceInfo& info,
                                   std::span<const TDevicesInfoSessionFacts> sessions) {
  // The three row lists are cleared and refilled together, so index i means the same session in
  // each of them.
  FInfo = info;
  FRows.clear();
  FRowUsb.clear();
  FRowSessionIndexes.clear();
  for (const TDevicesInfoSessionFacts& session : sessions) {
    if (!DevicesInfoSessionOnDevice(session, info.FSerialNumber)) continue;
    FRows.push_back({.Letter = std::string(1, session.Letter),
                     .FriendlyName = session.FriendlyName,
                     .OpenString = session.OpenString});
    FRowUsb.push_back(session.Usb);
    FRowSessionIndexes.push_back(session.SessionIndex);
  }
  // Any earlier choice is dropped, and so is a pending "Running...": the dialog now describes the
  // new device.
  FSelectedRow = FRows.empty() ? -1 : 0;
  FRunning = false;
}

std::string TDevicesInfoModel::Caption() const {
  return std::string(kCaptionPrefix) + IntToHex(FInfo.FSerialNumber, 8);
}

std::string_view TDevicesInfoModel::ProcessorType() const {
  switch (FInfo.FPeerType) {
    // The texts are literals, so the returned views stay valid after the model changes.
    case ptColdfire:
      return "QDM";
    case ptESP:
      return "QDM2";
    default:
      return "";
  }
}

std::string TDevicesInfoModel::HardwareFeatures() const {
  // Both peer types get only the low 16 bits, even the ESP peer whose text function takes a 32-bit
  // word.
  const std::uint32_t low = FInfo.FHardFeature & kLowFeatureMask;
  switch (FInfo.FPeerType) {
    case ptColdfire:
      return HardFeatureText(static_cast<std::uint16_t>(low));
    case ptESP:
      return HardFeature32Text(low);
    default:
      return {};
  }
}

bool TDevicesInfoModel::SelectRow(int row) {
  // FSelectedRow is changed only here and in UpdateInfo, so it is either -1 or a valid index into
  // all three row lists.
  if (row < 0 || row >= static_cast<int>(FRows.size())) return false;
  FSelectedRow = row;
  return true;
}

int TDevicesInfoModel::SelectedSessionIndex() const {
  return FSelectedRow >= 0 ? FRowSessionIndexes[FSelectedRow] : -1;
}

bool TDevicesInfoModel::ChosenSessionUsesSecondUsers() const {
  // The second user set applies only to an ESP peer whose chosen row's session uses USB. With no
  // row chosen, the first set is used.
  return FInfo.FPeerType == ptESP && FSelectedRow >= 0 && FRowUsb[FSelectedRow];
}

std::string TDevicesInfoModel::UserText(int user) const {
  return ChosenSessionUsesSecondUsers() ? FInfo.GetConnectedUserU2(user)
                                        : FInfo.GetConnectedUser(user);
}

TDevicesInfoModel::TButtonOutcome TDevicesInfoModel::UpdateRequested(bool requestSent) {
  // A refused request leaves FRunning and its start time as they were.
  if (!requestSent) return {.Beep = true, .Close = false};
  FRunning = true;
  FRunningSinceMs = FClock.MonotonicMs();
  return {};
}

bool TDevicesInfoModel::UpdateConnectedUsers(const TQV_DeviceInfo& info) {
  // The serial number filters out answers that belong to another device. Only the user texts are
  // copied, and the IP address and feature word stay as UpdateInfo set them.
  if (info.FSerialNumber != FInfo.FSerialNumber) return false;
  for (int user = 1; user <= TQV_DeviceInfo::kUserCount; ++user) {
    FInfo.SetConnectedUser(user, info.GetConnectedUser(user));
    FInfo.SetConnectedUserU2(user, info.GetConnectedUserU2(user));
  }
  // This ends "Running..." whether or not a request was pending.
  FRunning = false;
  return true;
}

bool TDevicesInfoModel::CheckRunningTimeout() {
  // The timeout counts from UpdateRequested. Started at 5000 ms, it is still running at 14999 ms
  // (9999 < 10000) and ends at 15000 ms (10000 is not < 10000). It returns true only on the call
  // that ends it.
  if (!FRunning || FClock.MonotonicMs() - FRunningSinceMs < kRunningTimeoutMs) return false;
  FRunning = false;
  return true;
}

TDevicesInfoModel::TButtonOutcome TDevicesInfoModel::ResetDone(bool succeeded) {
  // Success closes the dialog without a beep, and a refusal beeps and keeps the dialog open.
  return succeeded ? TButtonOutcome{.Beep = false, .Close = true}
                   : TButtonOutcome{.Beep = true, .Close = false};
}

}  // namespace zyn
