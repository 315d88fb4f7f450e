/*
 * Runs one request function on a jthread that the constructor starts, logging each step under the
 * tag only while the logger for the id is active.
 */
#include "platform/TCPThread.h"

#include <exception>
#include <utility>

#include "base/LogUnit.h"
#include "base/Text.h"

namespace zyn {

TTCPThread::TTCPThread(std::string description, TRequest request, int logId)
    : FTag("TTCPThread" + description), FRequest(std::move(request)), FLogId(logId) {
  Log(".Created");
  FThread = std::jthread([this](std::stop_token stop) { Execute(stop); });
}

TTCPThread::~TTCPThread() {
  FThread.request_stop();
  Join();
}

void TTCPThread::Join() {
  if (FThread.joinable()) FThread.join();
}

void TTCPThread::Log(std::string_view step, bool error) const {
  if (!LoggerActive(FLogId)) return;
  if (error) {
    LoggerError(FLogId, FTag + std::string(step));
  } else {
    LoggerLogIt(FLogId, FTag + std::string(step));
  }
}

void TTCPThread::Execute(std::stop_token stop) {
  Log(".Execute");
  bool ok = false;
  try {
    // An empty request counts as failure, and a thrown exception is logged and also fails.
    ok = FRequest && FRequest(stop);
  } catch (const std::exception& error) {
    Log(".Execute: " + FailedExceptionText("request", &error), true);
  } catch (...) {
    Log(".Execute: " + FailedExceptionText("request", nullptr), true);
  }
  Log(ok ? ".Execute -> ok" : ".Execute failed", !ok);
  Log(".Execute END");
  // Result is stored before Finished, so an owner that sees Finished reads the final result.
  FResult = ok;
  FFinished = true;
}

}  // namespace zyn
