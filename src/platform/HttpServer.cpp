#include "platform/HttpServer.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/OsError.h"

namespace zyn {
namespace {

// Serves the newest connection first: a flood of connections that send nothing then delays a
// real request by at most one idle time-out of the busy workers, not by the whole flood.
class TNewestFirstQueue final : public httplib::TaskQueue {
 public:
  explicit TNewestFirstQueue(std::size_t workers) {
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i) {
      FWorkers.emplace_back([this] { Work(); });
    }
  }
  ~TNewestFirstQueue() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    {
      const std::lock_guard<std::mutex> guard(FLock);
      FJobs.push_back(std::move(fn));
    }
    FWake.notify_one();
  }

  void shutdown() override {
    {
      const std::lock_guard<std::mutex> guard(FLock);
      FShutdown = true;
    }
    FWake.notify_all();
    for (std::thread& worker : FWorkers) {
      if (worker.joinable()) worker.join();
    }
  }

 private:
  // Jobs left at shut-down still run: each closes its connection.
  void Work() {
    while (true) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(FLock);
        FWake.wait(lock, [this] { return FShutdown || !FJobs.empty(); });
        if (FJobs.empty()) return;
        job = std::move(FJobs.back());
        FJobs.pop_back();
      }
      job();
    }
  }

  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FJobs;
  bool FShutdown = false;
  std::vector<std::thread> FWorkers;
};

std::pair<time_t, time_t> SecondsAndMicros(int ms) {
  return {ms / 1000, (ms % 1000) * 1000};
}

}  // namespace

struct THttpServer::TImpl {
  THttpServerOptions Options;
  httplib::Server Server;
  std::thread Listener;
  std::atomic<bool> ListenEnded{false};
  // The socket the library binds, for the larger backlog.
  int ListenFd = -1;
  int Port = 0;
};

THttpServer::THttpServer(THttpServerOptions options) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Options = std::move(options);
  const THttpServerOptions& o = FImpl->Options;
  httplib::Server& server = FImpl->Server;
  const std::size_t workers = o.Workers;
  server.new_task_queue = [workers] { return new TNewestFirstQueue(workers); };
  const auto [readSeconds, readMicros] = SecondsAndMicros(o.ReadTimeoutMs);
  server.set_read_timeout(readSeconds, readMicros);
  const auto [writeSeconds, writeMicros] = SecondsAndMicros(o.WriteTimeoutMs);
  server.set_write_timeout(writeSeconds, writeMicros);
  server.set_keep_alive_timeout(o.IdleSeconds);
  server.set_keep_alive_max_count(std::max<std::size_t>(o.MaxRequestsPerConnection, 1));
  server.set_payload_max_length(o.MaxBodyBytes);
  // Address reuse after a restart, but no port sharing: a second instance on the same port must
  // fail, not take half of the scrapes.
  server.set_socket_options([impl = FImpl.get()](socket_t sock) {
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    impl->ListenFd = sock;
  });
  server.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    if (response.body.empty()) {
      response.set_content(std::to_string(response.status) + "\n", "text/plain; charset=utf-8");
    }
  });
}

THttpServer::~THttpServer() {
  Stop();
}

void THttpServer::Handle(const std::string& path, THandler handler) {
  FImpl->Server.Get(
      path, [handler = std::move(handler)](const httplib::Request&, httplib::Response& response) {
        THttpResponse answer;
        try {
          answer = handler();
        } catch (const std::exception& error) {
          answer = {500, "text/plain; charset=utf-8", std::string(error.what()) + "\n"};
        }
        response.status = answer.Status;
        response.set_content(std::move(answer.Body), answer.ContentType.c_str());
      });
}

std::string THttpServer::Start() {
  TImpl& impl = *FImpl;
  const std::string where = impl.Options.Address + ":" + std::to_string(impl.Options.Port);
  errno = 0;
  if (impl.Options.Port == 0) {
    impl.Port = impl.Server.bind_to_any_port(impl.Options.Address);
    if (impl.Port <= 0) impl.Port = 0;
  } else if (impl.Server.bind_to_port(impl.Options.Address, impl.Options.Port)) {
    impl.Port = impl.Options.Port;
  }
  if (impl.Port == 0) {
    const int error = errno;
    return "cannot listen on " + where + ": " +
           (error != 0 ? OsErrorText(error) : std::string("address not usable"));
  }
  // The library listens with a backlog of a few connections; a second listen() raises it.
  if (impl.ListenFd >= 0) listen(impl.ListenFd, impl.Options.Backlog);
  impl.Listener = std::thread([&impl] {
    impl.Server.listen_after_bind();
    impl.ListenEnded = true;
  });
  // A stop before the accept loop runs would not reach it.
  while (!impl.Server.is_running() && !impl.ListenEnded) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

int THttpServer::Port() const {
  return FImpl->Port;
}

void THttpServer::Stop() {
  if (!FImpl->Listener.joinable()) return;
  FImpl->Server.stop();
  FImpl->Listener.join();
}

}  // namespace zyn
