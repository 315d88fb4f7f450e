#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/HttpServer.h"

namespace zyn {

class TMetricsExporter;

struct TMetricsAddress {
  std::string Host = "127.0.0.1";
  int Port = 0;
};

// "ADDRESS:PORT" ("[v6]:PORT" for an IPv6 address), port 0..65535; nothing when malformed.
std::optional<TMetricsAddress> ParseMetricsAddress(const std::string& text);

// The HTTP side of the monitoring view: "/metrics" gives the exporter's exposition, "/healthz"
// "ok" while `healthy` says so and 503 otherwise.
class TMetricsEndpoint {
 public:
  TMetricsEndpoint(TMetricsExporter& exporter, std::function<bool()> healthy,
                   const TMetricsAddress& address);
  // An error text when the address cannot be served.
  std::string Start();
  int Port() const { return FServer.Port(); }
  void Stop() { FServer.Stop(); }

 private:
  THttpServer FServer;
};

}  // namespace zyn
