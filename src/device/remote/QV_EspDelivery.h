#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "device/core/QV_BaseDevice.h"
#include "device/core/QV_TransmitReport.h"

namespace zyn {

// What a remote transport awaits or suppresses while it hands ESP reports to its device.
struct TQV_EspDeliveryFlags {
  std::atomic<bool> ReadConnectedUsers{false};
  std::atomic<bool> HardFeatureRequested{false};
  // Data are dropped until the module reports a cleared buffer.
  std::atomic<bool> IgnoreData{false};
};

// One whole ESP report into `device`: tools answers to the tools buffer (a 16-byte user table
// also as a 0x7030 report), hardware features, debug records to the third log, a cleared buffer,
// the user id, everything else into the receive buffer and the save file; then the awaited
// answer is tracked. `scratch` is reused; an overflow of the receive buffer clears it and says
// `overflowText`. True when data went into the receive buffer.
bool QV_DeliverEspReport(TQV_BaseDevice& device, const TQV_TransmitReport& report,
                         TQV_EspDeliveryFlags& flags, std::string& scratch, std::string_view logTag,
                         std::string_view overflowText);

// Writes into the receive buffer; on overflow the buffer is cleared, the write repeated, and
// the device's error says so with `overflowText`.
void QV_WriteReceived(TQV_BaseDevice& device, std::string_view bytes,
                      std::string_view overflowText);

}  // namespace zyn
