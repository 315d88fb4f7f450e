#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

// Measurement intervals in ms, shared by commands, data headers and transmit reports.
inline constexpr std::array<std::int32_t, 14> kQV_MeasIntervalsMs = {
    1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

// The 16-bit data header of a measurement report (its report code), decoded field by field.
class TQVHeader {
 public:
  static constexpr std::uint16_t kLostBit = 0x8000;
  static constexpr std::uint16_t kInvalid = 0xFFFF;
  static constexpr int kIntervalCount = 20;

  explicit TQVHeader(std::uint16_t word = kInvalid) { SetHeader(word); }
  // A decimal text, blanks around it allowed; a text that is no 16-bit number gives the
  // invalid header 0xFFFF.
  explicit TQVHeader(std::string_view decimalText);

  // Takes the whole word: bit 15 goes to `Lost`, the rest to `Header`.
  void SetHeader(std::uint16_t word);
  std::uint16_t Header() const { return FHeader; }
  bool Lost() const { return FLost; }

  int Mode() const { return (FHeader >> 12) & 7; }
  // Mode 7 marks a message code (the invalid word 0xFFFF among them).
  bool ModeValid() const { return Mode() != 7; }
  std::string_view ModeText() const;

  // Raw index of bits 11..8, plus 13 when the interval extension bit 1 is set.
  int IntervalIndex() const { return RawIntervalIndex() + (IntervalExtended() ? 13 : 0); }
  bool IntervalIndexValid() const;
  // "1ms" .. "2000s"; empty for an invalid interval.
  std::string_view IntervalText() const;
  // 1-2-5 steps in ms; 0 for an invalid interval.
  std::int64_t GateTime() const;

  // Broadband forces the filter to 0.
  int FilterIndex() const { return IsBroadband() ? 0 : PPIindex(); }
  int PPIindex() const { return (FHeader >> 6) & 3; }
  std::string_view PPIText() const;

  // Reference frequency in MHz: 5 or 10, 0 for broadband.
  int MeasFrequence() const;
  std::string MeasFrequenceText() const;

  int ScramblerIndex() const { return (FHeader >> 4) & 3; }
  std::string_view ScramblerText() const;
  bool Scrambling() const { return (FHeader & 0x10) != 0; }
  std::string_view ScramblingText() const { return OnOffText(Scrambling()); }
  bool Dithering() const { return (FHeader & 0x08) != 0; }
  std::string_view DitheringText() const { return OnOffText(Dithering()); }

  // "BB" (broadband) or "NB" (narrowband).
  std::string_view Band() const { return IsBroadband() ? "BB" : "NB"; }
  std::string_view BandText() const { return IsBroadband() ? "Broadband" : "Narrowband"; }

  bool FpgaBit() const { return (FHeader & 0x01) != 0; }
  double Multiplier() const;
  std::string_view MultiplierText() const;

  // True for measurement codes, false for message codes (0x7000 and above without bit 15).
  bool IsQDMData() const { return FHeader < 0x7000; }

  // Position of `ms` inside its decade: 0 for 1, 10, ... 10000; 1 for 2 ... 20000; 2 for
  // 5 ... 5000; -1 for everything else.
  static int IntervalMsToIndex(std::int64_t ms);

 private:
  int RawIntervalIndex() const { return (FHeader >> 8) & 0xF; }
  bool IntervalExtended() const { return (FHeader & 0x02) != 0; }
  bool IsBroadband() const { return (FHeader & 0x04) != 0; }
  static std::string_view OnOffText(bool on) { return on ? "ON" : "OFF"; }

  std::uint16_t FHeader = kInvalid & ~kLostBit;
  bool FLost = true;
};

}  // namespace zyn
