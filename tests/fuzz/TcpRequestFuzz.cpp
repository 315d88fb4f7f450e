// Feeds arbitrary request lines to the data server's request parser and to a server that has
// no archive and no subscriber. A line is either taken apart into a request that reads back the
// same when it is written out again, or refused with one of the refusal texts; the answer is
// always one line.
//
// Input: the request line (CR and LF are taken out, as the request connection does).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzDevice.h"
#include "source/QV_TcpRequest.h"
#include "source/QV_TcpServer.h"

namespace {

using namespace zyn;
using zyn::test::Require;

bool StartsWith(const std::string& text, std::string_view prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

void CheckParse(const std::string& line) {
  const TTcpRequestParse parse = ParseTcpRequest(line);
  if (!parse.Valid) {
    Require(StartsWith(parse.Response, kTcpErrUnknownRequest) ||
            StartsWith(parse.Response, kTcpErrBadAddress) ||
            StartsWith(parse.Response, kTcpErrNotSupported));
    return;
  }
  const TTcpRequest& request = parse.Request;
  const std::string again = TcpRequestLine(
      request.Word, request.Address + ":" + std::to_string(request.Port), request.Data);
  const TTcpRequestParse reparsed = ParseTcpRequest(again);
  Require(reparsed.Valid && reparsed.Request.Word == request.Word &&
          reparsed.Request.Address == request.Address && reparsed.Request.Port == request.Port &&
          reparsed.Request.Data == request.Data);
  const TTcpSubscriptionParse subscription = ParseTcpSubscription(request.Data);
  if (subscription.Valid) {
    const std::uint8_t mode = subscription.Subscription.Mode;
    Require(mode == kTcpModeAllReports ||
            (mode >= kTcpModeLogBase && mode < kTcpModeLogBase + kTcpLogTypeCount));
  } else {
    Require(StartsWith(subscription.Response, kTcpErrBadMode));
  }
}

TQV_TcpServer& Server() {
  static TQV_TcpServer* server = [] {
    TSourceTcpServerSettings settings;
    // A connect-back goes to a documentation address and gives up at once.
    settings.ConnectTimeoutMs = 1;
    return new TQV_TcpServer(settings);
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string line;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c != '\r' && c != '\n') line.push_back(c);
  }
  CheckParse(line);
  const std::string response = Server().HandleRequest(line, "192.0.2.1");
  Require(response.find('\n') == std::string::npos);
  return 0;
}
