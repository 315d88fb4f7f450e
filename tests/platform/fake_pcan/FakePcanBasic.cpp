// A stand-in for the vendor's CAN library, built twice: complete, and without CAN_GetErrorText
// (ZYN_FAKE_PCAN_INCOMPLETE). It answers every operation and echoes written frames back.

#include <cstdint>
#include <cstring>

namespace {

// Frame layout passed through CAN_Write and CAN_Read; the whole struct is copied, so all eight
// data bytes echo back whatever Length says.
struct TMsg {
  std::uint32_t Id;
  std::uint8_t Type;
  std::uint8_t Length;
  std::uint8_t Data[8];
};

// A one-slot echo: a second write before a read overwrites the first frame, and gHasEcho tells
// CAN_Read whether there is anything to give.
TMsg gEcho{};
bool gHasEcho = false;

}  // namespace

extern "C" {

std::uint32_t CAN_Initialize(std::uint16_t, std::uint16_t, std::uint8_t, std::uint32_t,
                             std::uint16_t) {
  return 0;
}
std::uint32_t CAN_Uninitialize(std::uint16_t) {
  return 0;
}
std::uint32_t CAN_Reset(std::uint16_t) {
  return 0;
}
std::uint32_t CAN_GetStatus(std::uint16_t) {
  return 0x4000000;
}
std::uint32_t CAN_Read(std::uint16_t, TMsg* message, void*) {
  // Each written frame is returned once; the flag is cleared after the copy, so a second read
  // without a new write gets 0x20 again.
  if (!gHasEcho) return 0x20;
  *message = gEcho;
  gHasEcho = false;
  return 0;
}
std::uint32_t CAN_Write(std::uint16_t, TMsg* message) {
  gEcho = *message;
  gHasEcho = true;
  return 0;
}
std::uint32_t CAN_FilterMessages(std::uint16_t, std::uint32_t, std::uint32_t, std::uint8_t) {
  return 0;
}
std::uint32_t CAN_GetValue(std::uint16_t, std::uint8_t, void* buffer, std::uint32_t length) {
  const std::uint32_t available = 1;
  // Writes the 32-bit value 1, copying at most four bytes; a caller's buffer shorter than four
  // gets only the first `length` bytes of it.
  std::memcpy(buffer, &available, length < 4 ? length : 4);
  return 0;
}
std::uint32_t CAN_SetValue(std::uint16_t, std::uint8_t, void*, std::uint32_t) {
  return 0;
}
#ifndef ZYN_FAKE_PCAN_INCOMPLETE
std::uint32_t CAN_GetErrorText(std::uint32_t code, std::uint16_t, char* buffer) {
  // Code 0x20, which CAN_Read gives on an empty slot, gets its own text and every other code gets
  // "fake: other"; the caller's buffer must hold 18 bytes.
  std::strcpy(buffer, code == 0x20 ? "fake: queue empty" : "fake: other");
  return 0;
}
#endif
}
