/*
 * Parses the metrics listen address and serves two routes on one HTTP server. The constructor
 * registers a "/metrics" handler that scrapes the exporter on each request and a "/healthz"
 * handler that asks the healthy callback each time. Start then opens the server on the parsed host
 * and port.
 */
#include "app/MetricsEndpoint.h"

#include <charconv>
#include <system_error>
#include <utility>

#include "app/MetricsExporter.h"

namespace zyn {

std::optional<TMetricsAddress> ParseMetricsAddress(const std::string& text) {
  // The last colon splits host from port, so an IPv6 host must be bracketed. For example,
  // "[::1]:9100" gives host "::1" and port 9100, while "::1:9100" is rejected below.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return std::nullopt;
  }
  const std::string port = text.substr(colon + 1);
  int value = -1;
  const char* end = port.data() + port.size();
  const auto [ptr, error] = std::from_chars(port.data(), end, value);
  // from_chars must consume the whole port text, so "91x", an empty port and anything above 65535
  // all fail.
  if (port.empty() || error != std::errc() || ptr != end || value < 0 || value > 65535) {
    return std::nullopt;
  }
  return TMetricsAddress{std::move(host), value};
}

namespace {

THttpServerOptions ServerOptions(const TMetricsAddress& address) {
  THttpServerOptions options;
  options.Address = address.Host;
  options.Port = address.Port;
  return options;
}

}  // namespace

TMetricsEndpoint::TMetricsEndpoint(TMetricsExporter& exporter, std::function<bool()> healthy,
                                   const TMetricsAddress& address)
    : FServer(ServerOptions(address)) {
  // The exporter is captured by reference and must outlive the server's handlers.
  FServer.Handle("/metrics", [&exporter] {
    return THttpResponse{200, std::string(kMetricsContentType), exporter.Scrape()};
  });
  FServer.Handle("/healthz", [healthy = std::move(healthy)] {
    return healthy() ? THttpResponse{200, "text/plain; charset=utf-8", "ok\n"}
                     : THttpResponse{503, "text/plain; charset=utf-8", "report thread stopped\n"};
  });
}

std::string TMetricsEndpoint::Start() {
  return FServer.Start();
}

}  // namespace zyn
