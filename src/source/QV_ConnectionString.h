#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/DateTime.h"
#include "base/Text.h"
#include "device/core/QV_Result.h"

// The connection string grammar: one text names a source ("DemoData", a recorded file, a serial
// port with its baud rate, a network module, a TCP data server, its archive or a CAN adapter),
// followed by options. Splitting takes the options out; classifying decides the kind of source
// and reads the parts that kind needs.

namespace zyn {

inline constexpr std::uint8_t kQV_NoUserID = 255;
inline constexpr std::int32_t kQV_DefaultSerialBaud = 115200;

// A connection string with its options taken out.
struct TQV_ConnectionParts {
  // QV_Err_BadFormat when the only colon of the rest is its first character.
  TQV_Result Result = QV_No_Err;
  std::uint8_t UserID = kQV_NoUserID;  // 1..4, or 255 for none
  std::string Port;                    // before the last colon
  std::string Baud;                    // after the last colon
  bool IsQDM2 = false;                 // "QDM2:/"
  bool IsHost = false;                 // "HOST:/": the address part is a host name
  bool ReportStruct = false;           // " ReportStruct"
  bool LoopForEver = false;            // " LOOP_FOR_EVER": a recorded file restarts at its end
  bool WaitInterval = false;           // " WAIT_INTERVAL": a recorded file plays at its own pace
};

// Takes the options out in their fixed order and splits the rest at its last colon. A rest that
// names an existing file stays whole, colons and all. An invalid user id is logged to `logId`
// as `logTag` + ".SplitConnectionString: invalid UserID " + the digits given.
TQV_ConnectionParts SplitConnectionString(std::string_view s, int logId = -1,
                                          std::string_view logTag = {});

// The kinds of source, in the order in which they are tried.
enum class TQV_SourceKind : std::uint8_t {
  None,  // nothing matched: no such device or file
  CAN,
  TCP,
  Archive,
  DemoData,
  Network,
  LocalDevice,
  File,
};

// Answers whether a display name belongs to an enumerated serial port or USB counter.
using TQV_LocalDeviceTest = std::function<bool(const std::string& displayName)>;

struct TQV_CANAddress {
  int Address = 0;  // 0..15
  int Channel = 0;  // 0..3
  int Type = 0x20;  // 0x20 or 0x21
};

struct TQV_TcpAddress {
  std::string Address;  // dotted IPv4
  std::uint16_t Port = 0;
};

struct TQV_ArchiveTimes {
  TDateTime StartTime = 0;
  TDateTime EndTime = 0;  // 0: open end
};

struct TQV_NetworkAddress {
  std::string HostName;          // empty without "HOST:/"
  std::string Address;           // dotted IPv4; empty while the host name is not resolved
  std::uint16_t ServerPort = 0;  // 0: the device chooses
};

// The kind of source a connection string names and what that kind needs to open it. Only the
// members of `Kind` are filled in.
struct TQV_SourceTarget {
  TQV_SourceKind Kind = TQV_SourceKind::None;
  TQV_Result Result = QV_No_Err;  // QV_Err_BadFormat with `ErrorText` for a malformed kind
  // What is wrong ("Invalid CAN address: "); the connection string itself is named after it.
  std::string ErrorText;
  TQV_CANAddress CAN;
  TQV_TcpAddress Tcp;  // TCP and Archive
  TQV_ArchiveTimes Archive;
  TQV_NetworkAddress Network;
  std::string DeviceName;  // the local device's display name, or the file path
  std::int32_t BaudRate = kQV_DefaultSerialBaud;
};

// The first kind whose form the parts have; `isLocalDevice` may be empty (no local devices).
TQV_SourceKind ClassifySource(const TQV_ConnectionParts& parts,
                              const TQV_LocalDeviceTest& isLocalDevice = {});
// Classifies and reads the parts of that kind, with the kind's error text on a bad form.
TQV_SourceTarget ParseSourceTarget(const TQV_ConnectionParts& parts,
                                   const TQV_LocalDeviceTest& isLocalDevice = {});

// "MENLO" (any case), one hex digit, then optionally " CHANNEL" + 0..3 and " TYPE=0x" + 20 or
// 21, each at most once, in either order. Nothing else may follow.
std::optional<TQV_CANAddress> ParseCANAddress(std::string_view baud);
// A decimal number 0..65535.
std::optional<std::uint16_t> ParsePortNumber(std::string_view text);
// "YYYYMMDD_hhnnss", a real calendar date and time of day.
std::optional<TDateTime> ParseArchiveTime(std::string_view text);
// A positive decimal baud rate, else 115200.
std::int32_t ParseSerialBaud(std::string_view baud);

// True when `path` names a regular file (a recording). Device nodes are ports, never recordings.
bool IsExistingFile(const std::string& path);

}  // namespace zyn
