/*
 * Builds ESP transmit reports byte by byte: a header of magic, type, value count, FPGA time, flags
 * and a 24-bit last word, all little-endian, followed by the 8-byte values. SetChecksum sets byte
 * 15 so that the byte sum of the whole report is zero. EspTransmitReport and EspMessage both end
 * in it, and WithBadChecksum then spoils the result on purpose.
 */
#include "support/wire/EspReportBuilder.h"

#include <bit>
#include <cstring>

#include "device/core/QV_TransmitReport.h"

namespace zyn::test {

namespace {

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void SetChecksum(std::string& report) {
  // Byte 15 is zeroed first, so the old checksum does not count in the new sum.
  report[15] = 0;
  std::uint8_t sum = 0;
  for (const char c : report) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  // If the other bytes sum to 0x37, byte 15 becomes 0xC9 and the total is 0x100, which is 0 in a
  // byte. A sum of 0 gives 0x100, which is stored as 0.
  report[15] = static_cast<char>(0x100 - sum);
}

void SetLastWord(std::string& report, std::uint32_t lastWord) {
  for (int i = 0; i < 3; ++i) report[12 + i] = static_cast<char>(lastWord >> (8 * i));
  SetChecksum(report);
}

}  // namespace

std::string EspTransmitReport(std::uint8_t type, std::uint16_t fpga, std::uint32_t flags,
                              std::uint32_t lastWord, std::string values) {
  // Values are padded to whole 8-byte values: 12 bytes become 16, so the count byte below reads 2.
  values.resize((values.size() + 7) / 8 * 8, '\0');
  std::string report(TQV_TransmitReport::kMagic);
  report.push_back(static_cast<char>(type));
  report.push_back(static_cast<char>(values.size() / 8));
  PutLittleEndian(report, fpga, 2);
  PutLittleEndian(report, flags, 4);
  PutLittleEndian(report, lastWord & 0x00FFFFFF, 4);
  report += values;
  SetChecksum(report);
  return report;
}

std::string WithBadChecksum(std::string report) {
  // Adding one modulo 256 means the byte sum no longer comes to zero.
  report[15] = static_cast<char>(report[15] + 1);
  return report;
}

std::string EspMessage(std::uint16_t code, std::string_view text, std::uint32_t lastWord) {
  std::string report;
  TQV_TransmitReport::BuildMessage(code, text, report);
  SetLastWord(report, lastWord);
  return report;
}

std::string EspVersionText(int minor, int userId) {
  return "QDM-ESP / 1A2B3C4D " + std::to_string(userId) + " / FW: ESP32-1." +
         std::to_string(minor) + " 2023-05-01 / HW: 230101.01 / IP: 0A01A8C0";
}

std::string EspStatus(std::uint16_t status, std::uint32_t lastWord) {
  return EspTransmitReport(TQV_TransmitReport::kTypeStatus, status, 0, lastWord);
}

std::string EspMeasurement(std::uint8_t type, std::uint16_t fpga, int channels,
                           std::uint32_t lastWord, double fraction) {
  std::string values;
  for (int channel = 1; channel <= channels; ++channel) {
    PutLittleEndian(values, std::bit_cast<std::uint64_t>(channel + fraction), 8);
  }
  return EspTransmitReport(type, fpga, 0, lastWord, std::move(values));
}

}  // namespace zyn::test
