#include "platform/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace zyn {

namespace {

// One lookup, shared by the caller and the thread that asks the system resolver.
struct TLookupState {
  std::mutex Lock;
  std::condition_variable Done;
  bool Finished = false;
  int Status = 0;
  std::vector<std::string> Addresses;
};

struct TLookupThread {
  std::shared_ptr<TLookupState> State;
  std::jthread Thread;
};

// The threads of lookups; a lookup given up by its caller stays here until the system resolver
// returns, and a later lookup joins it. Never destroyed: at process end a thread may still wait
// for the resolver, and neither joining nor destroying it must hold up the end.
struct TLookupThreads {
  std::mutex Lock;
  std::vector<TLookupThread> Items;
};

TLookupThreads& LookupThreads() {
  static auto* threads = new TLookupThreads;
  return *threads;
}

bool IsFinished(TLookupState& state) {
  std::lock_guard lock(state.Lock);
  return state.Finished;
}

// Joins the finished lookups, and `own` whether finished or not.
void JoinLookups(TLookupThreads& threads, const TLookupState* own) {
  std::lock_guard lock(threads.Lock);
  std::erase_if(threads.Items, [own](TLookupThread& lookup) {
    if (lookup.State.get() != own && !IsFinished(*lookup.State)) return false;
    lookup.Thread.join();
    return true;
  });
}

std::vector<std::string> IPv4Addresses(const addrinfo* list) {
  std::vector<std::string> addresses;
  for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET || entry->ai_addr == nullptr) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) == nullptr) continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
      addresses.emplace_back(text);
    }
  }
  return addresses;
}

void AskSystemResolver(const std::string& hostName, TLookupState& state) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int status = ::getaddrinfo(hostName.c_str(), nullptr, &hints, &list);
  std::vector<std::string> addresses;
  if (status == 0) {
    addresses = IPv4Addresses(list);
    ::freeaddrinfo(list);
  }
  {
    std::lock_guard lock(state.Lock);
    state.Status = status;
    state.Addresses = std::move(addresses);
    state.Finished = true;
  }
  state.Done.notify_all();
}

std::string SecondsText(std::int64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string HostLookupError(const std::string& hostName, const std::string& reason) {
  return "Cannot resolve host " + hostName + ": " + reason;
}

bool HostNotFound(const THostLookup& lookup) {
  return lookup.ErrorCode == EAI_NONAME || lookup.ErrorCode == EAI_NODATA;
}

// The system resolver cannot be interrupted, so it is asked on a thread of its own, and the
// caller waits for that thread only as long as the time-out allows.
THostLookup ResolveHostIPv4(const std::string& hostName, std::int64_t timeoutMs) {
  TLookupThreads& threads = LookupThreads();
  JoinLookups(threads, nullptr);
  auto state = std::make_shared<TLookupState>();
  {
    std::lock_guard lock(threads.Lock);
    threads.Items.push_back(
        {state, std::jthread([hostName, state] { AskSystemResolver(hostName, *state); })});
  }
  THostLookup result;
  {
    std::unique_lock lock(state->Lock);
    const auto timeout = std::chrono::milliseconds(std::max<std::int64_t>(timeoutMs, 0));
    if (!state->Done.wait_for(lock, timeout, [&] { return state->Finished; })) {
      result.Error = HostLookupError(hostName, "time-out after " + SecondsText(timeoutMs));
      return result;
    }
    if (state->Status != 0) {
      result.Error = HostLookupError(hostName, ::gai_strerror(state->Status));
      result.ErrorCode = state->Status;
    } else {
      result.Addresses = std::move(state->Addresses);
    }
  }
  JoinLookups(threads, state.get());
  return result;
}

}  // namespace zyn
