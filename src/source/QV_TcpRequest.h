#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/DateTime.h"

// The one-line requests of the local TCP data server and their answers, without sockets: what a
// request line asks for, the client modes a subscription selects, and every response text. The
// server and its client side (the receiver) share these.

namespace zyn {

// The identification of this program's data server in the authentication line that opens every
// data connection; the receiving side expects the same text.
inline constexpr std::string_view kTcpServerIdentification = "ZYN-TCPSRV-01";
inline constexpr std::string_view kTcpAuthPrefix = "AUTH=";

enum class TTcpRequestWord : std::uint8_t { Connect, Disconn, TryBaby, Archive, GetData, AppData };

// "CONNECT", "DISCONN", ...
std::string_view TcpRequestWordText(TTcpRequestWord word);

// A request line taken apart: the word, the client's data port and the data part.
struct TTcpRequest {
  TTcpRequestWord Word = TTcpRequestWord::Connect;
  // As the line gives it; "0.0.0.0" stands for the peer that sent the request.
  std::string Address;
  std::uint16_t Port = 0;
  // The text after the blank behind the port; may be empty.
  std::string Data;
};

// A request, or the response that refuses its line.
struct TTcpRequestParse {
  bool Valid = false;
  TTcpRequest Request;
  std::string Response;
};

// The 7-letter word, a blank, address ":" port, optionally a blank and the data part. Refusals
// in order: "ERR unknown request: " + line, "ERR bad format (IP:Port): " + the rest after the
// word, "ERR request not supported: " + word.
TTcpRequestParse ParseTcpRequest(std::string_view line);

// "CONNECT " + address [+ " " + data], the line a client sends.
std::string TcpRequestLine(TTcpRequestWord word, std::string_view dataAddress,
                           std::string_view data = {});

// ----- Client modes -----

inline constexpr std::uint8_t kTcpModeAllReports = 7;
// Log type n (0..7) is mode 16 + n.
inline constexpr std::uint8_t kTcpModeLogBase = 16;
inline constexpr std::uint8_t kTcpModeArchive = 255;
inline constexpr int kTcpLogTypeCount = 8;

// What a CONNECT's data part selects.
struct TTcpSubscription {
  std::uint8_t Mode = kTcpModeAllReports;
  bool WithTimeStamp = false;
  // The date-time format of the time stamps.
  std::string FormatStr;
  // The mode text as given ("MODE=FREQLOG"); empty for all reports.
  std::string ModeText;
};

struct TTcpSubscriptionParse {
  bool Valid = false;
  TTcpSubscription Subscription;
  std::string Response;
};

// An optional "MODE=" + log mode name, then optionally " UTC-Time=" + format. Refusal:
// "ERR bad format (MODE=): " + mode text.
TTcpSubscriptionParse ParseTcpSubscription(std::string_view data);

// "all Reports", "PHASELOG", ... "USERLOG2", "PHASE", "FREQ", "PHASEDIFF"; other modes as two
// hex digits.
std::string TcpClientModeName(std::uint8_t mode);

// The measurement mode of a report line by its first character: 1 phase, 2 frequency, 4 phase
// difference, 0 when the character names none.
std::uint8_t ReportMeasurementMode(std::string_view line);

// The archive start in request form, "YYYYMMDD_hhnnss".
std::string ArchiveStamp(TDateTime time);

// ----- Responses -----

inline constexpr std::string_view kTcpOk = "OK";
inline constexpr std::string_view kTcpErrUnknownRequest = "ERR unknown request: ";
inline constexpr std::string_view kTcpErrBadAddress = "ERR bad format (IP:Port): ";
inline constexpr std::string_view kTcpErrNotSupported = "ERR request not supported: ";
inline constexpr std::string_view kTcpErrBadMode = "ERR bad format (MODE=): ";
inline constexpr std::string_view kTcpErrModeNotAvailable = "ERR mode not available: ";
inline constexpr std::string_view kTcpErrConnectFailed = "ERR Connect to data server failed: ";
inline constexpr std::string_view kTcpErrDisconnectFailed =
    "ERR Disconnect from data server failed: ";
inline constexpr std::string_view kTcpNotRequestingPeer = "not the requesting peer";
inline constexpr std::string_view kTcpTooManyClients = "too many clients";
inline constexpr std::string_view kTcpUnknownClient = "Unknown client: ";
inline constexpr std::string_view kTcpErrAppDataUnknownClient = "ERR: Unknown client: ";
inline constexpr std::string_view kTcpErrTooManyStrings = "ERR: Too many strings";
inline constexpr std::string_view kTcpErrNoArchive = "ERR no archive";
inline constexpr std::string_view kTcpErrBadStartTime = "ERR bad format (StartTime): ";
inline constexpr std::string_view kTcpErrNoArchiveData = "ERR no archive data";
inline constexpr std::string_view kTcpErrGetDataUnknownClient = "ERR unknown client: ";
inline constexpr std::string_view kTcpErrSendingArchive = "ERR sending archive data failed: ";

}  // namespace zyn
