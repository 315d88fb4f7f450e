/*
 * Performs SNMP v2c GET requests through net-snmp's single-session API and converts the answers
 * into TSnmpVarbind values. Get first checks the request and sets up the library once. Under a
 * process-wide library lock it then opens a session and sends the PDU. After that it loops:
 * collect the session's sockets and deadline, poll them together with the stop eventfd while the
 * lock is released, and hand ready sockets or an expired deadline back to the library. The library
 * reports the outcome through OnSnmpSessionEvent into a TSnmpExchange on Get's stack, and that
 * ends the loop. SnmpResultOfResponseDatagram runs the same conversion on a single datagram
 * without a session.
 */
#include "platform/SnmpClient.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <exception>
#include <limits>
#include <system_error>

#include "platform/OsError.h"

// net-snmp defines many short macros; its headers come last and stay in this file.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <net-snmp/library/large_fd_set.h>

namespace zyn {

namespace {

// Sizes the OID buffer in BuildSnmpGetPdu and caps the arcs in ParseNumericSnmpOid, so every
// parsed OID fits that buffer.
constexpr std::size_t kMaxSnmpOidArcs = MAX_OID_LEN;
// A day: longer waits are a mistake, and the library counts in microseconds.
constexpr std::int64_t kMaxSnmpTimeoutMs = 86'400'000;

// One row per library type code: SnmpValueTypeOfAsn searches by Asn and SnmpValueTypeName by Type,
// so a row added here serves both directions.
struct TSnmpTypeRow {
  int Asn;
  TSnmpValueType Type;
  const char* Name;
};

constexpr std::array kSnmpTypeTable{
    TSnmpTypeRow{ASN_INTEGER, TSnmpValueType::Integer, "INTEGER"},
    TSnmpTypeRow{ASN_GAUGE, TSnmpValueType::Gauge32, "Gauge32"},
    TSnmpTypeRow{ASN_COUNTER, TSnmpValueType::Counter32, "Counter32"},
    TSnmpTypeRow{ASN_COUNTER64, TSnmpValueType::Counter64, "Counter64"},
    TSnmpTypeRow{ASN_TIMETICKS, TSnmpValueType::TimeTicks, "TimeTicks"},
    TSnmpTypeRow{ASN_OCTET_STR, TSnmpValueType::OctetString, "OCTET STRING"},
    TSnmpTypeRow{ASN_OBJECT_ID, TSnmpValueType::ObjectId, "OBJECT IDENTIFIER"},
    TSnmpTypeRow{ASN_IPADDRESS, TSnmpValueType::IpAddress, "IpAddress"},
    TSnmpTypeRow{ASN_OPAQUE, TSnmpValueType::Opaque, "Opaque"},
    TSnmpTypeRow{ASN_NULL, TSnmpValueType::Null, "NULL"},
    TSnmpTypeRow{SNMP_NOSUCHOBJECT, TSnmpValueType::NoSuchObject, "noSuchObject"},
    TSnmpTypeRow{SNMP_NOSUCHINSTANCE, TSnmpValueType::NoSuchInstance, "noSuchInstance"},
    TSnmpTypeRow{SNMP_ENDOFMIBVIEW, TSnmpValueType::EndOfMibView, "endOfMibView"},
};

// A linear search: any code missing from the table becomes Other, and FillSnmpVarbindValue then
// leaves the value fields at their defaults.
TSnmpValueType SnmpValueTypeOfAsn(int asn) {
  for (const auto& row : kSnmpTypeTable) {
    if (row.Asn == asn) return row.Type;
  }
  return TSnmpValueType::Other;
}

// This build of the library keeps request ids, statistics and error texts in unguarded
// process-wide variables: every call into it runs under this lock, released only while waiting.
std::mutex& NetSnmpLibraryMutex() {
  // A function-local static is built on first use, so the lock exists before any caller needs it,
  // InitNetSnmpLibraryOnce included.
  static std::mutex mutex;
  return mutex;
}

// The library is set up once per process: no configuration files, no persistent state and no
// MIB modules (requests name their objects by number), so nothing outside our own settings
// changes what a request does.
void InitNetSnmpLibraryOnce() {
  // call_once also makes concurrent first callers wait until setup has finished, so no request
  // reaches a half-initialized library.
  static std::once_flag once;
  std::call_once(once, [] {
    std::lock_guard library(NetSnmpLibraryMutex());
    // The library would write its complaints about single datagrams to stderr; a request's
    // outcome is what callers log. Set before anything can log.
    netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
    register_mib_handlers();
    // A writable array because netsnmp_config takes a non-const char pointer.
    char noMibModules[] = "mibs :";
    netsnmp_config(noMibModules);
    netsnmp_set_mib_directory("");
    // The library sets the character-type locale from the environment; the process keeps its own.
    const std::string characterLocale = std::setlocale(LC_CTYPE, nullptr);
    init_snmp("zyn");
    std::setlocale(LC_CTYPE, characterLocale.c_str());
  });
}

std::string DottedSnmpOid(const oid* arcs, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += '.';
    text += std::to_string(arcs[i]);
  }
  return text;
}

// Reads exactly four bytes; FillSnmpVarbindValue checks the length before calling.
std::string DottedIpv4(const unsigned char* bytes) {
  return std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
         std::to_string(bytes[2]) + "." + std::to_string(bytes[3]);
}

// Picks the field from the Type already set in varbind, so SnmpValueTypeOfAsn must run first. A
// null value pointer or an unhandled type leaves Integer at 0 and Text empty.
void FillSnmpVarbindValue(const netsnmp_variable_list& variable, TSnmpVarbind& varbind) {
  switch (varbind.Type) {
    case TSnmpValueType::Integer:
      if (variable.val.integer != nullptr) varbind.Integer = *variable.val.integer;
      break;
    case TSnmpValueType::Gauge32:
    case TSnmpValueType::Counter32:
    case TSnmpValueType::TimeTicks:
      if (variable.val.integer != nullptr) {
        // The trip through uint32 stops sign extension: a stored value of -1 becomes 4294967295,
        // not -1.
        varbind.Integer = static_cast<std::uint32_t>(*variable.val.integer);
      }
      break;
    case TSnmpValueType::Counter64:
      if (variable.val.counter64 != nullptr) {
        // For example, high 1 and low 2 give 4294967298. Values above the int64 maximum come out
        // negative, with their bit pattern kept.
        const std::uint64_t value =
            (static_cast<std::uint64_t>(variable.val.counter64->high & 0xFFFFFFFFu) << 32) |
            (variable.val.counter64->low & 0xFFFFFFFFu);
        varbind.Integer = static_cast<std::int64_t>(value);
      }
      break;
    case TSnmpValueType::OctetString:
    case TSnmpValueType::Opaque:
      if (variable.val.string != nullptr) {
        varbind.Text.assign(reinterpret_cast<const char*>(variable.val.string), variable.val_len);
      }
      break;
    case TSnmpValueType::ObjectId:
      if (variable.val.objid != nullptr) {
        // val_len counts bytes, so dividing by sizeof(oid) gives the number of arcs.
        varbind.Text = DottedSnmpOid(variable.val.objid, variable.val_len / sizeof(oid));
      }
      break;
    case TSnmpValueType::IpAddress:
      if (variable.val.string != nullptr && variable.val_len == 4) {
        varbind.Text = DottedIpv4(variable.val.string);
      }
      break;
    default:
      break;
  }
}

// Walks the linked variable list in order, so the result holds one varbind per variable, in the
// agent's order.
std::vector<TSnmpVarbind> SnmpVarbindsOfPdu(const netsnmp_pdu& pdu) {
  std::vector<TSnmpVarbind> varbinds;
  for (const netsnmp_variable_list* variable = pdu.variables; variable != nullptr;
       variable = variable->next_variable) {
    TSnmpVarbind varbind;
    varbind.Oid = DottedSnmpOid(variable->name, variable->name_length);
    varbind.Type = SnmpValueTypeOfAsn(variable->type);
    FillSnmpVarbindValue(*variable, varbind);
    varbinds.push_back(std::move(varbind));
  }
  return varbinds;
}

// What the library's callback saw of the one request in flight.
struct TSnmpExchange {
  // WaitForSnmpExchange loops until this is true; it is set by TakeSnmpSessionEvent or by the
  // catch in OnSnmpSessionEvent.
  bool Done = false;
  TSnmpGetResult Result;
};

// Sets Done up front and clears it only for operations that do not end the request. pdu is
// dereferenced only for a received message, the one case handled here that reads it.
void TakeSnmpSessionEvent(int operation, const netsnmp_pdu* pdu, TSnmpExchange& exchange) {
  exchange.Done = true;
  TSnmpGetResult& result = exchange.Result;
  switch (operation) {
    case NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE:
      if (pdu->errstat != SNMP_ERR_NOERROR) {
        result.Status = TSnmpGetStatus::ErrorStatus;
        result.ErrorStatus = pdu->errstat;
        result.ErrorIndex = pdu->errindex;
        // For example, errstat 2 gives "SNMP error status 2".
        result.Error = "SNMP error status " + std::to_string(pdu->errstat);
      } else {
        result.Status = TSnmpGetStatus::Answered;
        result.Varbinds = SnmpVarbindsOfPdu(*pdu);
      }
      break;
    case NETSNMP_CALLBACK_OP_SEND_FAILED:
      // Error stays empty here; after the wait, Get sees this and fills it from the session's
      // error.
      result.Status = TSnmpGetStatus::SendFailed;
      break;
    case NETSNMP_CALLBACK_OP_TIMED_OUT:
      result.Status = TSnmpGetStatus::TimedOut;
      result.Error = "No answer";
      break;
    default:
      // Not the end of the request.
      exchange.Done = false;
      break;
  }
}

// Called by the library from inside our own read and time-out calls; nothing may escape into
// its C code.
int OnSnmpSessionEvent(int operation, netsnmp_session* /*session*/, int /*requestId*/,
                       netsnmp_pdu* pdu, void* magic) {
  // magic is the TSnmpExchange that StartSnmpGet passed to snmp_sess_async_send. It lives on Get's
  // stack and outlives the session, because Get declares the session handle after it and so
  // destroys the handle first.
  auto& exchange = *static_cast<TSnmpExchange*>(magic);
  // Any std::exception thrown during conversion, such as bad_alloc, discards the partial result
  // and ends the request as TimedOut, carrying the exception's text.
  try {
    TakeSnmpSessionEvent(operation, pdu, exchange);
  } catch (const std::exception& error) {
    exchange.Done = true;
    exchange.Result = TSnmpGetResult{};
    exchange.Result.Status = TSnmpGetStatus::TimedOut;
    exchange.Result.Error = std::string("Answer not taken: ") + error.what();
  }
  return 1;
}

TSnmpGetResult SnmpRequestRefused(const std::string& error) {
  TSnmpGetResult result;
  result.Status = TSnmpGetStatus::BadRequest;
  result.Error = error;
  return result;
}

TSnmpGetResult SnmpStoppedResult() {
  TSnmpGetResult result;
  result.Status = TSnmpGetStatus::Stopped;
  result.Error = "Stopped";
  return result;
}

// The error of a request or session that failed to send, read from the library.
void FillSnmpSendFailure(void* session, TSnmpGetResult& result) {
  // Reads the library's last error for this session. A system errno takes precedence over the
  // library's text, and that library-allocated text is released with free.
  int systemError = 0;
  int snmpError = 0;
  char* text = nullptr;
  snmp_sess_error(session, &systemError, &snmpError, &text);
  result.Status = TSnmpGetStatus::SendFailed;
  result.SystemError = systemError;
  if (systemError != 0) {
    result.Error = OsErrorText(systemError);
  } else if (text != nullptr) {
    result.Error = text;
  } else {
    result.Error = "Send failed";
  }
  std::free(text);
}

// Returns the first problem found, checking address, port, OIDs, then time-out and retries, or an
// empty string when the request is usable. Get refuses the request before touching the library
// whenever this is non-empty.
std::string SnmpRequestProblem(const TSnmpGetRequest& request) {
  in_addr address{};
  if (inet_pton(AF_INET, request.Address.c_str(), &address) != 1) {
    return "Invalid IP address: " + request.Address;
  }
  if (request.Port < 1 || request.Port > 65535) {
    return "Invalid port: " + std::to_string(request.Port);
  }
  if (request.Oids.empty()) return "No object to read";
  // The parsed arcs are thrown away here; BuildSnmpGetPdu parses the same texts again and relies
  // on this check having passed.
  std::vector<std::uint32_t> arcs;
  for (const auto& text : request.Oids) {
    if (!ParseNumericSnmpOid(text, arcs)) return "Invalid object identifier: " + text;
  }
  // A TimeoutMs of 0 or one above a day is refused; Retries of 0 means a single try.
  if (request.TimeoutMs < 1 || request.TimeoutMs > kMaxSnmpTimeoutMs || request.Retries < 0) {
    return "Invalid time-out or retries";
  }
  return {};
}

// Closing takes the library lock, so a handle must never be destroyed while that lock is held.
struct TSnmpSessionCloser {
  void operator()(void* session) const {
    std::lock_guard library(NetSnmpLibraryMutex());
    snmp_sess_close(session);
  }
};
using TSnmpSessionHandle = std::unique_ptr<void, TSnmpSessionCloser>;

// Ties the library's descriptor set to a scope; copying is deleted so the set is cleaned up
// exactly once.
struct TLargeFdSet {
  netsnmp_large_fd_set Set;
  TLargeFdSet() { netsnmp_large_fd_set_init(&Set, FD_SETSIZE); }
  ~TLargeFdSet() { netsnmp_large_fd_set_cleanup(&Set); }
  TLargeFdSet(const TLargeFdSet&) = delete;
  TLargeFdSet& operator=(const TLargeFdSet&) = delete;
};

// A non-zero block means the library has no deadline pending, so poll waits with no time-out (-1).
// Otherwise, 1 s and 500 µs left give 1,000,500 µs, which rounds up to 1001 ms; the result is
// capped at INT_MAX for poll.
int PollTimeoutMs(const timeval& left, int block) {
  if (block != 0) return -1;
  const long long micros = static_cast<long long>(left.tv_sec) * 1000000LL + left.tv_usec;
  // Rounded up: a wait that ends early would only spin until the library's deadline.
  const long long ms = (micros + 999) / 1000;
  return static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

// The session's sockets and the stop signal; the stop signal comes first.
void CollectSnmpPollFds(void* session, int stopFd, std::vector<pollfd>& fds, int& timeoutMs) {
  TLargeFdSet sockets;
  int socketCount = 0;
  int block = 1;
  timeval left{};
  // NOALARMS keeps library alarms out of the deadline, so only the session's own request time-outs
  // shape it.
  snmp_sess_select_info2_flags(session, &socketCount, &sockets.Set, &left, &block,
                               NETSNMP_SELECT_NOALARMS);
  fds.assign(1, pollfd{stopFd, POLLIN, 0});
  // socketCount is one above the highest descriptor in the set, so each descriptor below it is
  // tested.
  for (int fd = 0; fd < socketCount; ++fd) {
    if (netsnmp_large_fd_is_set(fd, &sockets.Set) != 0) fds.push_back(pollfd{fd, POLLIN, 0});
  }
  timeoutMs = PollTimeoutMs(left, block);
}

// Index 0 is the stop eventfd and is skipped. Sockets with any revents, errors included, go to the
// library.
void ReadReadySnmpSockets(void* session, const std::vector<pollfd>& fds) {
  TLargeFdSet ready;
  for (std::size_t i = 1; i < fds.size(); ++i) {
    if (fds[i].revents != 0) netsnmp_large_fd_setfd(fds[i].fd, &ready.Set);
  }
  // A datagram that does not decode, or answers another request, is dropped by the library and
  // the request waits on.
  snmp_sess_read2(session, &ready.Set);
}

// Drives the session until the request ends; false when stopped first.
bool WaitForSnmpExchange(void* session, int stopFd, TSnmpExchange& exchange) {
  // The library lock is held while collecting descriptors and while reading or timing out, but not
  // across poll, so other clients' requests can proceed during the wait.
  std::vector<pollfd> fds;
  while (!exchange.Done) {
    int timeoutMs = -1;
    {
      std::lock_guard library(NetSnmpLibraryMutex());
      CollectSnmpPollFds(session, stopFd, fds, timeoutMs);
    }
    const int ready = poll(fds.data(), fds.size(), timeoutMs);
    if (ready < 0) {
      // A signal that interrupts poll just leads to recomputing descriptors and the deadline, then
      // waiting again.
      if (errno == EINTR) continue;
      exchange.Result.Status = TSnmpGetStatus::SendFailed;
      exchange.Result.SystemError = errno;
      exchange.Result.Error = OsErrorText(errno);
      return true;
    }
    // The stop signal is checked before the sockets, so a stop wins even when an answer is ready.
    // The eventfd stays readable, so later Gets stop too.
    if ((fds[0].revents & POLLIN) != 0) return false;
    std::lock_guard library(NetSnmpLibraryMutex());
    if (ready == 0) {
      // Zero ready descriptors means the deadline passed; the library then retries, or after the
      // last try calls back with TIMED_OUT.
      snmp_sess_timeout(session);
    } else {
      ReadReadySnmpSockets(session, fds);
    }
  }
  return true;
}

// Every text has already passed SnmpRequestProblem, so each parse succeeds and fits the
// kMaxSnmpOidArcs buffer; only the first arcs.size() entries of name are passed on.
netsnmp_pdu* BuildSnmpGetPdu(const std::vector<std::string>& oids) {
  netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
  std::vector<std::uint32_t> arcs;
  std::array<oid, kMaxSnmpOidArcs> name{};
  for (const auto& text : oids) {
    ParseNumericSnmpOid(text, arcs);
    std::copy(arcs.begin(), arcs.end(), name.begin());
    snmp_add_null_var(pdu, name.data(), arcs.size());
  }
  return pdu;
}

// Returns the opened session, or null with failure filled in. settings points into the locals peer
// and community, which live until snmp_sess_open returns.
void* OpenSnmpSession(const TSnmpGetRequest& request, TSnmpGetResult& failure) {
  netsnmp_session settings;
  snmp_sess_init(&settings);
  std::string peer = "udp:" + request.Address + ":" + std::to_string(request.Port);
  std::string community = request.Community;
  settings.version = SNMP_VERSION_2c;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<unsigned char*>(community.data());
  settings.community_len = community.size();
  // The library counts microseconds: 1000 ms becomes 1,000,000.
  settings.timeout = static_cast<long>(request.TimeoutMs * 1000);
  settings.retries = request.Retries;
  void* session = snmp_sess_open(&settings);
  if (session == nullptr) {
    int systemError = 0;
    int snmpError = 0;
    char* text = nullptr;
    // With no session yet, the error is read from the settings; as in FillSnmpSendFailure, errno
    // text wins over the library's text.
    snmp_error(&settings, &systemError, &snmpError, &text);
    failure.Status = TSnmpGetStatus::SendFailed;
    failure.SystemError = systemError;
    failure.Error = systemError != 0 ? OsErrorText(systemError)
                                     : std::string(text != nullptr ? text : "Cannot open session");
    std::free(text);
  }
  return session;
}

// Opens the session and sends the request; false with the failure in the exchange's result.
bool StartSnmpGet(const TSnmpGetRequest& request, TSnmpExchange& exchange,
                  TSnmpSessionHandle& session) {
  // Opening and sending happen under one hold of the library lock.
  std::lock_guard library(NetSnmpLibraryMutex());
  void* opened = OpenSnmpSession(request, exchange.Result);
  if (opened == nullptr) return false;
  netsnmp_pdu* pdu = BuildSnmpGetPdu(request.Oids);
  // On send failure the PDU is freed here, and the error is read before the session is closed.
  if (snmp_sess_async_send(opened, pdu, OnSnmpSessionEvent, &exchange) == 0) {
    snmp_free_pdu(pdu);
    FillSnmpSendFailure(opened, exchange.Result);
    snmp_sess_close(opened);
    return false;
  }
  // session is empty when Get calls this. Resetting a non-empty handle would run the closer, which
  // takes the library lock already held here.
  session.reset(opened);
  return true;
}

}  // namespace

// Reverse lookup in the same table: Other, and any value not listed, give "other".
const char* SnmpValueTypeName(TSnmpValueType type) {
  for (const auto& row : kSnmpTypeTable) {
    if (row.Type == type) return row.Name;
  }
  return "other";
}

// Uses its own TSnmpExchange, so the conversion is the same TakeSnmpSessionEvent path that Get
// uses.
TSnmpGetResult SnmpResultOfResponseDatagram(const std::string& datagram) {
  InitNetSnmpLibraryOnce();
  TSnmpExchange exchange;
  std::lock_guard library(NetSnmpLibraryMutex());
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_2c;
  std::unique_ptr<netsnmp_pdu, decltype(&snmp_free_pdu)> pdu(snmp_pdu_create(SNMP_MSG_RESPONSE),
                                                             &snmp_free_pdu);
  // Copied because snmp_parse takes a non-const buffer.
  std::string bytes = datagram;
  const int failed = snmp_parse(nullptr, &settings, pdu.get(),
                                reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  // Anything that fails to parse, is not a Response PDU or is not v2c reports TimedOut. That
  // matches how Get ends when only such datagrams arrive.
  if (failed != 0 || pdu->command != SNMP_MSG_RESPONSE || pdu->version != SNMP_VERSION_2c) {
    exchange.Result.Status = TSnmpGetStatus::TimedOut;
    exchange.Result.Error = "Not a response";
    return exchange.Result;
  }
  TakeSnmpSessionEvent(NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE, pdu.get(), exchange);
  return exchange.Result;
}

// True for the five types whose value FillSnmpVarbindValue stores in Integer.
bool TSnmpVarbind::HasInteger() const {
  switch (Type) {
    case TSnmpValueType::Integer:
    case TSnmpValueType::Gauge32:
    case TSnmpValueType::Counter32:
    case TSnmpValueType::Counter64:
    case TSnmpValueType::TimeTicks:
      return true;
    default:
      return false;
  }
}

// For example, ".1.3.6" gives {1,3,6} and "1" fails with one arc. "1..3", "1.3." and "-1" fail
// because from_chars finds no digits where it looks, and "4294967296" fails as out of range for
// uint32. arcs is cleared first and may hold a partial result after a failure.
bool ParseNumericSnmpOid(const std::string& text, std::vector<std::uint32_t>& arcs) {
  arcs.clear();
  const char* position = text.data();
  const char* const end = text.data() + text.size();
  if (position != end && *position == '.') ++position;
  while (true) {
    std::uint32_t arc = 0;
    const auto [next, error] = std::from_chars(position, end, arc);
    if (error != std::errc() || next == position) return false;
    arcs.push_back(arc);
    // Checked after each push, so an overlong OID stops parsing at the first arc too many.
    if (arcs.size() > kMaxSnmpOidArcs) return false;
    position = next;
    if (position == end) break;
    if (*position != '.') return false;
    ++position;
  }
  return arcs.size() >= 2;
}

// Non-blocking, so ResetStop's read returns at once when no stop is pending. A failed eventfd
// throws, so a constructed client always holds a valid FStopFd.
NetSnmpClient::NetSnmpClient() : FStopFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (FStopFd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

NetSnmpClient::~NetSnmpClient() {
  close(FStopFd);
}

// Adds one to the eventfd counter, making it readable. Only ResetStop reads it, so the stop holds
// for every later Get.
void NetSnmpClient::Stop() {
  const std::uint64_t one = 1;
  // A full counter means a stop is pending anyway.
  [[maybe_unused]] const ssize_t written = write(FStopFd, &one, sizeof one);
}

// Reading an eventfd returns the counter and sets it to zero, so one read undoes any number of
// Stop calls. With nothing pending, the non-blocking read fails without effect.
void NetSnmpClient::ResetStop() {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t read = ::read(FStopFd, &count, sizeof count);
}

TSnmpGetResult NetSnmpClient::Get(const TSnmpGetRequest& request) {
  // Runs one Get per client at a time. Stop takes no lock, so it can interrupt a Get from another
  // thread.
  std::lock_guard lock(FGetMutex);
  pollfd stop{FStopFd, POLLIN, 0};
  // A zero-timeout poll only checks whether a stop is pending; it does not consume it.
  if (poll(&stop, 1, 0) > 0) return SnmpStoppedResult();
  if (auto problem = SnmpRequestProblem(request); !problem.empty()) {
    return SnmpRequestRefused(problem);
  }
  InitNetSnmpLibraryOnce();
  TSnmpExchange exchange;
  TSnmpSessionHandle session;
  if (!StartSnmpGet(request, exchange, session)) return exchange.Result;
  if (!WaitForSnmpExchange(session.get(), FStopFd, exchange)) return SnmpStoppedResult();
  // A SEND_FAILED callback leaves Error empty, so the session's error is read here while the
  // session is still open.
  if (exchange.Result.Status == TSnmpGetStatus::SendFailed && exchange.Result.Error.empty()) {
    std::lock_guard library(NetSnmpLibraryMutex());
    FillSnmpSendFailure(session.get(), exchange.Result);
  }
  return exchange.Result;
}

std::unique_ptr<TSnmpClient> MakeNetSnmpClient() {
  return std::make_unique<NetSnmpClient>();
}

}  // namespace zyn
