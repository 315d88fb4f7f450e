/*
 * Provides a blocking loopback HTTP client for tests. HttpProbe owns one connected socket, and
 * Send and ReadAll move bytes through it with poll time-outs. The free helpers build a GET, parse
 * the status line and split off the body. A failed connect leaves the descriptor at -1, which
 * every later call treats as closed.
 */
#include "support/HttpProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

namespace zyn::test {

HttpProbe::HttpProbe(int port) {
  FFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FFd < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed and reset, so the destructor does not close it again and
  // Connected reports false.
  if (connect(FFd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(FFd);
    FFd = -1;
  }
}

HttpProbe::~HttpProbe() {
  if (FFd >= 0) close(FFd);
}

bool HttpProbe::Send(const std::string& bytes, int timeoutMs) {
  std::size_t sent = 0;
  while (FFd >= 0 && sent < bytes.size()) {
    pollfd entry{FFd, POLLOUT, 0};
    // Each wait gets the full time-out, and a poll time-out or error ends the send with false.
    if (poll(&entry, 1, timeoutMs) <= 0) return false;
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE; send then fails and this returns
    // false.
    const ssize_t n = send(FFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    // An interrupted send is retried without counting any bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return FFd >= 0;
}

std::string HttpProbe::ReadAll(int timeoutMs) {
  std::string answer;
  std::array<char, 65536> buffer{};
  while (FFd >= 0) {
    pollfd entry{FFd, POLLIN, 0};
    // The time-out applies to each wait, so a peer that keeps sending slowly can keep this reading
    // longer than timeoutMs in total.
    if (poll(&entry, 1, timeoutMs) <= 0) break;
    const ssize_t n = recv(FFd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    answer.append(buffer.data(), static_cast<std::size_t>(n));
  }
  return answer;
}

std::string HttpGet(int port, const std::string& path, int timeoutMs) {
  HttpProbe probe(port);
  // Connection: close asks the server to end the stream, which is how ReadAll knows that the
  // answer is complete.
  if (!probe.Send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
                  timeoutMs)) {
    return {};
  }
  return probe.ReadAll(timeoutMs);
}

int HttpStatus(const std::string& answer) {
  // "HTTP/1.1 200 OK"
  if (answer.size() < 12 || answer.compare(0, 5, "HTTP/") != 0) return 0;
  const std::size_t blank = answer.find(' ');
  // Three digits must follow the first space; for example, "HTTP/1.1 200 OK" has its first space
  // at 8 and gives status 200.
  if (blank == std::string::npos || blank + 4 > answer.size()) return 0;
  int status = 0;
  for (std::size_t i = blank + 1; i < blank + 4; ++i) {
    if (answer[i] < '0' || answer[i] > '9') return 0;
    status = status * 10 + (answer[i] - '0');
  }
  return status;
}

std::string HttpBody(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  // The body is everything after the first blank line; an answer without a header end gives an
  // empty body.
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

}  // namespace zyn::test
