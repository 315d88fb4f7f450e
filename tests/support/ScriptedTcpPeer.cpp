/*
 * Runs a loopback TCP server whose handler records each received line in FLines and answers it
 * with the action of the current script. Tests may swap the script with SetScript while
 * connections run.
 */
#include "support/ScriptedTcpPeer.h"

#include <utility>

#include "source/QV_TcpRequest.h"

namespace zyn::test {

namespace {

constexpr std::size_t kMaxLine = 1024 * 1024;
constexpr std::int64_t kWriteMs = 5000;
constexpr std::int64_t kConnectMs = 5000;
constexpr std::size_t kConnections = 64;

}  // namespace

ScriptedTcpPeer::ScriptedTcpPeer(TScript script)
    : FScript(std::move(script)),
      FServer([this](TcpSocket& connection, std::stop_token) { Serve(connection); }, kConnections) {
  // Port 0 lets the system pick a free port, which Port() reads back from the server.
  FServer.Start("127.0.0.1", 0);
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  // Stopping in the body ends the connection handlers while FScript and FLines, which they use,
  // still exist.
  FServer.Stop();
}

std::vector<std::string> ScriptedTcpPeer::Lines() const {
  std::lock_guard lock(FLock);
  return FLines;
}

void ScriptedTcpPeer::SetScript(TScript script) {
  std::lock_guard lock(FLock);
  FScript = std::move(script);
}

void ScriptedTcpPeer::Serve(TcpSocket& connection) {
  std::string line;
  // With no deadline the read waits until a line arrives or the connection fails or is closed.
  while (connection.ReadLine(line, kMaxLine, kNoDeadline).Ok()) {
    TScript script;
    {
      std::lock_guard lock(FLock);
      FLines.push_back(line);
      // The script is copied under the lock and called outside it, so a slow script blocks neither
      // Lines() nor SetScript(). A swapped script applies from the next line.
      script = FScript;
    }
    // An empty script acts as silence.
    const TPeerAction action = script ? script(line) : TPeerAction::Silence();
    switch (action.Kind) {
      case TPeerAction::TKind::Reply:
        // A failed write ends this connection's handler.
        if (!WriteLine(connection, action.Text)) return;
        break;
      case TPeerAction::TKind::Silence:
        break;
      case TPeerAction::TKind::Close:
        connection.Close();
        return;
      case TPeerAction::TKind::Reset:
        connection.ResetConnection();
        return;
    }
  }
}

std::unique_ptr<TcpSocket> ScriptedTcpPeer::ConnectBack(const std::string& requestLine,
                                                        const std::string& localAddress) {
  const TTcpRequestParse parse = ParseTcpRequest(requestLine);
  // A line that does not parse as a request yields no socket.
  if (!parse.Valid) return nullptr;
  auto socket = std::make_unique<TcpSocket>();
  if (!socket->Connect(parse.Request.Address, parse.Request.Port, kConnectMs, localAddress).Ok()) {
    return nullptr;
  }
  return socket;
}

bool ScriptedTcpPeer::WriteLine(TcpSocket& socket, const std::string& line) {
  return socket.WriteAll(line + "\r\n", kWriteMs).Ok();
}

}  // namespace zyn::test
