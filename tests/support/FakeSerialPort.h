#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialPort.h"

namespace zyn::test {

// The far end of a fake serial port: what the device reads comes from here, what it writes is
// recorded here, and failures are switched on by the test. Shared by the test and the port the
// device owns.
class FakeSerialLine {
 public:
  // Bytes the device reads next.
  void Push(std::string_view bytes);
  // Every successful write, in order, and all of them joined.
  std::vector<std::string> Writes() const;
  std::string Written() const;
  void ClearWrites();

  // The next opens fail with this errno (0: they succeed).
  void FailOpens(int error);
  // The next read fails with this errno once the pushed bytes are read.
  void FailNextRead(int error);
  // Writes fail with this errno (0: they succeed), after `accepted` bytes of the write.
  void FailWrites(int error, std::size_t accepted = 0);
  // A read waits at most this long, whatever deadline it was given (keeps tests quick).
  void SetMaxWaitMs(std::uint32_t ms);

  // Some port on the line is open.
  bool IsOpen() const;
  int OpenCount() const;
  std::string OpenedPath() const;
  std::uint32_t OpenedBaud() const;
  // The last RTS level set; false after open.
  bool Rts() const;

 private:
  friend class FakeSerialPort;

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::string FInput;
  std::vector<std::string> FWrites;
  int FOpenError = 0;
  int FReadError = 0;
  int FWriteError = 0;
  std::size_t FWriteAccepted = 0;
  std::uint32_t FMaxWaitMs = 50;
  int FOpenPorts = 0;
  bool FRts = false;
  int FOpenCount = 0;
  std::string FPath;
  std::uint32_t FBaud = 0;
};

class FakeSerialPort final : public TSerialPort {
 public:
  explicit FakeSerialPort(std::shared_ptr<FakeSerialLine> line) : FLine(std::move(line)) {}

  // A factory whose ports all use `line`.
  static TSerialPortFactory Factory(std::shared_ptr<FakeSerialLine> line);

  TPortIo Open(const std::string& path, std::uint32_t baud, std::string& note) override;
  bool IsOpen() const override;
  void Close() override;
  TPortIo Read(std::span<std::uint8_t> out, std::uint32_t timeoutMs) override;
  TPortIo Write(std::string_view bytes, std::uint32_t timeoutMs) override;
  TPortIo SetRts(bool on) override;
  void Wake() override;

 private:
  const std::shared_ptr<FakeSerialLine> FLine;
  // Under the line's lock.
  bool FOpen = false;
  bool FWoken = false;
};

}  // namespace zyn::test
