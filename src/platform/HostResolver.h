#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Host names to IPv4 addresses with a deadline: a resolver that does not answer must not hold
// up an open (or the user) for the tens of seconds a system resolver may take.

namespace zyn {

inline constexpr std::int64_t kHostLookupTimeoutMs = 5000;

struct THostLookup {
  // Dotted IPv4 addresses, each once, in the order the resolver gave them.
  std::vector<std::string> Addresses;
  // Empty on success, else "Cannot resolve host <name>: " + the reason.
  std::string Error;
  // The system resolver's EAI_ code of a failed lookup; 0 when it gave none (success, time-out).
  int ErrorCode = 0;
};

// A way to resolve names; tests install their own.
using THostResolver = std::function<THostLookup(const std::string& hostName)>;

// The system resolver, given up after `timeoutMs` ("Cannot resolve host <name>: time-out after
// 5 s"). A lookup given up goes on in the background until the system resolver returns.
THostLookup ResolveHostIPv4(const std::string& hostName,
                            std::int64_t timeoutMs = kHostLookupTimeoutMs);

// "Cannot resolve host <name>: " + reason.
std::string HostLookupError(const std::string& hostName, const std::string& reason);

// True when the resolver answered that the name has no address (EAI_NONAME, EAI_NODATA), as
// opposed to a resolver that could not answer.
bool HostNotFound(const THostLookup& lookup);

}  // namespace zyn
