#pragma once

#include <string>

#include "alarms/MsgType.h"

namespace zyn {

// What a session tells the application. Any thread may call; the host marshals to the main
// thread, so a session never calls window code itself.
class ISessionHost {
 public:
  virtual ~ISessionHost() = default;

  // A message for the message list of session `id`; viaThread marks a worker thread's message.
  virtual void OnMsg(int id, int code, int subCode, const std::string& text, TMsgType type,
                     bool viaThread) = 0;
  // The session's state changed (opened, closed, names).
  virtual void OnUpdate(int index, bool isCopy) = 0;
  // The local TCP data server of the session started or stopped.
  virtual void OnLocalServerRunning(int index, bool running) = 0;
};

}  // namespace zyn
