/*
 * Text helpers of the message list: each type's letter and column, the letter of a session index,
 * and the comparisons that tell whether an item matches another. ItemToString renders an item on
 * one line. Parts that equal those of the previous item are blanked with the same width.
 */
#include "alarms/MessageItem.h"

#include <array>
#include <string_view>

namespace zyn {

namespace {

// The FPGA data format error carries changing details in its text.
constexpr int kFpgaFormatErrorCode = 32756;
// Sessions 0..25 become 'A'..'Z'; higher indexes are written as numbers.
constexpr int kLetterCount = 26;

// Per message type: its column in the message list and its letter.
struct TTypeTexts {
  std::string_view Column;
  std::string_view Letter;
};
// The table is indexed by TMsgType's value, so its order must follow the enum's.
constexpr std::array<TTypeTexts, 3> kTypeTexts = {{{"ERR  ", "E"}, {"WARN ", "W"}, {"INFO ", "I"}}};

const TTypeTexts& TextsOf(TMsgType type) {
  return kTypeTexts[static_cast<std::size_t>(type)];
}

void AppendOrBlank(std::string& out, const std::string& part, bool blank) {
  if (blank) {
    // Blanks of the same length keep the columns that follow in place.
    out.append(part.size(), ' ');
  } else {
    out += part;
  }
}

}  // namespace

std::string_view MsgTypeLetter(TMsgType type) {
  return TextsOf(type).Letter;
}

std::string MessageSourceLetter(int sessionIndex) {
  // A negative index has no letter.
  if (sessionIndex < 0) return {};
  if (sessionIndex < kLetterCount) return std::string(1, static_cast<char>('A' + sessionIndex));
  return std::to_string(sessionIndex);
}

bool TMessageItem::IsSameCodes(const TMessageItem& other) const {
  return sIndex == other.sIndex && MsgType == other.MsgType && Code == other.Code &&
         SubCode == other.SubCode;
}

bool TMessageItem::IsSame(const TMessageItem& other) const {
  // For the FPGA format error, codes alone decide, because its text carries changing details.
  return IsSameCodes(other) && (Code == kFpgaFormatErrorCode || Text == other.Text);
}

std::string TMessageItem::ItemToString(const TMessageItem* last) const {
  const std::string date = FormatDateTime("yyyy-mm-dd", Time);
  const std::string time = FormatDateTime("hh:nn:ss", Time);
  // Without a previous item every part is printed. Date and time are compared by their formatted
  // text, so the same second counts as the same.
  const bool sameType = last != nullptr && last->MsgType == MsgType;
  const bool sameSource = last != nullptr && last->sIndex == sIndex;
  std::string out;
  AppendOrBlank(out, date, last != nullptr && FormatDateTime("yyyy-mm-dd", last->Time) == date);
  out += ' ';
  AppendOrBlank(out, time, last != nullptr && FormatDateTime("hh:nn:ss", last->Time) == time);
  out += ' ';
  out += sameType ? std::string_view("     ") : TextsOf(MsgType).Column;
  if (ViaThread) out += " via thread";
  out += ' ';
  // The logger source and a source equal to the previous one print a single blank instead of a
  // letter.
  out += (sIndex == kLoggerSource || sameSource) ? std::string(" ") : MessageSourceLetter(sIndex);
  out += ' ';
  out += Text;
  // A count of 3 appends " (3)"; a count of 1 appends nothing.
  if (Count > 1) out += " (" + std::to_string(Count) + ")";
  return out;
}

}  // namespace zyn
