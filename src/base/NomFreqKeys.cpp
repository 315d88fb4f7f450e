/*
 * Stores the 24 nominal frequencies under six settings keys, four values per key. NomFreqKeyText
 * formats one key's four values as fixed-width fields, each followed by the separator, and
 * ParseNomFreqKeyText splits that text back into the same four array slots. ReadNomFreqKeys offers
 * each key's current text as the default before parsing it, so `values` should already hold the
 * defaults when it is called. SaveNomFreqKeys writes all six keys.
 */
#include "base/NomFreqKeys.h"

#include <cmath>

#include "base/NumberFormat.h"

namespace zyn {

namespace {

constexpr std::string_view kNomFreqSeparator = "; ";
constexpr int kNomFreqWidth = 22;
constexpr int kNomFreqDecimals = 11;

// The full key name: prefix "" and index 2 give "NomFreq9_12".
std::string KeyOf(std::string_view prefix, std::size_t keyIndex) {
  std::string key(prefix);
  key += kNomFreqKeys[keyIndex];
  return key;
}

}  // namespace

std::string NomFreqKeyText(const TNomFreqValues& values, std::size_t keyIndex,
                           char decimalSeparator) {
  std::string text;
  // Key k covers array slots 4k..4k+3, so k = 1 is slots 4..7, channels 5 to 8. The separator
  // follows every value, the last one included.
  for (std::size_t i = 0; i < kChannelsPerNomFreqKey; ++i) {
    AppendFixed(text, values[keyIndex * kChannelsPerNomFreqKey + i], kNomFreqWidth,
                kNomFreqDecimals, decimalSeparator);
    text += kNomFreqSeparator;
  }
  return text;
}

void ParseNomFreqKeyText(const TAppSettings& settings, std::string_view text, std::size_t keyIndex,
                         TNomFreqValues& values) {
  std::string_view rest = text;
  // Each pass cuts the text off at the next separator. Once none is left the rest becomes empty,
  // so any later values parse from empty text.
  for (std::size_t i = 0; i < kChannelsPerNomFreqKey; ++i) {
    const auto end = rest.find(kNomFreqSeparator);
    const auto value = settings.ParseStoredDouble(rest.substr(0, end));
    // Text that does not parse, or parses to NaN or infinity, is stored as 0.0.
    values[keyIndex * kChannelsPerNomFreqKey + i] = value && std::isfinite(*value) ? *value : 0.0;
    rest = end == std::string_view::npos ? std::string_view()
                                         : rest.substr(end + kNomFreqSeparator.size());
  }
}

void ReadNomFreqKeys(TAppSettings& settings, std::string_view prefix, char decimalSeparator,
                     TNomFreqValues& values) {
  for (std::size_t k = 0; k < kNomFreqKeys.size(); ++k) {
    const std::string text =
        settings.GetValue(KeyOf(prefix, k), NomFreqKeyText(values, k, decimalSeparator));
    ParseNomFreqKeyText(settings, text, k, values);
  }
}

void SaveNomFreqKeys(TAppSettings& settings, std::string_view prefix, char decimalSeparator,
                     const TNomFreqValues& values) {
  for (std::size_t k = 0; k < kNomFreqKeys.size(); ++k) {
    settings.SetValue(KeyOf(prefix, k), NomFreqKeyText(values, k, decimalSeparator));
  }
}

}  // namespace zyn
