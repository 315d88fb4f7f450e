#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/Clock.h"
#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_DeviceTypes.h"
#include "device/core/QV_Result.h"

// What a source checks before it lets a request or a fresh connection through: the devices
// that cannot serve the user-list and reset requests, and whether a counter took one more user.

namespace zyn {

// What the requests for the user list and for a device reset look at.
struct TSourceRequestFacts {
  TQV_DeviceType DevType = QV_Serial;
  TQV_PeerType Peer = ptUnknown;
  int Firmware = -1;
};

// Why the device cannot answer the request; empty when it can.
std::string_view ConnectedUserRequestRefusal(const TSourceRequestFacts& facts);
std::string_view ResetRequestRefusal(const TSourceRequestFacts& facts);

// One report read while a fresh connection is checked: its code and content as bytes, nothing
// when the device sent nothing yet, or a failed read's result with its text.
struct TFirstReport {
  TQV_Result Result = QV_No_Err;
  std::string Bytes;
};

struct TTooManyUsersServices {
  std::function<TFirstReport()> Read;
  // Waits at most `ms` for the device to receive something.
  std::function<void(std::int64_t ms)> Wait;
};

struct TTooManyUsersOutcome {
  // QV_TooManyUser, the result of a failed read, or QV_No_Err.
  TQV_Result Result = QV_No_Err;
  // The text for the user when the connection is refused.
  std::string Text;
  // A normal first report was read: the caller must keep it for the application.
  bool FirstReportRead = false;
};

// How long a fresh connection may take to send its first report: three reads for a device
// whose reads block, else ten seconds.
std::int64_t TooManyUsersBudgetMs(const TQV_BaseDevice& device);

// The first report of a fresh connection tells whether the counter accepted one more user.
// Reads until a report comes or the budget is spent; only this device's reports end the wait,
// so wake-ups caused by other sources cannot use the budget up early.
TTooManyUsersOutcome CheckTooManyUsers(const TTooManyUsersServices& services,
                                       TQV_BaseDevice& device, const Clock& clock,
                                       std::int64_t budgetMs);

}  // namespace zyn
