/*
 * Decides whether a source may send a connected-user request or a reset by running the device
 * facts through ordered refusal tables; an empty reason lets the request go. It also examines the
 * first reports after an open for a too-many-users answer. CheckTooManyUsers reads through the
 * caller's services until a report answers, a read fails or the budget from TooManyUsersBudgetMs
 * runs out, waiting in slices of at most 100 ms between reads.
 */
#include "source/QV_SourceOpenChecks.h"

#include <algorithm>

#include "base/BigEndian.h"
#include "base/Hex.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::string_view kTooManyUsersText = "too many users";
constexpr std::string_view kUnexpectedEndText = "unexpected end character received";
constexpr int kBlockingReads = 3;
constexpr std::int64_t kNonBlockingBudgetMs = 10000;
constexpr std::int64_t kWaitSliceMs = 100;

bool IsFPGAType(TQV_DeviceType type) {
  return type == QV_FPGAUSB || type == QV_FPGANet;
}

struct TRequestRefusal {
  bool (*Applies)(const TSourceRequestFacts&);
  std::string_view Reason;
};

// Rules are tried in order and the first whose test holds gives the reason: a Coldfire serial
// device with firmware 40 is refused as "CF firmware < 45", since that rule comes first.
constexpr TRequestRefusal kConnectedUserRefusals[] = {
    {[](const TSourceRequestFacts& f) { return f.DevType == QV_CAN_Menlo; }, "not supported CAN"},
    {[](const TSourceRequestFacts& f) { return f.DevType == QV_Simul; }, "not supported Simulator"},
    {[](const TSourceRequestFacts& f) { return IsFPGAType(f.DevType); }, "not supported FPGA"},
    {[](const TSourceRequestFacts& f) { return f.Peer == ptESP && f.Firmware <= 100; },
     "not supported ESP firmware <= 100"},
    {[](const TSourceRequestFacts& f) { return f.Peer == ptColdfire && f.Firmware < 45; },
     "not supported CF firmware < 45"},
    {[](const TSourceRequestFacts& f) { return f.Peer == ptColdfire && f.DevType == QV_Serial; },
     "not supported CF serial"},
};

// Unlike the connected-user table, resets have no firmware limits but refuse every peer other than
// ESP or Coldfire.
constexpr TRequestRefusal kResetRefusals[] = {
    {[](const TSourceRequestFacts& f) { return f.DevType == QV_CAN_Menlo; }, "not supported CAN"},
    {[](const TSourceRequestFacts& f) { return f.DevType == QV_Simul; }, "not supported Simulator"},
    {[](const TSourceRequestFacts& f) { return IsFPGAType(f.DevType); }, "not supported FPGA"},
    {[](const TSourceRequestFacts& f) { return f.Peer == ptColdfire && f.DevType == QV_Serial; },
     "not supported CF serial"},
    {[](const TSourceRequestFacts& f) { return f.Peer != ptESP && f.Peer != ptColdfire; },
     "not supported peer unknown"},
};

template <std::size_t N>
std::string_view RefusalReason(const TRequestRefusal (&rules)[N],
                               const TSourceRequestFacts& facts) {
  for (const TRequestRefusal& rule : rules) {
    if (rule.Applies(facts)) return rule.Reason;
  }
  return {};
}

std::string TooManyUsersText(std::uint16_t code, std::string_view content,
                             const TQV_BaseDevice& device) {
  // The message code leads as four hex digits; with no user id known the device's own trimmed text
  // follows, otherwise the clash is named by user id.
  std::string text = IntToHex(code, 4) + ": ";
  const std::uint8_t user = device.UserID();
  if (user == TQV_BaseDevice::kNoUserId) {
    text += TrimBlanksAndControls(content);
  } else {
    text += "UserID " + std::to_string(user) + " already in use";
  }
  const std::string connected = device.UserConnected();
  if (!connected.empty()) text += " " + connected;
  return text;
}

}  // namespace

std::string_view ConnectedUserRequestRefusal(const TSourceRequestFacts& facts) {
  return RefusalReason(kConnectedUserRefusals, facts);
}

std::string_view ResetRequestRefusal(const TSourceRequestFacts& facts) {
  return RefusalReason(kResetRefusals, facts);
}

std::int64_t TooManyUsersBudgetMs(const TQV_BaseDevice& device) {
  // Blocking reads get three read time-outs, e.g. 3 × 400 ms = 1200 ms; non-blocking reads get a
  // fixed 10 s.
  return device.BlockingIO() ? kBlockingReads * std::int64_t{device.ReadTimeoutMs()}
                             : kNonBlockingBudgetMs;
}

TTooManyUsersOutcome CheckTooManyUsers(const TTooManyUsersServices& services,
                                       TQV_BaseDevice& device, const Clock& clock,
                                       std::int64_t budgetMs) {
  // The deadline is fixed once, so time spent inside reads counts against the budget.
  const std::int64_t deadline = clock.MonotonicMs() + budgetMs;
  for (;;) {
    TFirstReport report = services.Read();
    if (!IsSuccess(report.Result)) {
      // A broken frame at the start of a stream is no answer; the next report is.
      if (report.Bytes.find(kUnexpectedEndText) == std::string::npos) {
        return {report.Result, std::move(report.Bytes), false};
      }
    } else if (report.Bytes.size() >= 2) {
      // Any report of two or more bytes without the phrase, in any letter case, means the device
      // accepted the connection.
      if (!ContainsNoCase(report.Bytes, kTooManyUsersText)) return {QV_No_Err, {}, true};
      // The first two bytes hold the code big-endian; the text after them goes into the message.
      const std::uint16_t code = ReadBigEndian16(report.Bytes);
      return {QV_TooManyUser,
              TooManyUsersText(code, std::string_view(report.Bytes).substr(2), device), false};
    }
    const std::int64_t left = deadline - clock.MonotonicMs();
    // Running out of time yields the default-constructed outcome.
    if (left <= 0) return {};
    services.Wait(std::min(left, kWaitSliceMs));
  }
}

}  // namespace zyn
