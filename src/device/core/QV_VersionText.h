#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

// What the extractor knows about the counter from its last version report. Filled from the
// Coldfire version text (below) or from the ESP version text.
struct TQV_VersionFacts {
  static constexpr std::uint16_t kUnknownHardFeature = 0x8000;
  static constexpr int kUnknownNumber = -1;
  static constexpr std::int64_t kNoSerialNumber = -1;
  static constexpr int kNoUser = 255;

  std::string VersionString;
  int Version = kUnknownNumber;  // firmware number; ESP: major * 100 + minor
  int Major = kUnknownNumber;    // ESP only
  int Minor = kUnknownNumber;    // ESP only
  std::string MajorMinorStr;
  std::string FirmwareDate;
  std::string FPGAVersion;
  std::string FWVersionString;
  std::uint16_t HardFeature = 0;  // 0 until a version report was parsed
  std::string HardFeatureString;
  std::string VersionIP;
  std::int64_t VersionSerialNumber = kNoSerialNumber;
  int VersionUser = kNoUser;

  // Forgets everything; the hardware features become "unknown" (0x8000).
  void Reset();
};

// Coldfire version report in binary form: the report bytes (code 0x7001 then the text).
// Resets `facts` first. True when the model and the firmware number were understood; otherwise
// `facts` keeps the text as VersionString with unknown number and features.
bool ExtractCFVersionBinary(std::string_view report, TQV_VersionFacts& facts);

// Coldfire version report in text form: a recorded line starting "7001VERSION".
bool ExtractCFVersionText(std::string_view line, TQV_VersionFacts& facts);

// The user id of a Coldfire version text: the decimal digit right after "User".
bool ExtractUserID(std::string_view text, int& userID);

// The serial number of a version text: its third " / "-separated part, hexadecimal.
bool ExtractSerialNumber(std::string_view text, std::uint32_t& serialNumber);

}  // namespace zyn
