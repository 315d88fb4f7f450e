#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/core/QV_DeviceTypes.h"

namespace zyn {

// What is known about one physical device, kept by serial number.
class TQV_DeviceInfo {
 public:
  static constexpr std::uint32_t kUnknownSerialNumber = 0xFFFFFFFF;
  static constexpr int kUserCount = 4;
  static constexpr int kChannelCount = 24;

  TQV_DeviceInfo();

  // Users 1..4: outside, the getters answer "" and the setters ignore the write.
  std::string GetConnectedUser(int user) const;
  void SetConnectedUser(int user, std::string text);
  std::string GetConnectedUserU2(int user) const;
  void SetConnectedUserU2(int user, std::string text);

  // Channels 1..24: outside, the getter answers 0 and the setter ignores the write.
  double GetNominalFreq(int channel) const;
  void SetNominalFreq(int channel, double frequency);
  // The 24 frequencies in the general float format, each followed by ";".
  std::string GetNominalFreqString() const;

  // Fills the fields that are still empty here (hardware features 0, IP address "", nominal
  // frequency 0, peer unknown) from `other`; everything known already stays.
  void FillEmptyFieldsFrom(const TQV_DeviceInfo& other);

  std::uint32_t FHardFeature = 0;
  std::int32_t FIndex = -1;
  std::string FIPAddress;
  TQV_PeerType FPeerType = ptUnknown;
  std::uint32_t FSerialNumber = kUnknownSerialNumber;

 private:
  std::array<std::string, kUserCount> FConnectedUser;
  std::array<std::string, kUserCount> FConnectedUserU2;
  std::array<double, kChannelCount> FNominalFreq{};
};

// A copy of what an open device told about itself, handed to the application's dialogs.
struct TQV_DeviceFacts {
  TQV_DeviceType DevType = QV_Serial;
  TQV_PeerType PeerType = ptUnknown;
  // The number of the last version report, else the device's own; -1 when unknown.
  int FirmwareVersion = -1;
  int FirmwareVersionMajor = 0;
  int FirmwareVersionMinor = 0;
  // The text of the last version report.
  std::string DeviceVersion;
  std::uint32_t SerialNumber = TQV_DeviceInfo::kUnknownSerialNumber;
  std::uint16_t HardFeature = 0;
  std::uint32_t HardFeature32 = 0;
  // The hardware features as text, in the form of the peer kind.
  std::string HardFeatureText;
  // The user id the peer assigned, 255 for none.
  std::uint8_t UserID = 255;
  std::string UserConnected;
  TQV_DeviceStartState StartState = ds_unknown;
  std::string DevicePath;
  std::string IPAddress;
  std::string FPGAVersion;
  int QDMChannelCount = 0;
  bool IsFileDevice = false;
  bool ReferenceClockError = false;
  // The device's entry as the device information list would take it.
  TQV_DeviceInfo Info;
};

// The devices seen in this process, one entry per serial number. Sources of several threads
// use it: every call takes the list's lock, and readers get copies.
class TQV_DeviceInfoList {
 public:
  // Takes the info. Without a serial number: -1 (the info is dropped). With a serial number
  // already listed: that entry is completed from the info (which is then dropped) and its index
  // returned. Otherwise the info is appended, its FIndex set, and its index returned.
  int AddInfo(std::unique_ptr<TQV_DeviceInfo> aDevInfo);

  // A copy of the entry with that serial number (its FIndex refreshed), or nothing.
  std::optional<TQV_DeviceInfo> GetInfo(std::uint32_t aSerialNumber);
  // A copy of the entry at a list position, or nothing.
  std::optional<TQV_DeviceInfo> GetInfoAt(int index) const;

  // Applies `change` to the entry with that serial number under the list's lock; false when
  // there is none. `change` must not call back into the list. The serial number and the
  // index are kept whatever `change` does.
  bool ModifyInfo(std::uint32_t aSerialNumber, const std::function<void(TQV_DeviceInfo&)>& change);

  int Count() const;
  void Clear();

 private:
  int IndexOfLocked(std::uint32_t aSerialNumber) const;

  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TQV_DeviceInfo>> FItems;
};

}  // namespace zyn
