#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/TcpConnectionServer.h"
#include "platform/TcpSocket.h"

namespace zyn::test {

// What the scripted peer does with a request line.
struct TPeerAction {
  enum class TKind : std::uint8_t {
    Reply,    // writes Text + CR LF and waits for the next line
    Silence,  // reads on and answers nothing
    Close,    // closes the connection in order
    Reset,    // closes it with a reset
  };
  TKind Kind = TKind::Reply;
  std::string Text;

  static TPeerAction Reply(std::string text) { return {TKind::Reply, std::move(text)}; }
  static TPeerAction Silence() { return {TKind::Silence, {}}; }
  static TPeerAction Close() { return {TKind::Close, {}}; }
  static TPeerAction Reset() { return {TKind::Reset, {}}; }
};

// A TCP peer on 127.0.0.1 that answers request lines as the test's script says: a reply, silence,
// an orderly close or a reset. It keeps every line it got. The script runs on the connection's
// thread.
class ScriptedTcpPeer {
 public:
  using TScript = std::function<TPeerAction(const std::string& line)>;

  explicit ScriptedTcpPeer(TScript script);
  ~ScriptedTcpPeer();
  ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
  ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

  std::uint16_t Port() const { return FServer.Port(); }
  std::vector<std::string> Lines() const;
  void SetScript(TScript script);

  // Connects to the data port that a request line names ("WORD address:port ..."); empty when it
  // names none or the connect fails.
  static std::unique_ptr<TcpSocket> ConnectBack(const std::string& requestLine,
                                                const std::string& localAddress = "127.0.0.1");
  // Writes `line` + CR LF.
  static bool WriteLine(TcpSocket& socket, const std::string& line);

 private:
  void Serve(TcpSocket& connection);

  mutable std::mutex FLock;
  TScript FScript;
  std::vector<std::string> FLines;
  TcpConnectionServer FServer;
};

}  // namespace zyn::test
