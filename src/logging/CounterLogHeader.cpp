/*
 * Builds the text header of a counter log file: general lines (file name, reset message, time
 * source and zone), then eight description lines per part, then a caption line and a channel line
 * whose columns line up with the data columns. Widths are counted in UTF-8 characters, not bytes,
 * so TCountedLine keeps its text and character count together. ForEachColumn drives
 * THeaderColumns, which fills the caption and channel lines in step. ChannelLabel shortens a
 * channel label in stages until it fits its column.
 */
#include "logging/CounterLogHeader.h"

#include "base/NumberFormat.h"

namespace zyn {

namespace {

// These texts are ASCII, so their byte size equals their character count; SyncColumn relies on
// this when it gives the caption line the same number of blanks.
constexpr std::string_view kSyncColumn = " S";
constexpr std::string_view kSyncTimeColumn = "    Sync Time";
constexpr std::string_view kADEVChannelGap = "  ";
constexpr std::string_view kADEVCaptionGap = "   ";

// Characters of UTF-8 text: every byte that does not continue a character starts one.
std::size_t Utf8Length(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// The first `characters` characters, never a part of one.
std::string_view Utf8Prefix(std::string_view text, std::size_t characters) {
  // Returns at the lead byte of the character after the last one kept, so a kept character never
  // loses its continuation bytes: "aéb" with 2 gives "aé", three bytes.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == characters) return text.substr(0, i);
    ++seen;
  }
  return text;
}

// Builds a line and counts its characters.
class TCountedLine {
 public:
  void Append(std::string_view text) {
    FText += text;
    FCharacters += Utf8Length(text);
  }
  void AppendBlanks(std::size_t count) {
    FText.append(count, ' ');
    FCharacters += count;
  }
  void PadTo(std::size_t characters) {
    if (FCharacters < characters) AppendBlanks(characters - FCharacters);
  }
  // Cut to the width when longer, blanks in front when shorter.
  void AppendRightAligned(std::string_view text, int width) {
    // The cut text has at most `size` characters, so the blank count stays at or above zero:
    // "Freq" at width 8 gets 4 blanks, and "Frequency" at width 6 becomes "Freque".
    const auto size = static_cast<std::size_t>(width);
    const std::string_view cut = Utf8Prefix(text, size);
    AppendBlanks(size - Utf8Length(cut));
    Append(cut);
  }
  std::size_t Characters() const { return FCharacters; }
  std::string& Text() { return FText; }

 private:
  std::string FText;
  std::size_t FCharacters = 0;
};

// Caption and channel line of one part; the caption stands right-aligned over the first column
// of its type.
class THeaderColumns {
 public:
  THeaderColumns(TCountedLine& captions, TCountedLine& channels, const TPartLayout& layout,
                 const TSamplerSessionInfo& session, bool syncTime)
      : FCaptions(captions),
        FChannels(channels),
        FLayout(layout),
        FSession(session),
        FSyncTime(syncTime) {}

  void SyncColumn() {
    const std::string_view text = FSyncTime ? kSyncTimeColumn : kSyncColumn;
    FChannels.Append(text);
    FCaptions.AppendBlanks(text.size());
  }
  void FDIColumn(int card) {
    const std::string label = "  FDI" + std::to_string(card);
    FChannels.Append(label);
    // The channel label is padded to the fixed FDI width, and the caption line gets that whole
    // width in blanks because FDI columns have no caption.
    FChannels.AppendBlanks(kFDIColumnWidth - label.size());
    FCaptions.AppendBlanks(kFDIColumnWidth);
  }
  void ColumnlessType() {
    FChannels.Append(kADEVChannelGap);
    // The two lines get gaps of different widths here; TypeEnd pads the caption line back to the
    // channel line afterwards.
    FCaptions.Append(kADEVCaptionGap);
  }
  void Channel(const TColumnType& column, int channel) {
    // Only the first channel of a type carries the caption; TypeEnd clears the flag for the next
    // type.
    if (!FCaptionDone) {
      FCaptions.AppendRightAligned(column.Caption, column.Width);
      FCaptionDone = true;
    }
    FChannels.AppendRightAligned(ChannelLabel(column.Type, channel, column.Width, FSession,
                                              ChannelKindOf(column.Kind, FLayout)),
                                 column.Width);
  }
  void TypeEnd(const TColumnType&) {
    // Bringing captions up to the channel line's length makes the next type's caption start above
    // its own first column; a caption line that is already longer is left as it is.
    FCaptions.PadTo(FChannels.Characters());
    FCaptionDone = false;
  }

 private:
  TCountedLine& FCaptions;
  TCountedLine& FChannels;
  const TPartLayout& FLayout;
  const TSamplerSessionInfo& FSession;
  bool FSyncTime;
  bool FCaptionDone = false;
};

void AddPartLines(std::vector<std::string>& lines, const THeaderPart& header,
                  const TLogOptions& options) {
  const TSimpleLogDefinition& part = *header.Part;
  const TSamplerSessionInfo* session = header.Session;
  std::string source = "#Source:    [";
  source += SessionLetter(part.FSource);
  const std::string friendly = session == nullptr ? std::string() : session->FriendlyName();
  if (!friendly.empty()) source += ": " + friendly;
  source += "]";
  lines.push_back(std::move(source));
  lines.push_back("#Device:    " +
                  (session == nullptr ? std::string() : session->ConnectionString()));
  if (session == nullptr) {
    // A part without a session still fills eight lines, so every part's block has the same height.
    lines.insert(lines.end(), 6, "#");
    return;
  }
  if (session->IsGTVSession()) {
    lines.emplace_back("#Mode:      GTV");
    lines.insert(lines.end(), 2, "#");
    // The calibration values are written only when the part logs a GTV type; otherwise a "#" keeps
    // the line count.
    if ((part.FTypes & kGTVLogTypes) != 0) {
      std::string calibration = "#GTV-Calib: ";
      for (const double value : session->GTVCalibration()) {
        AppendGeneral(calibration, value, options.DecimalSeparator);
        calibration += "  ";
      }
      lines.push_back(std::move(calibration));
    } else {
      lines.emplace_back("#");
    }
    lines.insert(lines.end(), 2, "#");
    return;
  }
  const bool sensor = session->IsSensor();
  // Sensor sessions replace the mode and scrambler lines with "#" but keep their places.
  lines.push_back(sensor ? std::string("#") : "#Mode:      " + session->ModeText());
  lines.push_back("#Interval:  " + session->IntervalText());
  lines.push_back(sensor ? std::string("#") : "#Scrambler: " + session->ScramblerText());
  if (part.FStringClass == TSamplerStringClass::sscVirtual) {
    lines.push_back("#Virtual channels: " +
                    std::to_string(session->ChannelCount(TSamplerChannelKind::Virtual)));
  } else {
    lines.emplace_back("#");
  }
  lines.insert(lines.end(), 2, "#");
}

}  // namespace

std::string ChannelLabel(int type, int channel, int width, const TSamplerSessionInfo& session,
                         TSamplerChannelKind kind) {
  const std::string name = session.ChannelName(kind, channel);
  const std::string number = std::to_string(channel);
  // Strictly shorter than the width, so at least one blank stays in front of the right-aligned
  // label.
  const auto fits = [width](const std::string& label) {
    return Utf8Length(label) < static_cast<std::size_t>(width);
  };
  switch (type) {
    case ltPhaseDiff:
    case ltGTVDiff:
    case ltVirtualPhaseDiff: {
      // Difference types measure against channel 1: with names "B" and "A", channel 2 gives "B -
      // A", then "B - 1", then "2 - 1" as the width shrinks.
      std::string label = name + " - " + session.ChannelName(kind, 1);
      if (fits(label)) return label;
      label = name + " - 1";
      return fits(label) ? label : number + " - 1";
    }
    case ltPhasePredecessor:
    case ltVirtualPhasePredecessor: {
      // Channel 1 is compared with itself, and this case accepts a label that fills the width
      // exactly.
      const int previous = channel == 1 ? 1 : channel - 1;
      const std::string label = name + " - " + session.ChannelName(kind, previous);
      if (Utf8Length(label) <= static_cast<std::size_t>(width)) return label;
      return number + " - " + std::to_string(channel == 1 ? 1 : channel - 1);
    }
    default:
      // The number prefix is added only when the name plus two characters stays under the width;
      // otherwise the bare name is returned and may be cut when it is aligned.
      return Utf8Length(name) + 2 < static_cast<std::size_t>(width) ? number + ":" + name : name;
  }
}

std::vector<std::string> CounterLogHeader(const TLogDefinition& logDef, std::string_view resetText,
                                          const TLogOptions& options,
                                          const std::vector<THeaderPart>& parts) {
  std::vector<std::string> lines;
  lines.push_back("#Filename:  " + logDef.FFileName);
  lines.push_back("#Message:   " + std::string(resetText));
  lines.push_back(std::string("#Time:      ") + (options.TimeSourceQDM ? "QDM time" : "PC time") +
                  (options.TimeZoneUTC ? ", time zone UTC" : ", time zone local"));
  lines.emplace_back("#");
  for (const THeaderPart& part : parts) AddPartLines(lines, part, options);

  TCountedLine captions;
  TCountedLine channels;
  captions.Append(options.TimeZoneUTC ? "#zone UTC  " : "#zone local");
  channels.Append(options.TimeSourceQDM ? "#QDM time  " : "#PC time   ");
  // Both lines are padded to the character width of the time format so the channel columns begin
  // after the time column of the data lines.
  const std::size_t timeWidth = Utf8Length(options.TimeFormat);
  captions.PadTo(timeWidth);
  channels.PadTo(timeWidth);
  for (const THeaderPart& part : parts) {
    // Parts without a session add description lines but no columns.
    if (part.Session == nullptr) continue;
    // FOption of the configuration chooses the wide sync time column over the short sync flag.
    THeaderColumns columns(captions, channels, *part.Layout, *part.Session, logDef.FOption);
    ForEachColumn(*part.Part, *part.Layout, columns);
  }
  lines.push_back(std::move(captions.Text()));
  lines.push_back(std::move(channels.Text()));
  return lines;
}

}  // namespace zyn
