#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "alarms/MsgType.h"
#include "base/DateTime.h"

namespace zyn {

class TNotification;

// The source index of messages of the logging engine and the program itself.
inline constexpr int kLoggerSource = -2;
inline constexpr std::uint32_t kLoggerColor = 0x00FFFFFF;  // white

// "E", "W" or "I".
std::string_view MsgTypeLetter(TMsgType type);

// "A" for session 0, "B" for 1, ...; beyond "Z" the index itself; empty for a negative index.
std::string MessageSourceLetter(int sessionIndex);

// One message of the main window's message list.
struct TMessageItem {
  int sIndex = kLoggerSource;
  std::uint32_t sColor = kLoggerColor;
  std::string Text;
  TMsgType MsgType = TMsgType::mtError;
  int Code = 0;
  int SubCode = 0;
  TDateTime Time = 0.0;
  int Count = 1;
  // The pop-up created for this message; it may be gone.
  std::weak_ptr<TNotification> Link;
  bool ViaThread = false;
  // The message list numbers every item that enters it, a merged repetition anew; 0 = in no list.
  std::uint64_t Sequence = 0;

  // Same source, type, code and sub-code, and the same text except for FPGA format errors,
  // whose texts differ from one occurrence to the next.
  bool IsSame(const TMessageItem& other) const;
  bool IsSameCodes(const TMessageItem& other) const;
  // "YYYY-MM-DD hh:nn:ss TYPE  letter text (count)". With the previous line given, the parts
  // equal to it are blanked, so that a list reads as a table.
  std::string ItemToString(const TMessageItem* last = nullptr) const;
};

}  // namespace zyn
