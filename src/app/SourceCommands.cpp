/*
 * Holds the fixed table of per-source menu action templates and the arithmetic that turns a
 * template into a per-source action and back. A tag keeps the source index in its second byte and
 * the template's choice in its low byte. Group numbers and action names are built the same way, so
 * handlers can recover the source and the choice from any action. SourceCommandOf and PPICommandOf
 * build the bytes and display texts sent to a device for a template or for the PPI setting.
 */
#include "app/SourceCommands.h"

#include <algorithm>
#include <array>

namespace zyn {

namespace {

using T = TSourceActionTemplate;
// Templates with this command send nothing to the device.
constexpr int kNone = T::kNoCommand;

// Group 0 means no group, and SourceActionGroup keeps it 0. Groups 2 to 4 are exclusive groups,
// made distinct per source by the source index.
constexpr int kModeGroup = 2;
constexpr int kRateGroup = 3;
constexpr int kScramblerGroup = 4;
// A choice's command is its group base plus its tag, e.g. Rate5s with tag 11 sends 0x20 + 11.
constexpr int kModeCommand = 0x40;
constexpr int kRateCommand = 0x20;
constexpr int kScramblerCommand = 0x50;
// A tag keeps the source index above its low byte, and each half is masked to one byte when read.
constexpr int kTagBits = 8;
constexpr int kByteMask = 0xFF;

constexpr std::string_view kMode = "Mode ";
constexpr std::string_view kInterval = "Interval ";
constexpr std::string_view kScrambler = "Scrambler ";

// "Raw Data Average" sits in the mode group like every other mode: outside it, choosing it
// would leave the previous mode checked as well.
constexpr auto kTemplates = std::to_array<TSourceActionTemplate>({
    {"ActionClearTransmit", "Clear Buffer", 0, 0, false, 0x80, ""},
    {"ActionGetVersion", "Version", 1, 0, false, 0x01, ""},
    {"ActionReCenter", "Diff Reset", 2, 0, false, 0x0A, ""},
    {"ActionSyncEnable", "Sync Enable", 3, 0, false, 0x0F, ""},
    {"ActionViewDebug", "Show Heartbeats", 4, 0, false, kNone, ""},

    {"ModePhase", "Phase", 0, kModeGroup, true, kModeCommand + 0, kMode},
    {"ModePhaseAvg", "Phase Average", 1, kModeGroup, true, kModeCommand + 1, kMode},
    {"ModeFrequency", "Frequency", 2, kModeGroup, true, kModeCommand + 2, kMode},
    {"ModeFrequAvg", "Frequency Average", 3, kModeGroup, true, kModeCommand + 3, kMode},
    {"ModePhaseDiff", "Phase Difference", 4, kModeGroup, true, kModeCommand + 4, kMode},
    {"ModePhaseDiffAvg", "Phase Avg Difference", 5, kModeGroup, true, kModeCommand + 5, kMode},
    {"ModeRawData", "Raw Data", 6, kModeGroup, true, kModeCommand + 6, kMode},
    {"ModeRawDataAvg", "Raw Data Average", 7, kModeGroup, true, kModeCommand + 7, kMode},

    {"Rate1ms", "1ms", 0, kRateGroup, true, kRateCommand + 0, kInterval},
    {"Rate2ms", "2ms", 1, kRateGroup, true, kRateCommand + 1, kInterval},
    {"Rate5ms", "5ms", 2, kRateGroup, true, kRateCommand + 2, kInterval},
    {"Rate10ms", "10ms", 3, kRateGroup, true, kRateCommand + 3, kInterval},
    {"Rate20ms", "20ms", 4, kRateGroup, true, kRateCommand + 4, kInterval},
    {"Rate50ms", "50ms", 5, kRateGroup, true, kRateCommand + 5, kInterval},
    {"Rate100ms", "100ms", 6, kRateGroup, true, kRateCommand + 6, kInterval},
    {"Rate200ms", "200ms", 7, kRateGroup, true, kRateCommand + 7, kInterval},
    {"Rate500ms", "500ms", 8, kRateGroup, true, kRateCommand + 8, kInterval},
    {"Rate1s", "1s", 9, kRateGroup, true, kRateCommand + 9, kInterval},
    {"Rate2s", "2s", 10, kRateGroup, true, kRateCommand + 10, kInterval},
    {"Rate5s", "5s", 11, kRateGroup, true, kRateCommand + 11, kInterval},
    {"Rate10s", "10s", 12, kRateGroup, true, kRateCommand + 12, kInterval},
    {"Rate20s", "20s", 13, kRateGroup, true, kRateCommand + 13, kInterval},

    {"ScramblerOff", "Off", 0, kScramblerGroup, true, kScramblerCommand + 0, kScrambler},
    {"ScramblerAuto", "Auto", 14, kScramblerGroup, true, kScramblerCommand + 14, kScrambler},
    {"ScramblerTrim", "Trim", 15, kScramblerGroup, true, kScramblerCommand + 15, kScrambler},

    {"PPIactive", "Use PPI", 0, 0, true, kNone, ""},

    // The tags are the panel numbers of the info box.
    {"InfoShowScrambler", "Show in Info Box", 3, 0, true, kNone, ""},
    {"InfoShowLogging", "Show in Info Box", 4, 0, true, kNone, ""},
    {"InfoShowAllan", "Show in Info Box", 6, 0, true, kNone, ""},
    {"InfoShowPPI", "Show in Info Box", 7, 0, true, kNone, ""},

    {"SourceAllanConfig", "Configuration...", 0, 0, false, kNone, ""},
    {"SourceAllanRestart", "Restart Calculation", 1, 0, false, kNone, ""},
    {"SourceAllanClearPersist", "Clear Min-/Max Values", 2, 0, false, kNone, ""},

    // Its check mark shows whether the source's local server runs.
    {"LocalServer", "Run Local Server ...", 0, 0, true, kNone, ""},

    {"SourceChannel", "Channel Colors/Names...", 0, 0, false, kNone, ""},
    {"SourceClockAlarm", "Clock Warnings...", 0, 0, false, kNone, ""},
    {"SourceDigitalInputs", "Digital-Input Names...", 0, 0, false, kNone, ""},
    {"SourceNomFreq", "Nominal Frequencies...", 0, 0, false, kNone, ""},
    {"SourceWBRSettings", "QDM High Resolution Channels...", 0, 0, false, kNone, ""},
    {"SourceCalibrate", "GTV Calibration...", 0, 0, false, kNone, ""},
    {"SourceVirtualQDMChannels", "Virtual QDM Channels...", 0, 0, false, kNone, ""},
    {"SourceVirtualGTVChannels", "Virtual GTV Channels...", 0, 0, false, kNone, ""},
    {"SourceSensorAlarm", "Sensor Warnings...", 0, 0, false, kNone, ""},
    {"SourceConfig", "Config Device...", 0, 0, false, kNone, ""},

    {"SourceChange", "&Change Source...", 0, 0, false, kNone, ""},
    {"SourceReOpen", "Re-Open Source", 0, 0, false, kNone, ""},
    {"SourceRemove", "Remove Source", 0, 0, false, kNone, ""},

    {"DevicesInfo", "QV device", 0, 0, false, kNone, ""},
});

// Writes the low 8 bits first, then the next 8; higher bits are dropped. Example: 300 gives the
// bytes 44 and 1.
void AppendLowByteFirst(std::string& bytes, int value) {
  bytes.push_back(static_cast<char>(value & kByteMask));
  bytes.push_back(static_cast<char>((value >> kTagBits) & kByteMask));
}

// Accepts 0 up to, but not including, kPPIDefault, which is the value the unchecked command sends
// in both fields.
bool FitsPPIField(int value) {
  return value >= 0 && value < kPPIDefault;
}

}  // namespace

// The span views the static table, so it stays valid for the whole run of the program.
std::span<const TSourceActionTemplate> SourceActionTemplates() {
  return kTemplates;
}

// Searches by exact name, and the first match wins. A per-source name such as "Rate1s_2" has to be
// reduced with SourceActionTemplateName first, or nullptr comes back.
const TSourceActionTemplate* FindSourceActionTemplate(std::string_view name) {
  const auto* found = std::find_if(kTemplates.begin(), kTemplates.end(),
                                   [name](const T& entry) { return entry.Name == name; });
  return found == kTemplates.end() ? nullptr : found;
}

// Reverses SourceActionTag: SourceActionTag(9, 3) is 0x309, from which this returns 3 and
// ChoiceOfTag returns 9. Source indexes above 255 do not survive the round trip.
int SourceIndexOfTag(int tag) {
  return (tag >> kTagBits) & kByteMask;
}

int ChoiceOfTag(int tag) {
  return tag & kByteMask;
}

// Adding here gives the same result as or-ing only while templateTag is below 256; the largest tag
// in the table is 15.
int SourceActionTag(int templateTag, int sourceIndex) {
  return templateTag + (sourceIndex << kTagBits);
}

// Example: mode group 2 of source 1 becomes 258, which no other source's group can equal.
// Templates without a group stay 0 for every source.
int SourceActionGroup(int templateGroup, int sourceIndex) {
  return templateGroup > 0 ? (sourceIndex << kTagBits) + templateGroup : 0;
}

// Source 0 keeps the plain name, e.g. "Rate1s", while source 2 gets "Rate1s_2".
std::string SourceActionName(std::string_view templateName, int sourceIndex) {
  std::string name(templateName);
  if (sourceIndex != 0) name += "_" + std::to_string(sourceIndex);
  return name;
}

// Strips only a trailing "_" followed by digits. A name ending in "_", or in "_" followed by other
// characters, comes back whole, so underscores inside template names are kept. Example: "Rate1s_2"
// gives "Rate1s".
std::string_view SourceActionTemplateName(std::string_view actionName) {
  const std::size_t separator = actionName.rfind('_');
  if (separator == std::string_view::npos || separator + 1 == actionName.size()) return actionName;
  const std::string_view index = actionName.substr(separator + 1);
  const bool numbered =
      std::all_of(index.begin(), index.end(), [](char c) { return c >= '0' && c <= '9'; });
  return numbered ? actionName.substr(0, separator) : actionName;
}

// The command is the template's single Command byte, and the text joins TextPrefix and Caption,
// e.g. "Interval 1s" for Rate1s.
std::optional<TSourceCommand> SourceCommandOf(std::string_view templateName) {
  const T* entry = FindSourceActionTemplate(templateName);
  if (entry == nullptr || entry->Command == T::kNoCommand) return std::nullopt;
  std::string text(entry->TextPrefix);
  text += entry->Caption;
  return TSourceCommand{std::string(1, static_cast<char>(entry->Command)), std::move(text)};
}

std::optional<TPPICommand> PPICommandOf(bool checked, int intervalMs, int offset) {
  // The caption comes from the table, so a "PPIactive" entry must stay in kTemplates.
  const std::string caption(FindSourceActionTemplate("PPIactive")->Caption);
  TPPICommand result;
  std::string& bytes = result.Command.Cmd;
  bytes.push_back(static_cast<char>(kPPICommand));
  // Unchecked, both fields carry kPPIDefault whatever interval and offset are given, and no result
  // is refused.
  if (!checked) {
    AppendLowByteFirst(bytes, kPPIDefault);
    AppendLowByteFirst(bytes, kPPIDefault);
    result.Command.Text = caption + " default";
    return result;
  }
  // A negative offset is shifted by kPPINegativeOffsetBias before the range check, while the text
  // still shows the offset as given.
  const int sentOffset = offset < 0 ? offset + kPPINegativeOffsetBias : offset;
  if (!FitsPPIField(intervalMs) || !FitsPPIField(sentOffset)) return std::nullopt;
  AppendLowByteFirst(bytes, intervalMs);
  AppendLowByteFirst(bytes, sentOffset);
  result.Command.Text = caption + " Offset " + std::to_string(offset);
  // An offset at or above the interval is only flagged to the caller; the command is still built.
  result.OffsetNotBelowInterval = offset >= intervalMs;
  return result;
}

}  // namespace zyn
