#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/core/QV_DeviceInfo.h"

namespace zyn {

class Clock;

// What the device information dialog needs to know of one session.
struct TDevicesInfoSessionFacts {
  // The session's place in the session list.
  int SessionIndex = 0;
  char Letter = 'A';
  std::string FriendlyName;
  std::string OpenString;
  // Only counter sessions are connected to a counter device.
  bool Counter = false;
  // The serial number of the session's device.
  std::uint32_t SerialNumber = TQV_DeviceInfo::kUnknownSerialNumber;
  // The session reaches its device over USB (an ESP peer keeps a second set of user texts).
  bool Usb = false;
};

// The device information dialog without its widgets: the texts of one device, the sessions
// connected to it, and the state of "Update" and "Reset Device".
class TDevicesInfoModel {
 public:
  static constexpr std::string_view kCaptionPrefix = "QV Device ";
  static constexpr std::string_view kRunningText = "Running...";
  // "Running..." gives up on an answer after this long.
  static constexpr std::int64_t kRunningTimeoutMs = 10000;

  // A row of "Sources connected to device" (columns "S", "Friendly Name", "Openstring").
  struct TSourceRow {
    std::string Letter;
    std::string FriendlyName;
    std::string OpenString;
  };

  // What the dialog does after a button's request went to the session.
  struct TButtonOutcome {
    bool Beep = false;
    bool Close = false;
  };

  explicit TDevicesInfoModel(const Clock& clock);

  // Fills the dialog for `info` and the sessions of its device; the first row is chosen.
  void UpdateInfo(const TQV_DeviceInfo& info, std::span<const TDevicesInfoSessionFacts> sessions);

  // "QV Device " + the serial number as 8 hexadecimal digits.
  std::string Caption() const;
  // Empty for an unknown peer, "QDM" for a first-generation peer, "QDM2" for an ESP peer.
  std::string_view ProcessorType() const;
  // The low 16 bits of the feature word as text in the form of the peer (empty when unknown).
  std::string HardwareFeatures() const;
  const std::string& IPAddress() const { return FInfo.FIPAddress; }

  const std::vector<TSourceRow>& SourceRows() const { return FRows; }
  // The chosen row, -1 when the list is empty.
  int SelectedRow() const { return FSelectedRow; }
  // False (and nothing changes) for a row outside the list.
  bool SelectRow(int row);
  // The session index of the chosen row, -1 without one: the session the buttons act through.
  int SelectedSessionIndex() const;

  // "User 1" .. "User 4": the second set for an ESP peer whose chosen session uses USB, else
  // the first; "" for a user outside 1..4.
  std::string UserText(int user) const;

  bool UpdateEnabled() const { return !FRows.empty() && !FRunning; }
  bool ResetEnabled() const { return !FRows.empty(); }
  // "Running..." is shown while an update request waits for its answer.
  bool Running() const { return FRunning; }

  // "Update" after the chosen session was asked for its connected users: a sent request shows
  // "Running..." and disables "Update"; a refused one beeps and changes nothing.
  TButtonOutcome UpdateRequested(bool requestSent);
  // The answer to the request: takes the user texts when `info` is this device's; false when
  // the answer was another device's and nothing changed.
  bool UpdateConnectedUsers(const TQV_DeviceInfo& info);
  // Called by the display cycle: ends "Running..." once the answer is overdue; true when it
  // ended now.
  bool CheckRunningTimeout();
  // "Reset Device" after the chosen session tried the reset: the dialog closes when it
  // succeeded and beeps and stays when it was refused.
  static TButtonOutcome ResetDone(bool succeeded);

 private:
  bool ChosenSessionUsesSecondUsers() const;

  const Clock& FClock;
  TQV_DeviceInfo FInfo;
  std::vector<TSourceRow> FRows;
  // Whether the session behind each row uses USB.
  std::vector<bool> FRowUsb;
  std::vector<int> FRowSessionIndexes;
  int FSelectedRow = -1;
  bool FRunning = false;
  std::int64_t FRunningSinceMs = 0;
};

}  // namespace zyn
