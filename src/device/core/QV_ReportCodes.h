#pragma once

#include <cstdint>

namespace zyn {

// Message codes the device layer itself acts on. Codes below 0x7000 (bit 15 removed) are
// measurements; their code is the data header.
inline constexpr std::uint16_t kCodeVersion = 0x7001;
inline constexpr std::uint16_t kCodeSeconds = 0x7015;
inline constexpr std::uint16_t kCodeTenths = 0x7016;
inline constexpr std::uint16_t kCodeHardFeatures = 0x7019;
inline constexpr std::uint16_t kCodeHeaderChanged = 0x7020;
inline constexpr std::uint16_t kCodeBufferCleared = 0x7022;
inline constexpr std::uint16_t kCodeConnectedUsers = 0x7030;
inline constexpr std::uint16_t kCodeGTV = 0x7900;
inline constexpr std::uint16_t kCodeCalibration = 0x7901;
// Flash / FRAM read-out: the WBR blocks or raw words.
inline constexpr std::uint16_t kCodeWBR = 0x7902;
inline constexpr std::uint16_t kCodeStatusDump = 0x7EFF;
inline constexpr std::uint16_t kCodeUnknownType = 0x7F20;
inline constexpr std::uint16_t kCodeErrorText = 0x7F21;
inline constexpr std::uint16_t kCodeDataCheck = 0x7F22;
inline constexpr std::uint16_t kCodeOverflow = 0x7F23;
inline constexpr std::uint16_t kCodeAppData = 0x7F40;
inline constexpr std::uint16_t kCodeReSync = 0x7F51;
inline constexpr std::uint16_t kCodeGTVSync = 0x7F90;
inline constexpr std::uint16_t kCodeUnsupported = 0x7FF0;
// "Scrambler in use!" or an input data overrun.
inline constexpr std::uint16_t kCodeScramblerOrOverrun = 0x7FF2;
inline constexpr std::uint16_t kCodeFPGATimeError = 0x7FF4;
inline constexpr std::uint16_t kCodeNoMeasurementData = 0x7FF7;
inline constexpr std::uint16_t kCodeReferenceClockOk = 0x7FF8;
inline constexpr std::uint16_t kCodeReferenceClockError = 0x7FF9;
inline constexpr std::uint16_t kCodeTooManyUsers = 0x7FFA;

}  // namespace zyn
