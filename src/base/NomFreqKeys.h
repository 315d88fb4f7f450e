#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/App_Settings.h"

namespace zyn {

// The nominal frequencies of 24 channels are kept in six keys of four values each, written as
// fixed-width numbers each followed by "; ".
inline constexpr int kNomFreqChannelCount = 24;
inline constexpr int kChannelsPerNomFreqKey = 4;
inline constexpr std::array<std::string_view, kNomFreqChannelCount / kChannelsPerNomFreqKey>
    kNomFreqKeys = {"NomFreq1_4",   "NomFreq5_8",   "NomFreq9_12",
                    "NomFreq13_16", "NomFreq17_20", "NomFreq21_24"};

using TNomFreqValues = std::array<double, kNomFreqChannelCount>;

// The text of key `keyIndex` (0..5) for the 24 values.
std::string NomFreqKeyText(const TNomFreqValues& values, std::size_t keyIndex,
                           char decimalSeparator);
// Reads the four values of key `keyIndex` from `text` into `values`; a piece that is missing,
// empty or no finite number reads as 0.
void ParseNomFreqKeyText(const TAppSettings& settings, std::string_view text, std::size_t keyIndex,
                         TNomFreqValues& values);
// The six keys below `prefix`: missing keys are recorded with the current values.
void ReadNomFreqKeys(TAppSettings& settings, std::string_view prefix, char decimalSeparator,
                     TNomFreqValues& values);
void SaveNomFreqKeys(TAppSettings& settings, std::string_view prefix, char decimalSeparator,
                     const TNomFreqValues& values);

}  // namespace zyn
