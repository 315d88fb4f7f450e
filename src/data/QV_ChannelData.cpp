/*
 * Keeps the identifier, name, colour and flags of channels 1..24 for one session in a fixed array,
 * and loads and stores them as settings. The constructor takes defaults from a palette: each
 * palette's colour for channel k comes from turning one base table by a start entry that depends
 * on the palette. SetColor sets the dark and the light form together with the colour, so the three
 * always match. Settings are three keys, each holding a list joined by ", " and split back on the
 * same separator. ReadSettingsSession falls back to one key per channel when the stored layout
 * version is below 1, and SaveSettingsSession raises the version to 1.
 */
#include "data/QV_ChannelData.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/NumberFormat.h"
#include "base/Text.h"

namespace zyn {

namespace {

constexpr std::array<TColor, kMaxChannels> kPalette0 = {
    0xFFC90E, 0x00FF80, 0x00FFFF, 0xFF80C0, 0xFFFF80, 0x00C000, 0x0000A0, 0xFF0080,
    0xEFC4B0, 0x30C090, 0xC8BFE7, 0x800080, 0x3F3F3F, 0x00FF00, 0x0000FF, 0xFF0000,
    0xFFFF00, 0x22B14C, 0x0080FF, 0xFF8000, 0x808000, 0x008040, 0x8080FF, 0xFF00FF};

// The entry of palette 0 (counted from 1) each palette starts with; the others rotate it.
struct TPaletteStart {
  int Palette;
  int FirstEntry;
};
// Example: palette 2 starts at entry 21, so its channel 1 is entry 21, its channel 4 is entry 24
// and its channel 5 wraps round to entry 1.
constexpr std::array<TPaletteStart, 4> kPaletteStarts = {{{2, 21}, {3, 5}, {4, 9}, {5, 13}}};

// Channel colours that take white text; every other colour takes black.
constexpr std::array<TColor, 22> kWhiteTextColors = {
    0x000000, 0x000080, 0x0000A0, 0x0000FF, 0x008000, 0x008040, 0x008080, 0x0080FF,
    0x1E69D2, 0x22B14C, 0x3F3F3F, 0x800000, 0x800080, 0x808000, 0x808080, 0xA09E5F,
    0xA4A0A0, 0xFF0000, 0xFF0080, 0xFF00FF, 0xFF8000, 0xFF80C0};
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;

constexpr TColor kMaxColor = 0xFFFFFF;
constexpr std::string_view kListSeparator = ", ";

// An empty text gives one empty entry, and a text that ends in ", " gives an empty last entry; "a,
// b" gives "a" and "b".
std::vector<std::string_view> SplitList(std::string_view text) {
  std::vector<std::string_view> entries;
  for (;;) {
    const std::size_t end = text.find(kListSeparator);
    entries.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return entries;
    text.remove_prefix(end + kListSeparator.size());
  }
}

// An entry as a list keeps it: without ", " (blanks after a comma go) and on one line.
void AppendListEntry(std::string& list, std::string_view entry) {
  const std::size_t start = list.size();
  for (const char c : entry) {
    // The check against start drops only blanks after a comma inside this entry, so the blank of
    // the separator that JoinList wrote before it stays. Example: "x,  y" is appended as "x,y".
    if (c == ' ' && list.size() > start && list.back() == ',') continue;
    list.push_back(c);
  }
  ReplaceLineBreaks(list, start);
}

template <typename Entry>
std::string JoinList(const Entry& entry) {
  std::string list;
  // Always writes kMaxChannels entries, the k-th taken from entry(k), so each entry keeps its
  // position even when some entries are empty.
  for (int k = 1; k <= kMaxChannels; ++k) {
    if (k > 1) list += kListSeparator;
    AppendListEntry(list, entry(k));
  }
  return list;
}

// A stored colour value; nothing for a text that is no colour 0x000000..0xFFFFFF.
std::optional<TColor> ParseColor(std::string_view text) {
  const std::optional<std::int64_t> value = ParseInt(text);
  // Negative values and values above kMaxColor are turned down just like text that does not parse,
  // so the caller keeps the colour it had.
  if (!value || *value < 0 || *value > kMaxColor) return std::nullopt;
  return static_cast<TColor>(*value);
}

std::string Key(std::string_view prefix, std::string_view name) {
  return std::string(prefix) + std::string(name);
}

}  // namespace

TColor PaletteColor(int palette, int k) {
  // Outside 1..kMaxChannels the button face colour is returned. A palette with no entry in
  // kPaletteStarts starts at entry 1, so palette 0 maps channel k to entry k.
  if (k < 1 || k > kMaxChannels) return kButtonFaceColor;
  const auto start =
      std::find_if(kPaletteStarts.begin(), kPaletteStarts.end(),
                   [palette](const TPaletteStart& s) { return s.Palette == palette; });
  const int first = start == kPaletteStarts.end() ? 1 : start->FirstEntry;
  // Both counts are made 0-based before the modulo. Example: palette 3 with k = 24 gives (4 + 23)
  // % 24 = 3, which is the fourth entry.
  return kPalette0[static_cast<std::size_t>((first - 1 + k - 1) % kMaxChannels)];
}

bool FitsChannelList(std::string_view entry) {
  return entry.find(kListSeparator) == std::string_view::npos;
}

TColor ChannelTextColor(TColor color) {
  // Only an exact match counts: a colour close to one of the listed ones still gets black text.
  const bool white =
      std::find(kWhiteTextColors.begin(), kWhiteTextColors.end(), color) != kWhiteTextColors.end();
  return white ? kWhite : kBlack;
}

TQV_ChannelData::TQV_ChannelData(int palette) {
  for (int k = 1; k <= kMaxChannels; ++k) {
    // Find cannot return null here, because k runs over 1..kMaxChannels, the same range that
    // IsChannel accepts.
    TChannel& channel = *Find(k);
    channel.Id = std::to_string(k);
    channel.Name = "Channel_" + std::to_string(k);
    // Goes through SetColor so that the dark and the light forms are set as well.
    SetColor(k, PaletteColor(palette, k));
  }
}

const TQV_ChannelData::TChannel* TQV_ChannelData::Find(int k) const {
  return IsChannel(k) ? &FChannels[static_cast<std::size_t>(k - 1)] : nullptr;
}

TQV_ChannelData::TChannel* TQV_ChannelData::Find(int k) {
  return IsChannel(k) ? &FChannels[static_cast<std::size_t>(k - 1)] : nullptr;
}

bool TQV_ChannelData::Enabled(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr && channel->Enabled;
}

void TQV_ChannelData::SetEnabled(int k, bool value) {
  if (TChannel* channel = Find(k)) channel->Enabled = value;
}

bool TQV_ChannelData::Persist(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr && channel->Persist;
}

void TQV_ChannelData::SetPersist(int k, bool value) {
  if (TChannel* channel = Find(k)) channel->Persist = value;
}

TColor TQV_ChannelData::Color(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr ? channel->Color : kButtonFaceColor;
}

TColor TQV_ChannelData::DarkColor(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr ? channel->DarkColor : kButtonFaceColor;
}

TColor TQV_ChannelData::LightColor(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr ? channel->LightColor : kButtonFaceColor;
}

void TQV_ChannelData::SetColor(int k, TColor color) {
  TChannel* channel = Find(k);
  if (channel == nullptr) return;
  channel->Color = color;
  channel->DarkColor = ColorAdjustLuma(color, kDarkLuma);
  channel->LightColor = ColorAdjustLuma(color, kLightLuma);
}

std::string TQV_ChannelData::Id(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr ? channel->Id : std::string();
}

void TQV_ChannelData::SetId(int k, const std::string& id) {
  if (TChannel* channel = Find(k)) channel->Id = id;
}

std::string TQV_ChannelData::Name(int k) const {
  const TChannel* channel = Find(k);
  return channel != nullptr ? channel->Name : std::string();
}

void TQV_ChannelData::SetName(int k, const std::string& name) {
  if (TChannel* channel = Find(k)) channel->Name = name;
}

void TQV_ChannelData::SetMaxChannels(int value) {
  // Example: 30 stores 24, while 0 or -3 leave the count as it was.
  if (value > 0) FMaxChannels = std::min(value, kMaxChannels);
}

// ---- settings ------------------------------------------------------------------------------

void TQV_ChannelData::ReadSettingsSession(TAppSettings& settings, std::string_view prefix) {
  if (settings.VersionFormat() < 1) {
    ReadVersion0(settings, prefix);
    return;
  }
  // Each list is read with the current values, joined, as its default, so a missing key leaves the
  // table as it was. Entries beyond kMaxChannels are ignored, and a short list updates only its
  // first channels.
  const auto read = [&](std::string_view name, const std::string& current, auto take) {
    const std::string list = settings.GetValue(Key(prefix, name), current);
    const std::vector<std::string_view> entries = SplitList(list);
    const std::size_t count = std::min<std::size_t>(entries.size(), kMaxChannels);
    for (std::size_t i = 0; i < count; ++i) take(static_cast<int>(i) + 1, entries[i]);
  };
  read("Ids", JoinList([this](int k) { return Id(k); }),
       [this](int k, std::string_view entry) { SetId(k, std::string(entry)); });
  read("Names", JoinList([this](int k) { return Name(k); }),
       [this](int k, std::string_view entry) { SetName(k, std::string(entry)); });
  read("Colors", JoinList([this](int k) { return std::to_string(Color(k)); }),
       [this](int k, std::string_view entry) {
         // An entry that is no colour is skipped, so the channel keeps its current colour along
         // with its dark and light forms.
         if (const auto color = ParseColor(entry)) SetColor(k, *color);
       });
}

void TQV_ChannelData::ReadVersion0(TAppSettings& settings, std::string_view prefix) {
  for (int k = 1; k <= kMaxChannels; ++k) {
    const std::string number = std::to_string(k);
    // Only keys that exist change a channel; this layout reads no ids.
    if (const auto name = settings.FindValue(Key(prefix, "Name_" + number))) SetName(k, *name);
    const auto text = settings.FindValue(Key(prefix, "Color_" + number));
    if (const auto color = text ? ParseColor(*text) : std::nullopt) SetColor(k, *color);
  }
}

void TQV_ChannelData::SaveSettingsSession(TAppSettings& settings, std::string_view prefix) const {
  const bool allNamesEmpty =
      std::all_of(FChannels.begin(), FChannels.end(),
                  [](const TChannel& channel) { return channel.Name.empty(); });
  // When every name is empty, nothing is written and the layout version is not raised.
  if (allNamesEmpty) return;
  settings.SetValue(Key(prefix, "Ids"), JoinList([this](int k) { return Id(k); }));
  settings.SetValue(Key(prefix, "Names"), JoinList([this](int k) { return Name(k); }));
  // std::to_string writes the colours as decimal numbers, and ReadSettingsSession passes each
  // entry to ParseColor.
  settings.SetValue(Key(prefix, "Colors"),
                    JoinList([this](int k) { return std::to_string(Color(k)); }));
  // Set only after all three lists have been written, so a later read takes the list layout.
  settings.SetVersionFormat(1);
}

}  // namespace zyn
