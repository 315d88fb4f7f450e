#pragma once

#include <atomic>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>

namespace zyn {

// One network request on a thread of its own (a TRYBABY test, a transfer request, a feature
// query). It logs its tag "TTCPThread" + description with ".Created", ".Execute",
// ".Execute -> ok" or ".Execute failed" and ".Execute END". The owner keeps it, reads the result
// once it has finished and joins it (the destructor stops and joins); it never frees itself.
class TTCPThread {
 public:
  // True when the request succeeded. It should end soon after `stop` is requested.
  using TRequest = std::function<bool(std::stop_token stop)>;

  TTCPThread(std::string description, TRequest request, int logId);
  ~TTCPThread();
  TTCPThread(const TTCPThread&) = delete;
  TTCPThread& operator=(const TTCPThread&) = delete;

  bool Finished() const { return FFinished; }
  // Valid once finished.
  bool Result() const { return FResult; }
  void Stop() { FThread.request_stop(); }
  void Join();

 private:
  void Execute(std::stop_token stop);
  void Log(std::string_view step, bool error = false) const;

  const std::string FTag;
  const TRequest FRequest;
  const int FLogId;
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FResult{false};
  std::jthread FThread;
};

}  // namespace zyn
