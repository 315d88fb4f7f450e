#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wire/PtyPair.h"

namespace zyn::test {

enum class CounterPeerKind : std::uint8_t {
  // ESP transmit reports on a serial link (17-bit pointers).
  EspSerial,
  // ESP transmit reports on a USB CDC link (19-bit pointers), up to four users.
  EspUsb,
  // Coldfire CDC blocks of binary frames.
  ColdfireCdc,
  // Coldfire binary frames on a serial link, each acknowledged before the next.
  ColdfireSerial,
};

// A scripted counter on the master side of a pty. It answers login, user switch, stop, reset,
// the hardware-feature request and the resume commands, records every command it receives,
// and sends measurements when told (or paced), with a tenth-second timestamp before a user's
// first measurement and before every measurement that starts a tenth of a second. Every measurement
// carries a sequence number (ESP: the FPGA field, Coldfire: the first content bytes), so that a
// test sees gaps and duplicates. On demand it splits its writes, sends garbage or a bad checksum,
// skips a pointer, stops sending or reading, and is unplugged and plugged in again.
class CounterPeer {
 public:
  CounterPeer(PtyPair& pty, CounterPeerKind kind, int channels = 4);
  ~CounterPeer();
  CounterPeer(const CounterPeer&) = delete;
  CounterPeer& operator=(const CounterPeer&) = delete;

  // `count` measurements for every user that streams (Coldfire serial: as acknowledged).
  void SendMeasurements(int count);
  // Measurements every `intervalMs` until StopPacing.
  void StartPacing(int intervalMs);
  void StopPacing();
  // Bytes as they are, such as garbage.
  void SendRaw(std::string_view bytes);
  // Later writes leave in pieces of this many bytes (0: whole).
  void SetSplit(std::size_t pieceBytes);
  void CorruptNextChecksum();
  // The next report's pointer jumps: the stream lost a report.
  void SkipPointer();
  // While set, nothing the device writes is read: its writes block once the pty is full.
  void StopReading(bool stop);
  void Unplug();
  void Replug();

  // Every command received, without its length byte, in order.
  std::vector<std::string> Commands() const;
  // A command that begins with `command` has come.
  bool WaitForCommand(std::string_view command, int timeoutMs = 5000) const;
  int LoggedInUsers() const;
  // Measurements sent to a user so far, those made while unplugged included, replays not.
  int Sent(int user = 1) const;

  // The sequence number of an ESP measurement (its FPGA field) or of a Coldfire measurement
  // report (code and content).
  static int EspSequence(std::string_view report);
  static int ColdfireSequence(std::string_view report);

 private:
  struct TUser {
    bool LoggedIn = false;
    bool Streaming = false;
    int Sent = 0;
    // A user's stream begins with a timestamp.
    bool StampDue = true;
  };
  struct TSent {
    std::uint32_t Address = 0;
    std::string Bytes;
  };

  void Run(const std::stop_token& stop);
  void Pace(const std::stop_token& stop, int intervalMs);
  void TakeBytes(std::string_view bytes);
  void Command(std::string_view cmd);
  void ColdfireSerialByte(std::uint8_t byte);
  void Login(std::uint8_t requested);
  void Resume(std::uint32_t address);
  void SendMeasurementsLocked(int count);
  std::string EspReport(std::uint8_t type, std::uint16_t fpga, int user, std::string values,
                        std::uint32_t flags = 0);
  void SendTimestampLocked(int user, int sequence);
  std::string ColdfireBlock(int user, std::string_view payload, std::uint32_t flags);
  std::string Measurement(int sequence) const;
  void SendColdfireSerialFrame();
  void WriteLocked(std::string_view bytes);
  bool Esp() const;

  PtyPair& FPty;
  const CounterPeerKind FKind;
  const int FChannels;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::vector<std::string> FCommands;
  std::string FInput;
  std::array<TUser, 4> FUsers{};
  int FCurrentUser = 1;
  std::uint32_t FPointer = 0x100;
  // Interval index of the measurements (0..13), as the last interval command set it.
  int FInterval = 0;
  std::deque<TSent> FHistory;
  int FSequence = 0;
  std::size_t FSplit = 0;
  bool FCorruptNext = false;
  bool FStopReading = false;
  // Coldfire serial: the frame waiting for its acknowledgement.
  std::string FUnacknowledged;
  std::uint8_t FNextTerminator = 0xBF;
  int FFramesOwed = 0;
  std::jthread FReader;
  std::jthread FPacer;
};

}  // namespace zyn::test
