#pragma once

#include <string>

namespace zyn::test {

// A loopback TCP connection for probing HTTP endpoints; closed on destruction.
class HttpProbe {
 public:
  // Connects to 127.0.0.1:port; Connected() says whether it worked.
  explicit HttpProbe(int port);
  ~HttpProbe();
  HttpProbe(const HttpProbe&) = delete;
  HttpProbe& operator=(const HttpProbe&) = delete;

  bool Connected() const { return FFd >= 0; }
  // False when the peer closed or the bytes could not all be sent within the time-out.
  bool Send(const std::string& bytes, int timeoutMs = 5000);
  // Everything until the peer closes or `timeoutMs` passes without a byte.
  std::string ReadAll(int timeoutMs = 5000);

 private:
  int FFd = -1;
};

// One "GET path HTTP/1.1" with "Connection: close"; the whole answer, empty on failure.
std::string HttpGet(int port, const std::string& path, int timeoutMs = 5000);
// The status code of an HTTP answer, 0 when there is none.
int HttpStatus(const std::string& answer);
// The body of an HTTP answer.
std::string HttpBody(const std::string& answer);

}  // namespace zyn::test
