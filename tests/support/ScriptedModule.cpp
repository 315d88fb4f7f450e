/*
 * Plays the network module for tests. Each accepted management connection runs Serve, which
 * buffers bytes, cuts out complete requests with ParseModuleRequest, asks the script or
 * DefaultAction what to do, records the request and hands it to Act. Act may open or drop the one
 * shared data connection in FData, held by shared_ptr so writers outside the lock keep it alive;
 * the streaming thread feeds it frames built by EspModuleStream.
 */
#include "support/ScriptedModule.h"

#include <array>
#include <bit>
#include <chrono>

#include "device/core/QV_ReportCodes.h"
#include "device/core/QV_TransmitReport.h"
#include "support/wire/EspReportBuilder.h"

namespace zyn::test {

namespace {

constexpr std::int64_t kReadMs = 10000;
constexpr std::int64_t kWriteMs = 5000;
constexpr std::int64_t kConnectMs = 2000;
constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kFormBytes = 6;
// A session request is 16 bytes: seven letters plus a user digit, the six-byte address form, then
// CR LF.
constexpr std::size_t kSessionBytes = kWordBytes + kFormBytes + 2;
// A block request header is 23 bytes: word, form, one byte not read here, then two little-endian
// 32-bit values at offsets 15 and 19.
constexpr std::size_t kBlockBytes = kWordBytes + kFormBytes + 1 + 8;
constexpr std::size_t kMaxConnections = 8;

// Byte 3 is most significant, so bytes 10 00 00 00 give 16. The caller must supply at least four
// bytes.
std::uint32_t LittleEndian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 4; i > 0; --i) value = value << 8 | static_cast<std::uint8_t>(bytes[i - 1]);
  return value;
}

// The first four bytes become a dotted decimal address, one number per byte; bytes 4 and 5 are a
// big-endian port, so 0x04 0x00 gives 1024.
void ReadForm(std::string_view form, TModuleRequest& request) {
  request.ServerAddress.clear();
  for (std::size_t i = 0; i < 4; ++i) {
    if (i > 0) request.ServerAddress += '.';
    request.ServerAddress += std::to_string(static_cast<std::uint8_t>(form[i]));
  }
  request.ServerPort = static_cast<std::uint16_t>(static_cast<std::uint8_t>(form[4]) << 8 |
                                                  static_cast<std::uint8_t>(form[5]));
}

}  // namespace

TModuleParse ParseModuleRequest(std::string_view bytes, TModuleRequest& request,
                                std::size_t& used) {
  // The request is reset first, so NeedMore and Bad leave it empty; `used` is written only on
  // Request.
  request = TModuleRequest{};
  if (bytes.size() < 2) return TModuleParse::NeedMore;
  if (bytes.starts_with("PO") || bytes.starts_with("P ")) {
    if (bytes.size() < 3) return TModuleParse::NeedMore;
    request.Word = bytes[1] == 'O' ? "PO" : "P";
    request.PortValue = static_cast<std::uint8_t>(bytes[2]);
    used = 3;
  } else {
    if (bytes.size() < kWordBytes) return TModuleParse::NeedMore;
    const std::string_view word = bytes.substr(0, 7);
    if (word == "CONNECT" || word == "DISCONN" || word == "TRYBABY") {
      if (bytes.size() < kSessionBytes) return TModuleParse::NeedMore;
      if (bytes.substr(kWordBytes + kFormBytes, 2) != "\r\n") return TModuleParse::Bad;
      request.Word = std::string(word);
      request.UserDigit = bytes[7];
      ReadForm(bytes.substr(kWordBytes, kFormBytes), request);
      used = kSessionBytes;
    } else if (bytes.starts_with("CMD.... ")) {
      // A CMD header is 16 bytes and its byte at index 15 is the payload length, so a command
      // holds at most 255 bytes; byte 14 is not read.
      const std::size_t head = kWordBytes + kFormBytes + 2;
      if (bytes.size() < head) return TModuleParse::NeedMore;
      const std::size_t length = static_cast<std::uint8_t>(bytes[head - 1]);
      if (bytes.size() < head + length) return TModuleParse::NeedMore;
      request.Word = "CMD";
      ReadForm(bytes.substr(kWordBytes, kFormBytes), request);
      request.Payload = std::string(bytes.substr(head, length));
      used = head + length;
    } else if (bytes.starts_with("BLK.... ") || bytes.starts_with("BLO.... ")) {
      // A block's data bytes are not counted in `used`; Act reads them itself after replying.
      if (bytes.size() < kBlockBytes) return TModuleParse::NeedMore;
      request.Word = std::string(bytes.substr(0, 3));
      ReadForm(bytes.substr(kWordBytes, kFormBytes), request);
      request.BlockLength = LittleEndian32(bytes.substr(kWordBytes + kFormBytes + 1));
      request.BlockTarget = LittleEndian32(bytes.substr(kWordBytes + kFormBytes + 5));
      used = kBlockBytes;
    } else {
      return TModuleParse::Bad;
    }
  }
  request.Raw = std::string(bytes.substr(0, used));
  return TModuleParse::Request;
}

std::string EspModuleStream::Report(std::uint8_t type, std::uint16_t fpga, std::string values,
                                    std::uint32_t flags) {
  std::string report =
      EspTransmitReport(type, fpga, flags, EspLastWord(FUserId, FPointer), std::move(values));
  const int count = static_cast<int>((report.size() - TQV_TransmitReport::kHeaderBytes) /
                                     TQV_TransmitReport::kValueBytes);
  // The pointer advances by the number of value words the report carries beyond its header, and
  // the next report is built from the advanced pointer.
  FPointer = EspNextPointer(FPointer, count, TQV_TransmitReport::kUsbPointerMask);
  return report;
}

std::string EspModuleStream::Message(std::uint16_t code, std::string_view text) {
  std::string report = EspMessage(code, text, EspLastWord(FUserId, FPointer));
  const int count = static_cast<int>((report.size() - TQV_TransmitReport::kHeaderBytes) /
                                     TQV_TransmitReport::kValueBytes);
  FPointer = EspNextPointer(FPointer, count, TQV_TransmitReport::kUsbPointerMask);
  return report;
}

void EspModuleStream::Next(int count, std::string& out) {
  // A counter's stream starts with its version text, as its answer to the login does: the
  // device layer passes no measurement on before it knows the firmware.
  if (FSequence == 0) {
    out += Message(kCodeVersion, EspVersionText(20, FUserId));
  }
  for (int i = 0; i < count; ++i) {
    const int sequence = FSequence++;
    // Sequences 0, 100, 200 and so on each get a timestamp before them, whose flags carry sequence
    // / 100, giving 0, 1, 2.
    if (sequence % 100 == 0) {
      out += Report(TQV_TransmitReport::kTypeTimestamp, 0, {},
                    static_cast<std::uint32_t>(sequence / 100));
    }
    std::string values;
    for (int channel = 0; channel < FChannels; ++channel) {
      // Every channel carries the same value: the bits of the sequence number as a double, least
      // significant byte first.
      const auto bits = std::bit_cast<std::uint64_t>(static_cast<double>(sequence));
      for (int b = 0; b < 8; ++b) values.push_back(static_cast<char>(bits >> (8 * b)));
    }
    // The fpga field is the sequence modulo 20000, so sequence 20000 is sent as 0 again.
    out += Report(0, static_cast<std::uint16_t>(sequence % 20000), std::move(values));
  }
}

// FServer is declared after FLock, FScript, FRequests and FData, so they exist before Serve can
// run; listening starts once FAddress is set.
ScriptedModule::ScriptedModule(std::string address, std::uint16_t port)
    : FAddress(std::move(address)),
      FServer([this](TcpSocket& connection, std::stop_token) { Serve(connection); },
              kMaxConnections) {
  FServer.Start(FAddress, port);
}

// The streamer stops first so it no longer writes, then the server so no Serve runs, then the data
// socket is closed.
ScriptedModule::~ScriptedModule() {
  StopStreaming();
  FServer.Stop();
  std::lock_guard lock(FLock);
  if (FData) FData->Close();
}

void ScriptedModule::SetScript(TScript script) {
  std::lock_guard lock(FLock);
  FScript = std::move(script);
}

// Every request gets "ok" plus CR LF except P, which gets no reply; PO still gets "ok".
TModuleAction ScriptedModule::DefaultAction(const TModuleRequest& request) {
  TModuleAction action = TModuleAction::Line("ok");
  if (request.Word == "CONNECT") action.ConnectBack = true;
  if (request.Word == "DISCONN") action.DropData = true;
  if (request.Word == "P") action.Reply.clear();
  return action;
}

std::vector<TModuleRequest> ScriptedModule::Requests() const {
  std::lock_guard lock(FLock);
  return FRequests;
}

std::vector<std::string> ScriptedModule::Words() const {
  std::vector<std::string> words;
  for (const TModuleRequest& request : Requests()) words.push_back(request.Word);
  return words;
}

bool ScriptedModule::DataConnected() const {
  std::lock_guard lock(FLock);
  return FData && FData->IsOpen();
}

int ScriptedModule::DataConnections() const {
  std::lock_guard lock(FLock);
  return FDataConnections;
}

// FData is copied under the lock and written outside it, so a slow write blocks no other call;
// with no data connection this returns false.
bool ScriptedModule::SendData(std::string_view bytes) {
  std::shared_ptr<TcpSocket> data;
  {
    std::lock_guard lock(FLock);
    data = FData;
  }
  return data && data->WriteAll(bytes, kWriteMs).Ok();
}

void ScriptedModule::DropDataConnection() {
  std::shared_ptr<TcpSocket> data;
  {
    std::lock_guard lock(FLock);
    data = std::move(FData);
  }
  // A streaming thread may be writing: the wake-up ends its write, and the last holder closes.
  if (data) data->Interrupt();
}

bool ScriptedModule::ConnectBackTo(const std::string& address, std::uint16_t port) {
  auto socket = std::make_shared<TcpSocket>();
  // Connects from FAddress. On failure the current data connection stays and the counter is
  // unchanged.
  if (!socket->Connect(address, port, kConnectMs, FAddress).Ok()) return false;
  std::shared_ptr<TcpSocket> old;
  {
    std::lock_guard lock(FLock);
    old = std::move(FData);
    FData = std::move(socket);
    ++FDataConnections;
  }
  // The replaced socket is interrupted outside the lock, as DropDataConnection does.
  if (old) old->Interrupt();
  return true;
}

void ScriptedModule::StartStreaming(int intervalMs, int channels) {
  // Only one streamer runs. Each start builds a new EspModuleStream, so the version text and
  // sequence 0 come again; the stream advances only while connected.
  StopStreaming();
  FStreamer = std::jthread([this, intervalMs, channels](std::stop_token stop) {
    EspModuleStream stream(channels);
    std::string bytes;
    while (!stop.stop_requested()) {
      if (DataConnected()) {
        bytes.clear();
        stream.Next(1, bytes);
        SendData(bytes);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
    }
  });
}

void ScriptedModule::StopStreaming() {
  if (!FStreamer.joinable()) return;
  FStreamer.request_stop();
  FStreamer.join();
}

void ScriptedModule::Serve(TcpSocket& connection) {
  std::string bytes;
  std::array<std::uint8_t, 4096> chunk{};
  while (true) {
    TModuleRequest request;
    std::size_t used = 0;
    // Buffered bytes are parsed before any read, so several requests arriving in one read are
    // handled in turn; Bad ends the connection.
    const TModuleParse parse = ParseModuleRequest(bytes, request, used);
    if (parse == TModuleParse::Bad) return;
    if (parse == TModuleParse::Request) {
      bytes.erase(0, used);
      TScript script;
      {
        std::lock_guard lock(FLock);
        // The script is copied, then called without the lock, since FLock is not recursive and a
        // script may call module methods that take it.
        script = FScript;
      }
      std::optional<TModuleAction> scripted = script ? script(request) : std::nullopt;
      const TModuleAction action = scripted ? *scripted : DefaultAction(request);
      {
        std::lock_guard lock(FLock);
        // Recorded before Act, which later fills in the last entry's block data.
        FRequests.push_back(request);
      }
      Act(connection, request, action);
      if (action.Close || !connection.IsOpen()) return;
      continue;
    }
    std::size_t got = 0;
    if (!connection.ReadSome(chunk, got, kReadMs).Ok()) return;
    bytes.append(reinterpret_cast<const char*>(chunk.data()), got);
  }
}

void ScriptedModule::Act(TcpSocket& connection, const TModuleRequest& request,
                         const TModuleAction& action) {
  // DropData and ConnectBack run before any reply is written; Close skips the reply entirely.
  if (action.DropData) DropDataConnection();
  if (action.ConnectBack) ConnectBackTo(request.ServerAddress, request.ServerPort);
  if (action.Close) {
    connection.Close();
    return;
  }
  if (action.Silent) return;
  if (!action.Reply.empty()) connection.WriteAll(action.Reply, kWriteMs);
  const bool block = request.Word == "BLK" || request.Word == "BLO";
  // Block data are read only after the exact reply "ok" plus CR LF; any other reply skips them.
  if (!block || action.Reply != "ok\r\n") return;
  // The block's data come unanswered; one final line ends the transfer.
  std::string data(request.BlockLength, '\0');
  if (!connection.ReadExact({reinterpret_cast<std::uint8_t*>(data.data()), data.size()}, kReadMs)
           .Ok()) {
    return;
  }
  {
    std::lock_guard lock(FLock);
    FRequests.back().Payload = data;
  }
  connection.WriteAll("ok\r\n", kWriteMs);
}

}  // namespace zyn::test
