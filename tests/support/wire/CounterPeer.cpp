/*
 * Simulates a counter on the master end of a PtyPair. A reader thread polls the pty under FLock
 * and hands the bytes to TakeBytes, which splits length-prefixed commands (for ColdfireSerial it
 * takes single bytes). Command then updates the four user slots, the interval index or the current
 * user, or replays history. Measurements come from test calls or a pacer thread and go out as ESP
 * reports or Coldfire blocks built by EspReport and ColdfireBlock. Those two advance FPointer and
 * keep the last 8192 items sent in FHistory for Resume. Methods ending in Locked expect the caller
 * to hold FLock.
 */
#include "support/wire/CounterPeer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/BigEndian.h"
#include "device/core/QV_CDCBlockHeader.h"
#include "device/core/QV_CommandBytes.h"
#include "device/core/QV_Frame.h"
#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_TransmitReport.h"
#include "support/wire/CdcBlockBuilder.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn::test {

namespace {

using Report = TQV_TransmitReport;

// Resume can replay only what is still held here; older items are dropped from the front.
constexpr std::size_t kHistoryLimit = 8192;
constexpr std::uint8_t kPrefix = 0x85;
constexpr std::uint8_t kLogin = 0xBE;
constexpr std::uint8_t kWakeUp = 0xBC;
// Milliseconds per interval index, so index 3 means 10 ms; FInterval indexes this table.
constexpr std::array<int, 14> kIntervalMs = {1,   2,   5,    10,   20,   50,    100,
                                             200, 500, 1000, 2000, 5000, 10000, 20000};

std::uint8_t At(std::string_view bytes, std::size_t index) {
  // Reading past the end gives 0, so short commands need no length check before their bytes are
  // compared.
  return index < bytes.size() ? static_cast<std::uint8_t>(bytes[index]) : 0;
}

void PutLittleEndian64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

CounterPeer::CounterPeer(PtyPair& pty, CounterPeerKind kind, int channels)
    : FPty(pty), FKind(kind), FChannels(channels) {
  // The reader starts at the end of the constructor, once every member it touches is set.
  FReader = std::jthread([this](std::stop_token stop) { Run(stop); });
}

CounterPeer::~CounterPeer() {
  // Stops and joins both threads, the pacer first, before any member they use is destroyed.
  StopPacing();
  FReader.request_stop();
  FReader.join();
}

bool CounterPeer::Esp() const {
  return FKind == CounterPeerKind::EspSerial || FKind == CounterPeerKind::EspUsb;
}

// ---------------------------------------------------------------------------------------------
// Reading the device's commands

void CounterPeer::Run(const std::stop_token& stop) {
  while (!stop.stop_requested()) {
    std::string bytes;
    {
      std::lock_guard lock(FLock);
      // The read waits 0 ms, so the lock is not held while the pty is idle. While reading is
      // stopped or the pty is unplugged, nothing is read and the loop sleeps 2 ms.
      if (!FStopReading && FPty.Plugged()) bytes = FPty.Read(512, 0);
      // Commands are handled under the same lock as test calls, so a reply's write never
      // interleaves with a measurement's write.
      if (!bytes.empty()) TakeBytes(bytes);
    }
    if (bytes.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void CounterPeer::TakeBytes(std::string_view bytes) {
  if (FKind == CounterPeerKind::ColdfireSerial) {
    for (const char byte : bytes) ColdfireSerialByte(static_cast<std::uint8_t>(byte));
    return;
  }
  FInput.append(bytes);
  while (!FInput.empty()) {
    // Each command is a length byte followed by that many bytes, so 02 BE 01 is a login carrying
    // byte 01. An incomplete command waits in FInput for more bytes.
    const std::size_t length = At(FInput, 0);
    if (FInput.size() < length + 1) break;
    const std::string cmd = FInput.substr(1, length);
    FInput.erase(0, length + 1);
    Command(cmd);
  }
}

void CounterPeer::Command(std::string_view cmd) {
  FCommands.emplace_back(cmd);
  FChanged.notify_all();
  const std::uint8_t first = At(cmd, 0);
  const std::uint8_t operation = At(cmd, 1);
  if (first == kLogin) {
    // The second byte plus one is the requested user, so BE 01 asks for user 2; a bare BE requests
    // no particular user.
    Login(cmd.size() > 1 ? static_cast<std::uint8_t>(At(cmd, 1) + 1) : 0);
  } else if (first == kCmdRepeatAddress && operation == kCmdRepeatAddressSecond &&
             cmd.size() == 6) {
    // The repeat-address command carries a 32-bit big-endian address in bytes 2..5.
    Resume(ReadBigEndian32(cmd, 2));
  } else if (first != kPrefix) {
    // An interval command has bits 0x70 equal to 0x20, and its low nibble indexes kIntervalMs. So
    // 0x23 sets 10 ms, while 0x2E is past the table and ignored.
    if ((first & 0x70) == 0x20 && (first & 0x0F) < kIntervalMs.size()) {
      FInterval = first & 0x0F;
    }
  } else if (operation >= 0x28 && operation <= 0x2B) {
    // Prefix operations 0x28..0x2B select users 1..4.
    FCurrentUser = operation - 0x27;
  } else if (operation == 0x60) {
    // Stop leaves the user logged in but no longer streaming.
    FUsers[FCurrentUser - 1].Streaming = false;
  } else if (operation == 0x50 || operation == 0x51) {
    // Reset logs every user out and makes each stream start with a timestamp again; the sent
    // counts are kept.
    for (TUser& user : FUsers) user = {false, false, user.Sent, true};
  } else if (operation == 0x45 && At(cmd, 2) == 0x69 && At(cmd, 3) == 0x05 && Esp()) {
    // Only ESP peers answer here; a Coldfire peer only records the command.
    WriteLocked(EspReport(Report::kTypeNvsAnswer, 'i' | 5 << 8, FCurrentUser,
                          std::string("\x11\x00\x00\x00", 4)));
  } else if (operation >= 0x73 && operation <= 0x77 && cmd.size() == 6) {
    // 0x73 resumes for the current user; 0x74..0x77 first select users 1..4.
    if (operation > 0x73) FCurrentUser = operation - 0x73;
    Resume(ReadBigEndian32(cmd, 2));
  }
}

void CounterPeer::Login(std::uint8_t requested) {
  // A requested free slot wins; otherwise the lowest free slot is taken. So a login with no
  // request, made while user 1 is logged in, gets user 2.
  int id = requested >= 1 && requested <= 4 && !FUsers[requested - 1].LoggedIn ? requested : 0;
  for (int slot = 1; slot <= 4 && id == 0; ++slot) {
    if (!FUsers[slot - 1].LoggedIn) id = slot;
  }
  if (id == 0) {
    // When all four slots are taken, status 254 answers the login.
    WriteLocked(EspReport(Report::kTypeStatus, 254, 1, {}));
    return;
  }
  // Login starts streaming at once with a timestamp due, and the user's sent count is kept.
  FUsers[id - 1] = {true, true, FUsers[id - 1].Sent, true};
  FCurrentUser = id;
  if (Esp()) {
    WriteLocked(EspReport(Report::kTypeStatus, 255, id, {}));
    std::string version;
    Report::BuildMessage(kCodeVersion, EspVersionText(20, id), version);
    // Only the built message from byte 16 on is kept. EspReport uses it as values and puts its own
    // header around it, carrying this peer's pointer and user.
    WriteLocked(EspReport(Report::kTypeMessage, kCodeVersion, id, version.substr(16)));
  } else {
    // A Coldfire login is answered by an empty block flagged buffer-cleared.
    WriteLocked(ColdfireBlock(id, {}, TQV_CDCBlockHeader::kFlagBufferCleared));
  }
}

// The stream again from the report (or block) that began at `address`. A Coldfire peer
// streams again only now.
void CounterPeer::Resume(std::uint32_t address) {
  TUser& user = FUsers[FCurrentUser - 1];
  // A user who is not logged in stays silent.
  user.Streaming = user.LoggedIn;
  // Replays from the first history entry at that address to the end, including every user's
  // entries. An unknown address replays nothing.
  const auto from = std::find_if(FHistory.begin(), FHistory.end(),
                                 [address](const TSent& sent) { return sent.Address == address; });
  for (auto it = from; it != FHistory.end(); ++it) WriteLocked(it->Bytes);
}

// ---------------------------------------------------------------------------------------------
// Coldfire frames on a serial link

void CounterPeer::ColdfireSerialByte(std::uint8_t byte) {
  // Before login only the login byte counts. The answer is a timestamp frame of zero tenths, kept
  // as the unacknowledged frame.
  if (!FUsers[0].LoggedIn) {
    if (byte != kLogin) return;
    FUsers[0] = {true, true, 0, true};
    std::string stamp("\x70\x16", 2);
    AppendBigEndian32(stamp, 0);
    QV_BuildFrame(stamp, TQV_FrameForm::Serial, FUnacknowledged);
    WriteLocked(FUnacknowledged);
    return;
  }
  // The acknowledgement is the pending frame's last byte echoed back.
  const std::uint8_t terminator =
      FUnacknowledged.empty() ? 0 : At(FUnacknowledged, FUnacknowledged.size() - 1);
  if (!FUnacknowledged.empty() && byte == terminator) {
    FUnacknowledged.clear();
    SendColdfireSerialFrame();
  } else if (!FUnacknowledged.empty() && (byte == kWakeUp || byte == (terminator & 0xFE))) {
    // kWakeUp, or the terminator with its low bit cleared, asks for the pending frame again; 0xBF
    // gives 0xBE and 0xBD gives 0xBC.
    WriteLocked(FUnacknowledged);
  } else {
    // Any other byte is a command: it is recorded and echoed.
    FCommands.emplace_back(1, static_cast<char>(byte));
    FChanged.notify_all();
    WriteLocked(std::string(1, static_cast<char>(byte)));
  }
}

void CounterPeer::SendColdfireSerialFrame() {
  // Nothing goes out while a frame waits for its acknowledgement. FFramesOwed carries the request
  // over to the next acknowledgement.
  if (FFramesOwed == 0 || !FUnacknowledged.empty()) return;
  --FFramesOwed;
  ++FUsers[0].Sent;
  QV_BuildFrame(Measurement(FSequence++), TQV_FrameForm::Serial, FUnacknowledged);
  // Alternating terminators let the device tell a repeated frame from the next one.
  FUnacknowledged.back() = static_cast<char>(FNextTerminator);
  FNextTerminator = FNextTerminator == 0xBF ? 0xBD : 0xBF;
  WriteLocked(FUnacknowledged);
}

// ---------------------------------------------------------------------------------------------
// Sending

std::string CounterPeer::EspReport(std::uint8_t type, std::uint16_t fpga, int user,
                                   std::string values, std::uint32_t flags) {
  // Serial and USB pointers wrap at different masks.
  const std::uint32_t mask =
      FKind == CounterPeerKind::EspSerial ? Report::kSerialPointerMask : Report::kUsbPointerMask;
  std::string report = EspTransmitReport(type, fpga, flags, EspLastWord(user, FPointer), values);
  if (FCorruptNext) {
    report = WithBadChecksum(std::move(report));
    FCorruptNext = false;
  }
  // History keeps the pointer each report was sent at, which the resume commands look up.
  FHistory.push_back({FPointer, report});
  if (FHistory.size() > kHistoryLimit) FHistory.pop_front();
  const int count = static_cast<int>((report.size() - Report::kHeaderBytes) / Report::kValueBytes);
  // The pointer advances with the value count: 4 values from 0x100 give 0x100 + 2*4 + 4 = 0x10C.
  FPointer = EspNextPointer(FPointer, count, mask);
  return report;
}

std::string CounterPeer::ColdfireBlock(int user, std::string_view payload, std::uint32_t flags) {
  TCdcBlockLayout layout;
  layout.Payload = payload;
  layout.Flags = flags | TQV_CDCBlockHeader::kFlagRepeatAddress;
  layout.WritePtr = CdcUserPointer(user, 0x100);
  const std::uint32_t start = FPointer;
  // Coldfire pointers advance by payload bytes and wrap at 20 bits. The read pointer carries the
  // new position, and the history keeps the start.
  FPointer = (FPointer + static_cast<std::uint32_t>(payload.size())) & 0xFFFFF;
  layout.ReadPtr = FPointer;
  std::string block = CdcBlock(layout);
  FHistory.push_back({start, block});
  if (FHistory.size() > kHistoryLimit) FHistory.pop_front();
  return block;
}

// Coldfire: mode 1 at the current interval, the sequence in the first content bytes.
std::string CounterPeer::Measurement(int sequence) const {
  // The mode byte is 0x10 plus the interval index, then come 0x21 and the 4-byte sequence. The
  // channels fill 7 bytes each with 0x01, counted after the first two bytes, so 4 channels make a
  // 30-byte report.
  std::string report{static_cast<char>(0x10 | FInterval), '\x21'};
  AppendBigEndian32(report, static_cast<std::uint32_t>(sequence));
  report.resize(2 + static_cast<std::size_t>(FChannels) * 7, '\x01');
  return report;
}

void CounterPeer::SendMeasurements(int count) {
  std::lock_guard lock(FLock);
  SendMeasurementsLocked(count);
}

void CounterPeer::SendMeasurementsLocked(int count) {
  if (FKind == CounterPeerKind::ColdfireSerial) {
    // Serial frames are owed and then sent one per acknowledgement.
    FFramesOwed += count;
    SendColdfireSerialFrame();
    return;
  }
  for (int i = 0; i < count; ++i) {
    // Every streaming user gets the same sequence for one measurement.
    const int sequence = FSequence++;
    for (int user = 1; user <= 4; ++user) {
      if (!FUsers[user - 1].Streaming) continue;
      SendTimestampLocked(user, sequence);
      ++FUsers[user - 1].Sent;
      if (Esp()) {
        std::string values;
        for (int channel = 0; channel < FChannels; ++channel) {
          // Each channel holds the sequence as a little-endian double, which EspSequence reads
          // back.
          PutLittleEndian64(values, std::bit_cast<std::uint64_t>(static_cast<double>(sequence)));
        }
        // The FPGA field is the elapsed milliseconds wrapped at 20000: sequence 2500 at 10 ms
        // gives 25000 % 20000 = 5000.
        const int fpga = sequence * kIntervalMs[FInterval] % 20000;
        WriteLocked(EspReport(static_cast<std::uint8_t>(FInterval),
                              static_cast<std::uint16_t>(fpga), user, std::move(values)));
      } else {
        WriteLocked(ColdfireBlock(user, CdcFrames(Measurement(sequence)), 0));
      }
    }
  }
}

void CounterPeer::SendTimestampLocked(int user, int sequence) {
  const int elapsedMs = sequence * kIntervalMs[FInterval];
  // A due stamp goes out once; after that, stamps go out only on whole tenths of a second. At 20
  // ms, sequences 5, 10 and 15 each get one.
  const bool due = std::exchange(FUsers[user - 1].StampDue, false);
  if (!due && elapsedMs % 100 != 0) return;
  const auto tenths = static_cast<std::uint32_t>(elapsedMs / 100);
  if (Esp()) {
    WriteLocked(EspReport(Report::kTypeTimestamp, 0, user, {}, tenths));
    return;
  }
  std::string stamp("\x70\x16", 2);
  AppendBigEndian32(stamp, tenths);
  WriteLocked(ColdfireBlock(user, CdcFrames(stamp), 0));
}

void CounterPeer::WriteLocked(std::string_view bytes) {
  if (!FPty.Plugged()) return;
  if (FSplit == 0) {
    FPty.Write(bytes);
    return;
  }
  // With a split set, pieces of FSplit bytes leave 2 ms apart, all while the lock is held.
  for (std::size_t at = 0; at < bytes.size(); at += FSplit) {
    FPty.Write(bytes.substr(at, FSplit));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void CounterPeer::StartPacing(int intervalMs) {
  // A running pacer is stopped first, so only one pacer runs at a time.
  StopPacing();
  FPacer = std::jthread([this, intervalMs](std::stop_token stop) { Pace(stop, intervalMs); });
}

void CounterPeer::StopPacing() {
  if (!FPacer.joinable()) return;
  FPacer.request_stop();
  FPacer.join();
}

void CounterPeer::Pace(const std::stop_token& stop, int intervalMs) {
  auto next = std::chrono::steady_clock::now();
  while (!stop.stop_requested()) {
    // Each deadline advances from the previous one, not from now, so slow sends do not make the
    // rate drift.
    next += std::chrono::milliseconds(intervalMs);
    std::this_thread::sleep_until(next);
    std::lock_guard lock(FLock);
    SendMeasurementsLocked(1);
  }
}

void CounterPeer::SendRaw(std::string_view bytes) {
  std::lock_guard lock(FLock);
  WriteLocked(bytes);
}

void CounterPeer::SetSplit(std::size_t pieceBytes) {
  std::lock_guard lock(FLock);
  FSplit = pieceBytes;
}

void CounterPeer::CorruptNextChecksum() {
  std::lock_guard lock(FLock);
  FCorruptNext = true;
}

void CounterPeer::SkipPointer() {
  std::lock_guard lock(FLock);
  // The next report goes out 4 past the pointer the device expects.
  FPointer += 4;
}

void CounterPeer::StopReading(bool stop) {
  std::lock_guard lock(FLock);
  FStopReading = stop;
}

// An ESP peer measures on while unplugged; a Coldfire peer waits for the resume command.
void CounterPeer::Unplug() {
  std::lock_guard lock(FLock);
  FPty.Unplug();
  // Half-read commands are dropped along with the old pty.
  FInput.clear();
  if (Esp()) return;
  for (TUser& user : FUsers) user.Streaming = false;
}

void CounterPeer::Replug() {
  std::lock_guard lock(FLock);
  FPty.Replug();
}

// ---------------------------------------------------------------------------------------------
// What the peer saw

std::vector<std::string> CounterPeer::Commands() const {
  std::lock_guard lock(FLock);
  return FCommands;
}

bool CounterPeer::WaitForCommand(std::string_view command, int timeoutMs) const {
  std::unique_lock lock(FLock);
  // Waits on FChanged, which Command and ColdfireSerialByte notify. A command that has already
  // arrived matches at once.
  return FChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return std::any_of(FCommands.begin(), FCommands.end(),
                       [command](const std::string& seen) { return seen.starts_with(command); });
  });
}

int CounterPeer::LoggedInUsers() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(
      std::count_if(FUsers.begin(), FUsers.end(), [](const TUser& user) { return user.LoggedIn; }));
}

int CounterPeer::Sent(int user) const {
  std::lock_guard lock(FLock);
  // user must be 1..4.
  return FUsers[user - 1].Sent;
}

int CounterPeer::EspSequence(std::string_view report) {
  if (report.size() < Report::kHeaderBytes + 8) return -1;
  std::uint64_t bits = 0;
  // The first value's 8 bytes are read little-endian into a double, which is then truncated to
  // int.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | At(report, Report::kHeaderBytes + i);
  return static_cast<int>(std::bit_cast<double>(bits));
}

int CounterPeer::ColdfireSequence(std::string_view report) {
  // Bytes 2..5 hold the sequence that Measurement wrote after the mode and code bytes.
  return report.size() < 6 ? -1 : static_cast<int>(ReadBigEndian32(report, 2));
}

}  // namespace zyn::test
