/*
 * Keeps per-device information addressed by 1-based user and channel numbers, plus a mutex-guarded
 * list of such records keyed by serial number. Out-of-range numbers are ignored by setters and
 * give an empty string or 0.0 from getters. AddInfo merges a record whose serial is already listed
 * into the existing entry, filling only that entry's empty fields, and otherwise appends it.
 * Lookups return copies made under the lock, so callers never hold references into the list. Each
 * access refreshes FIndex to the entry's current position.
 */
#include "device/core/QV_DeviceInfo.h"

#include <utility>

#include "base/NumberFormat.h"

namespace zyn {

namespace {

bool IsUser(int user) {
  return user >= 1 && user <= TQV_DeviceInfo::kUserCount;
}
bool IsChannel(int channel) {
  return channel >= 1 && channel <= TQV_DeviceInfo::kChannelCount;
}

}  // namespace

// Every user slot reads "unknown" until a setter replaces it.
TQV_DeviceInfo::TQV_DeviceInfo() {
  FConnectedUser.fill("unknown");
  FConnectedUserU2.fill("unknown");
}

std::string TQV_DeviceInfo::GetConnectedUser(int user) const {
  return IsUser(user) ? FConnectedUser[user - 1] : std::string();
}

void TQV_DeviceInfo::SetConnectedUser(int user, std::string text) {
  if (IsUser(user)) FConnectedUser[user - 1] = std::move(text);
}

std::string TQV_DeviceInfo::GetConnectedUserU2(int user) const {
  return IsUser(user) ? FConnectedUserU2[user - 1] : std::string();
}

void TQV_DeviceInfo::SetConnectedUserU2(int user, std::string text) {
  if (IsUser(user)) FConnectedUserU2[user - 1] = std::move(text);
}

double TQV_DeviceInfo::GetNominalFreq(int channel) const {
  return IsChannel(channel) ? FNominalFreq[channel - 1] : 0.0;
}

void TQV_DeviceInfo::SetNominalFreq(int channel, double frequency) {
  if (IsChannel(channel)) FNominalFreq[channel - 1] = frequency;
}

// Writes one value per channel, zeros included, each closed by ';'.
std::string TQV_DeviceInfo::GetNominalFreqString() const {
  std::string text;
  for (const double frequency : FNominalFreq) {
    AppendGeneral(text, frequency);
    text += ';';
  }
  return text;
}

// A field counts as empty when it is zero, an empty string or ptUnknown. Fields already set keep
// their values, and fields not named here are never taken from `other`.
void TQV_DeviceInfo::FillEmptyFieldsFrom(const TQV_DeviceInfo& other) {
  if (FHardFeature == 0) FHardFeature = other.FHardFeature;
  if (FIPAddress.empty()) FIPAddress = other.FIPAddress;
  for (int i = 0; i < kChannelCount; ++i) {
    if (FNominalFreq[i] == 0.0) FNominalFreq[i] = other.FNominalFreq[i];
  }
  if (FPeerType == ptUnknown) FPeerType = other.FPeerType;
}

int TQV_DeviceInfoList::AddInfo(std::unique_ptr<TQV_DeviceInfo> aDevInfo) {
  // A null pointer or unknown serial number returns -1 and the record is not stored. The passed
  // record is destroyed with the unique_ptr.
  if (!aDevInfo || aDevInfo->FSerialNumber == TQV_DeviceInfo::kUnknownSerialNumber) return -1;
  const std::lock_guard lock(FLock);
  const int existing = IndexOfLocked(aDevInfo->FSerialNumber);
  if (existing >= 0) {
    // Only the existing entry survives. The incoming record is merged in and then dropped, so the
    // index stays stable.
    FItems[existing]->FillEmptyFieldsFrom(*aDevInfo);
    FItems[existing]->FIndex = existing;
    return existing;
  }
  const int index = static_cast<int>(FItems.size());
  aDevInfo->FIndex = index;
  FItems.push_back(std::move(aDevInfo));
  return index;
}

std::optional<TQV_DeviceInfo> TQV_DeviceInfoList::GetInfo(std::uint32_t aSerialNumber) {
  const std::lock_guard lock(FLock);
  const int index = IndexOfLocked(aSerialNumber);
  if (index < 0) return std::nullopt;
  FItems[index]->FIndex = index;
  // The copy is made while the lock is held, so it cannot be torn by a concurrent ModifyInfo.
  return *FItems[index];
}

std::optional<TQV_DeviceInfo> TQV_DeviceInfoList::GetInfoAt(int index) const {
  const std::lock_guard lock(FLock);
  if (index < 0 || static_cast<std::size_t>(index) >= FItems.size()) return std::nullopt;
  return *FItems[static_cast<std::size_t>(index)];
}

bool TQV_DeviceInfoList::ModifyInfo(std::uint32_t aSerialNumber,
                                    const std::function<void(TQV_DeviceInfo&)>& change) {
  const std::lock_guard lock(FLock);
  const int index = IndexOfLocked(aSerialNumber);
  if (index < 0) return false;
  TQV_DeviceInfo& info = *FItems[index];
  // `change` runs with the lock held, after which the serial number and index are restored.
  change(info);
  // The list is keyed by serial number: an entry must stay findable where it is.
  info.FSerialNumber = aSerialNumber;
  info.FIndex = index;
  return true;
}

int TQV_DeviceInfoList::Count() const {
  const std::lock_guard lock(FLock);
  return static_cast<int>(FItems.size());
}

void TQV_DeviceInfoList::Clear() {
  const std::lock_guard lock(FLock);
  FItems.clear();
}

// Linear search for the first match; the caller must already hold FLock. AddInfo keeps serial
// numbers unique, so at most one entry matches.
int TQV_DeviceInfoList::IndexOfLocked(std::uint32_t aSerialNumber) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (FItems[i]->FSerialNumber == aSerialNumber) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zyn
