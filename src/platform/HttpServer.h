#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace zyn {

struct THttpServerOptions {
  std::string Address = "127.0.0.1";
  // 0 picks a free port.
  int Port = 0;
  // Connections served at once; further ones wait, newest first, so that a flood of idle
  // connections cannot hold back a fresh request for long.
  std::size_t Workers = 16;
  // Connections the kernel holds until they are accepted; beyond them a client's connection
  // attempt is dropped and retried only a second later.
  int Backlog = 256;
  int ReadTimeoutMs = 2000;
  int WriteTimeoutMs = 2000;
  // How long an idle connection may wait for its (next) request.
  int IdleSeconds = 1;
  std::size_t MaxRequestsPerConnection = 16;
  std::size_t MaxBodyBytes = 1024;
};

struct THttpResponse {
  int Status = 200;
  std::string ContentType = "text/plain; charset=utf-8";
  std::string Body;
};

// A small HTTP/1.1 server for GET requests on its own threads. Paths without a handler, and
// other methods, get 404; a request line or header beyond a few kilobytes is refused.
class THttpServer {
 public:
  using THandler = std::function<THttpResponse()>;

  explicit THttpServer(THttpServerOptions options);
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Before Start.
  void Handle(const std::string& path, THandler handler);
  // Binds the address and serves; an error text naming the address when it cannot be bound.
  std::string Start();
  // The bound port; 0 before Start.
  int Port() const;
  // Stops accepting and waits for the connections in work; safe to call twice.
  void Stop();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace zyn
