/*
 * Writes the right-aligned fixed-width fields of the log and TCP lines. Each appender writes its
 * value text at the end of `out` and then calls FinishField on that tail, which adds a leading
 * blank, pads on the left or cuts on the right to the field width. Fields written this way in a
 * row stay column-aligned whatever the length of their value text.
 */
#include "data/LogFields.h"

#include <algorithm>

#include "base/Hex.h"
#include "base/NumberFormat.h"

namespace zyn {

void FinishField(std::string& out, std::size_t start, int width) {
  // A negative width counts as 0.
  const auto fieldWidth = static_cast<std::size_t>(std::max(width, 0));
  // Guarantees at least one blank separator before the value. An empty text becomes a single blank
  // and then padding, so the field is all blanks.
  if (out.size() == start || out[start] != ' ') out.insert(start, 1, ' ');
  const std::size_t length = out.size() - start;
  if (length > fieldWidth) {
    out.resize(start + fieldWidth);
  } else if (length < fieldWidth) {
    // With width 15, "12.50" becomes " 12.50" (6 characters) and then gets 9 more blanks in front.
    out.insert(start, fieldWidth - length, ' ');
  }
}

void AppendField(std::string& out, std::string_view text, int width) {
  const std::size_t start = out.size();
  out.append(text);
  FinishField(out, start, width);
}

void AppendBlankField(std::string& out, int width) {
  out.append(static_cast<std::size_t>(std::max(width, 0)), ' ');
}

void AppendPhaseField(std::string& out, const Phase& value, int decimals, char separator) {
  const std::size_t start = out.size();
  AppendPhaseFixed(out, value, decimals, separator);
  FinishField(out, start, kPhaseFieldWidth);
}

void AppendFrequencyField(std::string& out, double hz, char separator) {
  const std::size_t start = out.size();
  AppendFixed(out, hz, kFrequencyFieldWidth, 11, separator);
  FinishField(out, start, kFrequencyFieldWidth);
}

void AppendResidualField(std::string& out, double ns, char separator) {
  const std::size_t start = out.size();
  AppendFixed(out, ns, kResidualFieldWidth, 5, separator);
  FinishField(out, start, kResidualFieldWidth);
}

void AppendRelativeText(std::string& out, double relative, char separator) {
  const std::size_t start = out.size();
  AppendExponent(out, relative, 7, separator);
  // Only a text starting with "-" is left as it is; every other text gets "+" in front.
  if (out[start] != '-') out.insert(start, 1, '+');
}

void AppendRelativeField(std::string& out, double relative, char separator) {
  const std::size_t start = out.size();
  AppendRelativeText(out, relative, separator);
  FinishField(out, start, kRelativeFieldWidth);
}

void AppendGTVField(std::string& out, double ns, char separator) {
  const std::size_t start = out.size();
  AppendFixed(out, ns, kGTVFieldWidth, 2, separator);
  FinishField(out, start, kGTVFieldWidth);
}

void AppendGTVAverageField(std::string& out, double ns, char separator) {
  const std::size_t start = out.size();
  AppendFixed(out, ns, kGTVAverageFieldWidth, 3, separator);
  FinishField(out, start, kGTVAverageFieldWidth);
}

void FillFDIDashes(std::string& fdiHex) {
  for (std::size_t i = 0; i < fdiHex.size(); ++i) {
    // With a block width of 9, the positions 0, 9, 18 and so on become blanks.
    fdiHex[i] = i % static_cast<std::size_t>(kFDIFieldWidth) == 0 ? ' ' : '-';
  }
}

void AppendHeartbeatText(std::string& out, std::int64_t deviceMs,
                         std::span<const std::uint32_t> words) {
  const std::size_t start = out.size();
  if (deviceMs != -1) AppendGroupedMilliseconds(out, deviceMs);
  const std::size_t length = out.size() - start;
  // Shorter texts are padded to 9 characters, but longer ones are not cut. For -1, nothing is
  // written, so the result is 9 blanks.
  if (length < kHeartbeatMsWidth) out.insert(start, kHeartbeatMsWidth - length, ' ');
  for (const std::uint32_t word : words) {
    out.push_back(';');
    AppendHex(out, word, 8);
  }
}

void AppendSyncTime(std::string& out, std::int64_t deviceMs, char separator) {
  // Integer division truncates toward zero: 3723456 gives 37234 tenths and "3723.4", and -1250
  // gives "-1.2". A value of -50 gives 0 tenths and "0.0", with no sign.
  const std::int64_t tenths = deviceMs / 100;
  const std::int64_t magnitude = tenths < 0 ? -tenths : tenths;
  if (tenths < 0) out.push_back('-');
  out += std::to_string(magnitude / 10);
  out.push_back(separator);
  out.push_back(static_cast<char>('0' + magnitude % 10));
}

}  // namespace zyn
