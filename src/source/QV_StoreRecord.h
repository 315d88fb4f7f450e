#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/DateTime.h"

// The record of the measurement archive: start time and end time (64-bit floats counting days,
// UTC), the data length (32 bits) and the data, all numbers with the low byte first. Minute
// files and hour files are sequences of records; an archive transfer sends the same records as
// frames on a data connection.

namespace zyn {

inline constexpr std::size_t kStoreRecordHeadBytes = 20;

struct TStoreRecordHead {
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  std::uint32_t Length = 0;

  bool operator==(const TStoreRecordHead&) const = default;
};

// One record in memory: the reports of one minute, each as a length byte and its bytes.
struct TStoreDataRecord {
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;
  std::string Data;
};

void WriteStoreRecordHead(const TStoreRecordHead& head,
                          std::span<std::uint8_t, kStoreRecordHeadBytes> out);
void AppendStoreRecordHead(std::string& out, const TStoreRecordHead& head);
TStoreRecordHead ReadStoreRecordHead(std::span<const std::uint8_t, kStoreRecordHeadBytes> in);

// After the frames of one transfer the server sends a frame with zero times and no data, so
// that the client knows when everything the transfer sends has arrived.
constexpr bool IsTransferEndFrame(const TStoreRecordHead& head) {
  return head.StartTime == 0 && head.EndTime == 0 && head.Length == 0;
}

}  // namespace zyn
