#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/NumberFormat.h"

// The rules of the clock warning dialog, without the dialog: what its cells show and how an
// edited form is checked and taken over.

namespace zyn {

class TClockAlarmDefs;

inline constexpr double kMinNominalFrequency = 4000.0;
inline constexpr double kMaxNominalFrequency = 131072000.0;

struct TClockAlarmRow {
  int Channel = 0;
  std::string ChannelName;  // the hint of the first column
  std::string NominalCell;
  std::string MarginCell;
  bool Alarm = false;
  bool RefAlarm = false;
};

struct TClockAlarmForm {
  std::string Title;
  std::vector<TClockAlarmRow> Rows;
  std::string RepeatText;
  std::string IdleText;
  bool LogAlarm = false;
};

// "10,000,000.00 Hz" in the window format.
std::string NominalCellText(double frequency, const TFormatSettings& format);
// "0.001 Hz": the margin in the general format.
std::string MarginCellText(double margin, const TFormatSettings& format);
// A cell as typed: "Hz" (any case) and the thousand separators are dropped; nothing when the
// rest is no finite number.
std::optional<double> ParseFrequencyCell(std::string_view cell, const TFormatSettings& format);
// A whole number of at least `minimum`; else "Invalid integer input " + text.
std::optional<int> ParseIntegerField(std::string_view text, int minimum, std::string& error);

// The form for channels 1..channelCount of the dialog's own set.
TClockAlarmForm ClockAlarmFormOf(const TClockAlarmDefs& defs, int channelCount,
                                 std::string_view letter, const TFormatSettings& format);
// The entry of a form that was refused, so that a dialog can put the focus on it.
enum class TClockAlarmField { None, Nominal, Margin, Repeat, Idle };

struct TClockAlarmRefusal {
  // Empty when the form was taken.
  std::string Error;
  // The index into the form's rows for a cell, -1 for a field below them.
  int Row = -1;
  TClockAlarmField Field = TClockAlarmField::None;
};

// Checks the whole form; when it is right it is written into `defs` and the error is empty,
// else it is the first error ("Frequency out of range (4kHz ... 130 MHz)", "Invalid floating
// point input " + cell, "Invalid integer input " + text) with its place, and `defs` is unchanged.
// A cell that still shows what the form showed keeps the stored value, which may have more
// digits.
TClockAlarmRefusal ApplyClockAlarmForm(const TClockAlarmForm& form, TClockAlarmDefs& defs,
                                       const TFormatSettings& format);

}  // namespace zyn
