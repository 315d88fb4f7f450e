/*
 * Implements the FTDI driver interface on libftdi1 and libusb. CreateDeviceInfoList saves what one
 * ftdi_usb_find_all call reports into FDevices, and GetDeviceInfoDetail hands those entries out by
 * index. Open makes a fresh listing, finds the device at the same position and opens its interface
 * A. The settings calls need an open device. Received bytes collect in FQueue and are read from
 * FQueueStart onward; Fill, Read, GetQueueStatus and WaitForData all work on that one queue.
 */
#include "platform/LibFtdiDriver.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace zyn {

namespace {

// CreateDeviceInfoList and Open pass the same search arguments, so a position in one listing names
// the same device in the other.
constexpr int kFtdiVendor = 0x0403;
// Set on the context after each Open; one Fill waits at most this long for bytes.
constexpr int kReadTimeoutMs = 100;
// Most bytes one Fill asks for; the constructor reserves two chunks up front.
constexpr std::size_t kChunkBytes = 4096;
// Buffer for each string read; the copies are then cut shorter still.
constexpr std::size_t kStringBytes = 128;

// The chip by its release number, as the D2XX device types.
std::uint32_t TypeOfRelease(std::uint16_t release) {
  // Any release number not listed gives kFtDeviceUnknown, and that type also leaves the high-speed
  // flag off.
  switch (release) {
    case 0x0200:
      return kFtDeviceAM;
    case 0x0400:
      return kFtDeviceBM;
    case 0x0600:
      return kFtDevice232R;
    case 0x0700:
      return kFtDevice2232H;
    case 0x0800:
      return kFtDevice4232H;
    case 0x0900:
      return kFtDevice232H;
    default:
      return kFtDeviceUnknown;
  }
}

// Only these three types get kFtFlagHighSpeed in a listing.
bool HighSpeed(std::uint32_t type) {
  return type == kFtDevice2232H || type == kFtDevice4232H || type == kFtDevice232H;
}

}  // namespace

// Refuses a driver whose ftdi_new call gave no context and returns null with the load error text.
std::unique_ptr<FtdiDriver> MakeLibFtdiDriver(std::string& error) {
  auto driver = std::make_unique<LibFtdiDriver>();
  if (!driver->Valid()) {
    error = "Load error libftdi1: no USB context";
    return nullptr;
  }
  return driver;
}

LibFtdiDriver::LibFtdiDriver() : FContext(ftdi_new()) {
  FQueue.reserve(2 * kChunkBytes);
}

// A driver without a context has nothing to close or free.
LibFtdiDriver::~LibFtdiDriver() {
  if (FContext == nullptr) return;
  Close();
  ftdi_free(FContext);
}

// Each call starts the snapshot afresh, so indexes from an earlier call lose their meaning. When
// the listing fails, count stays 0.
std::uint32_t LibFtdiDriver::CreateDeviceInfoList(std::uint32_t& count) {
  FDevices.clear();
  count = 0;
  ftdi_device_list* list = nullptr;
  const int found = ftdi_usb_find_all(FContext, &list, kFtdiVendor, 0);
  if (found < 0) return kFtOtherError;
  for (ftdi_device_list* item = list; item != nullptr; item = item->next) {
    TFtdiDeviceInfo info;
    libusb_device_descriptor descriptor{};
    if (libusb_get_device_descriptor(item->dev, &descriptor) == 0) {
      // Vendor in the high 16 bits, product in the low: vendor 0x0403 with product 0x1234 gives
      // 0x04031234. ID and Type keep their defaults when the descriptor cannot be read.
      info.ID = static_cast<std::uint32_t>(descriptor.idVendor) << 16 | descriptor.idProduct;
      info.Type = TypeOfRelease(descriptor.bcdDevice);
    }
    // Bus number above the device address: bus 1, address 5 gives 0x0105.
    info.LocId = static_cast<std::uint32_t>(libusb_get_bus_number(item->dev)) << 8 |
                 libusb_get_device_address(item->dev);
    std::array<char, kStringBytes> description{};
    std::array<char, kStringBytes> serial{};
    // Reading the strings opens the device briefly and claims nothing; a device that refuses
    // is held by someone else.
    if (ftdi_usb_get_strings2(FContext, item->dev, nullptr, 0, description.data(),
                              description.size(), serial.data(), serial.size()) == 0) {
      // Cut to at most 64 and 16 characters.
      info.Description = std::string(description.data()).substr(0, 64);
      info.SerialNumber = std::string(serial.data()).substr(0, 16);
    } else {
      // A refused string read leaves both strings empty and marks the device as opened.
      info.Flags |= kFtFlagOpened;
    }
    if (HighSpeed(info.Type)) info.Flags |= kFtFlagHighSpeed;
    FDevices.push_back(info);
  }
  ftdi_list_free(&list);
  count = static_cast<std::uint32_t>(FDevices.size());
  return kFtOk;
}

std::uint32_t LibFtdiDriver::GetDeviceInfoDetail(std::uint32_t index, TFtdiDeviceInfo& info) {
  // The index counts into the last CreateDeviceInfoList snapshot.
  if (index >= FDevices.size()) return kFtDeviceNotFound;
  info = FDevices[index];
  return kFtOk;
}

// Any device already open is closed first. The index should come from a listing made while the
// same devices are attached, because the device is found again by position.
std::uint32_t LibFtdiDriver::Open(std::uint32_t index) {
  Close();
  ftdi_device_list* list = nullptr;
  if (ftdi_usb_find_all(FContext, &list, kFtdiVendor, 0) < 0) return kFtOtherError;
  ftdi_device_list* item = list;
  // A list shorter than the index leaves item null, and the status stays kFtDeviceNotFound.
  for (std::uint32_t i = 0; item != nullptr && i < index; ++i) item = item->next;
  std::uint32_t status = kFtDeviceNotFound;
  if (item != nullptr) {
    ftdi_set_interface(FContext, INTERFACE_A);
    const int opened = ftdi_usb_open_dev(FContext, item->dev);
    status = opened == 0 ? kFtOk : kFtDeviceNotOpened;
  }
  ftdi_list_free(&list);
  if (status != kFtOk) return status;
  // A newly opened device starts with an empty queue, so bytes from an earlier device never reach
  // Read.
  FOpen = true;
  FContext->usb_read_timeout = kReadTimeoutMs;
  FQueue.clear();
  FQueueStart = 0;
  return kFtOk;
}

// A second call finds FOpen false and returns kFtOk. FOpen is cleared even when ftdi_usb_close
// fails.
std::uint32_t LibFtdiDriver::Close() {
  if (!FOpen) return kFtOk;
  FOpen = false;
  return ftdi_usb_close(FContext) == 0 ? kFtOk : kFtIoError;
}

std::uint32_t LibFtdiDriver::GetLatencyTimer(std::uint8_t& ms) {
  unsigned char value = 0;
  if (!FOpen) return kFtInvalidHandle;
  if (ftdi_get_latency_timer(FContext, &value) != 0) return kFtIoError;
  ms = value;
  return kFtOk;
}

std::uint32_t LibFtdiDriver::SetLatencyTimer(std::uint8_t ms) {
  if (!FOpen) return kFtInvalidHandle;
  return ftdi_set_latency_timer(FContext, ms) == 0 ? kFtOk : kFtIoError;
}

std::uint32_t LibFtdiDriver::SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                                    std::uint8_t parity) {
  if (!FOpen) return kFtInvalidHandle;
  // Only 8 data bits, 1 stop bit and no parity are accepted; anything else gets
  // kFtInvalidParameter before the device is touched.
  if (wordLength != 8 || stopBits != 0 || parity != 0) return kFtInvalidParameter;
  return ftdi_set_line_property(FContext, BITS_8, STOP_BIT_1, NONE) == 0 ? kFtOk : kFtIoError;
}

std::uint32_t LibFtdiDriver::SetBaudRate(std::uint32_t baud) {
  if (!FOpen) return kFtInvalidHandle;
  return ftdi_set_baudrate(FContext, static_cast<int>(baud)) == 0 ? kFtOk : kFtInvalidBaudRate;
}

// The mask is not used: the call only checks that a device is open.
std::uint32_t LibFtdiDriver::SetEventNotification(std::uint32_t) {
  return FOpen ? kFtOk : kFtInvalidHandle;
}

// Appends what one ftdi_read_data call returns, up to kChunkBytes; getting zero bytes still counts
// as kFtOk.
std::uint32_t LibFtdiDriver::Fill() {
  // Once every queued byte has been read, the vector is emptied and the start reset, so the queue
  // does not keep growing across reads.
  if (FQueueStart > 0 && FQueueStart == FQueue.size()) {
    FQueue.clear();
    FQueueStart = 0;
  }
  std::array<std::uint8_t, kChunkBytes> chunk{};
  const int got = ftdi_read_data(FContext, chunk.data(), static_cast<int>(chunk.size()));
  if (got < 0) return kFtIoError;
  FQueue.insert(FQueue.end(), chunk.begin(), chunk.begin() + got);
  return kFtOk;
}

std::uint32_t LibFtdiDriver::GetQueueStatus(std::uint32_t& bytes) {
  if (!FOpen) return kFtInvalidHandle;
  bytes = static_cast<std::uint32_t>(FQueue.size() - FQueueStart);
  return kFtOk;
}

std::uint32_t LibFtdiDriver::Read(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& got) {
  got = 0;
  if (!FOpen) return kFtInvalidHandle;
  // Keeps filling until size bytes are waiting: asking for 10 with 4 queued reads more chunks.
  while (FQueue.size() - FQueueStart < size) {
    const std::size_t before = FQueue.size();
    const std::uint32_t status = Fill();
    if (status != kFtOk) return status;
    // A Fill that added nothing ends the loop, and Read returns what it has.
    if (FQueue.size() == before) break;
  }
  // got can be below size, even 0, and the status is still kFtOk.
  got = static_cast<std::uint32_t>(std::min<std::size_t>(size, FQueue.size() - FQueueStart));
  std::memcpy(buffer, FQueue.data() + FQueueStart, got);
  FQueueStart += got;
  return kFtOk;
}

// The ms argument is not used. With nothing queued, a single Fill decides the answer, bounded by
// the read time-out.
bool LibFtdiDriver::WaitForData(std::int64_t) {
  if (!FOpen) return false;
  if (FQueue.size() > FQueueStart) return true;
  return Fill() == kFtOk && FQueue.size() > FQueueStart;
}

}  // namespace zyn
