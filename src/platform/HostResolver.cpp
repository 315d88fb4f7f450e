#include "platform/HostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

namespace zyn {

namespace {

// One request of the asynchronous resolver; its memory must outlive the resolver's work on it.
struct TPendingLookup {
  std::string Name;
  addrinfo Hints{};
  gaicb Request{};
};

// Lookups given up while the resolver still worked on them. Never destroyed: at process end a
// resolver thread may still write into them.
struct TAbandonedLookups {
  std::mutex Lock;
  std::vector<std::unique_ptr<TPendingLookup>> Items;
};

TAbandonedLookups& Abandoned() {
  static auto* lookups = new TAbandonedLookups;
  return *lookups;
}

void FreeResult(TPendingLookup& lookup) {
  if (lookup.Request.ar_result != nullptr) ::freeaddrinfo(lookup.Request.ar_result);
  lookup.Request.ar_result = nullptr;
}

void ReapFinishedLookups() {
  TAbandonedLookups& abandoned = Abandoned();
  std::lock_guard lock(abandoned.Lock);
  std::erase_if(abandoned.Items, [](const std::unique_ptr<TPendingLookup>& lookup) {
    if (::gai_error(&lookup->Request) == EAI_INPROGRESS) return false;
    FreeResult(*lookup);
    return true;
  });
}

void Abandon(std::unique_ptr<TPendingLookup> lookup) {
  if (::gai_cancel(&lookup->Request) != EAI_NOTCANCELED) {
    FreeResult(*lookup);
    return;
  }
  TAbandonedLookups& abandoned = Abandoned();
  std::lock_guard lock(abandoned.Lock);
  abandoned.Items.push_back(std::move(lookup));
}

timespec ToTimespec(std::chrono::nanoseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()), static_cast<long>((duration - seconds).count())};
}

// True when the request finished within the time-out.
bool AwaitLookup(const gaicb& request, std::int64_t timeoutMs) {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point deadline = Steady::now() + std::chrono::milliseconds(timeoutMs);
  const gaicb* list[] = {&request};
  while (::gai_error(const_cast<gaicb*>(&request)) == EAI_INPROGRESS) {
    const auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return false;
    const timespec wait = ToTimespec(left);
    ::gai_suspend(list, 1, &wait);
  }
  return true;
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

std::string SecondsText(std::int64_t ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

}  // namespace

std::string HostLookupError(const std::string& hostName, const std::string& reason) {
  return "Cannot resolve host " + hostName + ": " + reason;
}

THostLookup ResolveHostIPv4(const std::string& hostName, std::int64_t timeoutMs) {
  ReapFinishedLookups();
  THostLookup result;
  auto lookup = std::make_unique<TPendingLookup>();
  lookup->Name = hostName;
  lookup->Hints.ai_family = AF_INET;
  lookup->Hints.ai_socktype = SOCK_STREAM;
  lookup->Request.ar_name = lookup->Name.c_str();
  lookup->Request.ar_request = &lookup->Hints;
  gaicb* requests[] = {&lookup->Request};
  const int started = ::getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr);
  if (started != 0) {
    result.Error = HostLookupError(hostName, ::gai_strerror(started));
    return result;
  }
  if (!AwaitLookup(lookup->Request, timeoutMs)) {
    Abandon(std::move(lookup));
    result.Error = HostLookupError(hostName, "time-out after " + SecondsText(timeoutMs));
    return result;
  }
  const int status = ::gai_error(&lookup->Request);
  if (status != 0) {
    result.Error = HostLookupError(hostName, ::gai_strerror(status));
  } else {
    result.Addresses = IPv4Addresses(lookup->Request.ar_result);
  }
  FreeResult(*lookup);
  return result;
}

}  // namespace zyn
