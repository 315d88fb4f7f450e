/*
 * Delivers mail through libcurl's SMTP support, with one easy handle per burst driven by a multi
 * handle so that a wait can be cut short. TCurlTransport makes a TCurlConnection for each burst.
 * The constructor sets URL, timeouts, TLS, login and callbacks once; each SendMail adds sender,
 * recipients and body, then Perform runs perform and poll in turn until the mail is done or a stop
 * is requested. A stop callback wakes the poll at once. The debug callback records the first
 * refusal, from which a failure is judged permanent and explained.
 */
#include "platform/SmtpClient.h"

#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "base/NumberFormat.h"
#include "base/Text.h"
#include "platform/LocalHostName.h"

namespace zyn {

namespace {

constexpr std::string_view kImplicitTlsScheme = "smtps://";
constexpr int kDefaultImplicitTlsPort = 465;
// How long one wait for the server may last before the stop request is looked at again; a stop
// request also wakes the wait at once.
constexpr int kPollSliceMs = 1000;
// "Authentication required" is a login problem, not a refusal of the mail.
constexpr int kAuthenticationRequired = 530;

void InitCurlOnce() {
  static std::once_flag once;
  // curl_global_init is not safe to run from several threads at once; call_once runs it a single
  // time per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int ReplyCode(std::string_view reply) {
  // A reply shorter than three characters or without a numeric code gives 0, which passes no
  // refusal test.
  if (reply.size() < 3) return 0;
  return static_cast<int>(ParseInt(reply.substr(0, 3)).value_or(0));
}

// The first refusal (a 4xx or 5xx reply) of a mail and the command it answered; the client's
// QUIT after a failure must not hide it.
struct TDialogTrace {
  std::string LastCommand;
  std::string RefusedCommand;
  std::string Refusal;
};

// Keeps only the verb of a command, so that no login data stays in memory.
int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* trace = static_cast<TDialogTrace*>(user);
  std::string_view text = TrimTrailingControls(std::string_view(data, size));
  if (type == CURLINFO_HEADER_OUT) {
    // Only the verb up to the first space is kept: "RCPT TO:<a@b>" leaves "RCPT", and an AUTH line
    // leaves "AUTH" without its data.
    trace->LastCommand = text.substr(0, text.find(' '));
  } else if (type == CURLINFO_HEADER_IN && trace->Refusal.empty()) {
    // A multi-line reply such as "250-SIZE\n250 OK" is judged by its last line.
    const auto lastLineStart = text.rfind('\n');
    const std::string_view reply =
        lastLineStart == std::string_view::npos ? text : text.substr(lastLineStart + 1);
    if (ReplyCode(reply) >= 400) {
      trace->Refusal = reply;
      trace->RefusedCommand = trace->LastCommand;
    }
  }
  return 0;
}

std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* rest = static_cast<std::string_view*>(user);
  // size * count is the space curl offers; the view is advanced past what was copied, and a return
  // of 0 once it is empty ends the body.
  const std::size_t length = std::min(size * count, rest->size());
  std::memcpy(buffer, rest->data(), length);
  rest->remove_prefix(length);
  return length;
}

bool IsPermanentRefusal(const TDialogTrace& trace) {
  const int code = ReplyCode(trace.Refusal);
  const bool mailCommand = EqualsNoCase(trace.RefusedCommand, "MAIL") ||
                           EqualsNoCase(trace.RefusedCommand, "RCPT") ||
                           EqualsNoCase(trace.RefusedCommand, "DATA");
  // A 550 answer to RCPT counts as permanent; a 530, any 5xx to AUTH or QUIT, and every 4xx do
  // not.
  return mailCommand && code >= 500 && code <= 599 && code != kAuthenticationRequired;
}

class TCurlList {
 public:
  TCurlList() = default;
  ~TCurlList() { curl_slist_free_all(FList); }
  TCurlList(const TCurlList&) = delete;
  TCurlList& operator=(const TCurlList&) = delete;
  void Append(const std::string& text) { FList = curl_slist_append(FList, text.c_str()); }
  curl_slist* Get() const { return FList; }

 private:
  curl_slist* FList = nullptr;
};

std::string AngleAddress(const std::string& address) {
  return "<" + address + ">";
}

std::optional<int> ParsePort(std::string_view text) {
  const auto port = ParseInt(text);
  // Text with blanks around the number, such as " 25", is refused rather than trimmed.
  if (!port || *port < 1 || *port > 65535 || text != TrimBlanksAndControls(text)) {
    return std::nullopt;
  }
  return static_cast<int>(*port);
}

bool IsHostNameByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool IsHostName(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsHostNameByte);
}

// The name goes into the URL, so only host-name bytes may pass.
std::string GreetingName(const std::string& configured) {
  std::string name = configured.empty() ? LocalHostName() : configured;
  // A name with any other byte, such as a slash, would change the URL, so "localhost" is used in
  // its place.
  return IsHostName(name) ? name : std::string("localhost");
}

class TCurlConnection final : public TMailConnection {
 public:
  TCurlConnection(const TSmtpAccount& account, const TSmtpOptions& options, std::stop_token stop)
      : FMulti(curl_multi_init()), FEasy(curl_easy_init()), FStop(std::move(stop)) {
    // A stop_callback runs on the thread calling request_stop, or right here if a stop was already
    // requested; it only wakes curl_multi_poll, and Perform does the rest.
    FWake.emplace(FStop, [multi = FMulti] {
      if (multi != nullptr) curl_multi_wakeup(multi);
    });
    // Without an easy handle nothing is set up; SendMail then reports that the client could not be
    // created.
    if (FEasy != nullptr) Configure(account, options);
  }

  ~TCurlConnection() override {
    // The stop callback goes first, so it cannot wake a multi handle that is being cleaned up.
    FWake.reset();
    if (FEasy != nullptr) curl_easy_cleanup(FEasy);
    if (FMulti != nullptr) curl_multi_cleanup(FMulti);
  }

  TCurlConnection(const TCurlConnection&) = delete;
  TCurlConnection& operator=(const TCurlConnection&) = delete;

  TSmtpResult SendMail(const TSmtpMail& mail) override {
    if (FMulti == nullptr || FEasy == nullptr) return Failure("cannot create the mail client");
    if (!FSetupError.empty()) return Failure(FSetupError);
    TCurlList recipients;
    for (const std::string& recipient : mail.Recipients) recipients.Append(AngleAddress(recipient));
    const std::string from = AngleAddress(mail.From);
    std::string_view rest = mail.Data;
    // Trace and error buffer start empty for each mail, so a refusal of an earlier mail cannot be
    // reported again.
    FTrace = {};
    FErrorBuffer[0] = '\0';
    curl_easy_setopt(FEasy, CURLOPT_MAIL_FROM, from.c_str());
    curl_easy_setopt(FEasy, CURLOPT_MAIL_RCPT, recipients.Get());
    // `rest` and `recipients` live only in this call; the options pointing at them are cleared
    // after Perform.
    curl_easy_setopt(FEasy, CURLOPT_READDATA, &rest);
    const CURLcode code = Perform();
    curl_easy_setopt(FEasy, CURLOPT_MAIL_RCPT, nullptr);
    curl_easy_setopt(FEasy, CURLOPT_READDATA, nullptr);
    if (code == CURLE_OK) return {};
    TSmtpResult result = Failure(ErrorText(code));
    // Only a 5xx answer to MAIL, RCPT or DATA marks the failure as permanent.
    result.Permanent = IsPermanentRefusal(FTrace);
    return result;
  }

 private:
  static TSmtpResult Failure(std::string error) { return {false, false, std::move(error)}; }

  static int OnSocket(void* socket, curl_socket_t fd, curlsocktype) {
    *static_cast<curl_socket_t*>(socket) = fd;
    return CURL_SOCKOPT_OK;
  }

  // A closed descriptor may soon belong to someone else: it is forgotten first.
  static int OnCloseSocket(void* socket, curl_socket_t fd) {
    auto& known = *static_cast<curl_socket_t*>(socket);
    if (known == fd) known = CURL_SOCKET_BAD;
    return close(fd);
  }

  void Configure(const TSmtpAccount& account, const TSmtpOptions& options) {
    const auto host = ParseSmtpHost(account.Host);
    if (!host) {
      FSetupError = "Invalid SMTP host: " + account.Host;
      return;
    }
    const std::string localName = GreetingName(options.LocalName);
    FUrl = (host->ImplicitTls ? "smtps://" : "smtp://") + host->Name + ":" +
           std::to_string(host->Port) + "/" + localName;
    curl_easy_setopt(FEasy, CURLOPT_URL, FUrl.c_str());
    curl_easy_setopt(FEasy, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(FEasy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(FEasy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.ConnectTimeoutMs));
    curl_easy_setopt(FEasy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.TransferTimeoutMs));
    // Also bounds the wait for the answer to QUIT when a burst ends.
    curl_easy_setopt(
        FEasy, CURLOPT_SERVER_RESPONSE_TIMEOUT,
        static_cast<long>(std::max<std::int64_t>(1, (options.TransferTimeoutMs + 999) / 1000)));
    curl_easy_setopt(FEasy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(FEasy, CURLOPT_READFUNCTION, OnRead);
    curl_easy_setopt(FEasy, CURLOPT_ERRORBUFFER, FErrorBuffer);
    curl_easy_setopt(FEasy, CURLOPT_SOCKOPTFUNCTION, OnSocket);
    curl_easy_setopt(FEasy, CURLOPT_SOCKOPTDATA, &FSocket);
    curl_easy_setopt(FEasy, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
    curl_easy_setopt(FEasy, CURLOPT_CLOSESOCKETDATA, &FSocket);
    // libcurl calls the debug function only in verbose mode, so OnDebug depends on this.
    curl_easy_setopt(FEasy, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(FEasy, CURLOPT_DEBUGFUNCTION, OnDebug);
    curl_easy_setopt(FEasy, CURLOPT_DEBUGDATA, &FTrace);
    // Credentials never travel in clear; without them TLS is used whenever the server offers it.
    curl_easy_setopt(FEasy, CURLOPT_USE_SSL,
                     static_cast<long>(account.AuthNeeded ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    if (!options.CaFile.empty()) curl_easy_setopt(FEasy, CURLOPT_CAINFO, options.CaFile.c_str());
    if (account.AuthNeeded) {
      curl_easy_setopt(FEasy, CURLOPT_USERNAME, account.User.c_str());
      curl_easy_setopt(FEasy, CURLOPT_PASSWORD, account.Password.c_str());
    }
  }

  CURLcode Perform() {
    // The handle is added for each mail and removed at the end, so the next SendMail can add it
    // again and reuse the open connection.
    if (curl_multi_add_handle(FMulti, FEasy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(FMulti, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // The result is looked at before the stop, so a mail that finished is not reported as
      // aborted.
      if (const auto done = DoneResult()) {
        result = *done;
        break;
      }
      if (FStop.stop_requested()) {
        result = CURLE_ABORTED_BY_CALLBACK;
        // A stopped transfer says no QUIT: a server that does not answer would hold the stop
        // for the whole response time.
        if (FSocket != CURL_SOCKET_BAD) shutdown(FSocket, SHUT_RDWR);
        break;
      }
      // Returns on activity, on curl_multi_wakeup from the stop callback, or after kPollSliceMs at
      // the latest.
      curl_multi_poll(FMulti, nullptr, 0, kPollSliceMs, nullptr);
    }
    curl_multi_remove_handle(FMulti, FEasy);
    return result;
  }

  std::optional<CURLcode> DoneResult() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(FMulti, &left)) {
      // The multi handle holds this one easy handle only, so the first DONE message is its result.
      if (message->msg == CURLMSG_DONE) return message->data.result;
    }
    return std::nullopt;
  }

  std::string ErrorText(CURLcode code) const {
    if (code == CURLE_ABORTED_BY_CALLBACK) return "aborted";
    // The error buffer, when filled, holds curl's more detailed message for this transfer.
    std::string text = FErrorBuffer[0] != '\0' ? FErrorBuffer : curl_easy_strerror(code);
    // The server's refusal is added unless the message already contains it.
    if (!FTrace.Refusal.empty() && text.find(FTrace.Refusal) == std::string::npos) {
      text += " (" + FTrace.Refusal + ")";
    }
    return text;
  }

  CURLM* const FMulti;
  CURL* const FEasy;
  const std::stop_token FStop;
  std::optional<std::stop_callback<std::function<void()>>> FWake;
  std::string FUrl;
  std::string FSetupError;
  TDialogTrace FTrace;
  char FErrorBuffer[CURL_ERROR_SIZE] = {};
  curl_socket_t FSocket = CURL_SOCKET_BAD;
};

class TCurlTransport final : public TMailTransport {
 public:
  explicit TCurlTransport(TSmtpOptions options) : FOptions(std::move(options)) { InitCurlOnce(); }

  std::unique_ptr<TMailConnection> OpenBurst(const TSmtpAccount& account,
                                             std::stop_token stop) override {
    return std::make_unique<TCurlConnection>(account, FOptions, std::move(stop));
  }

 private:
  const TSmtpOptions FOptions;
};

}  // namespace

std::optional<TSmtpHost> ParseSmtpHost(std::string_view text) {
  TSmtpHost host;
  // The scheme is matched without regard to case and sets port 465, which an explicit port still
  // overrides.
  if (StartsWithNoCase(text, kImplicitTlsScheme)) {
    host.ImplicitTls = true;
    host.Port = kDefaultImplicitTlsPort;
    text.remove_prefix(kImplicitTlsScheme.size());
  }
  const auto colon = text.find(':');
  if (colon != std::string_view::npos) {
    // The text after the first colon must be a whole port: "mx:2525" gives 2525, while "mx:" and
    // "mx:0" fail.
    const auto port = ParsePort(text.substr(colon + 1));
    if (!port) return std::nullopt;
    host.Port = *port;
    text = text.substr(0, colon);
  }
  if (!IsHostName(text)) return std::nullopt;
  host.Name = text;
  return host;
}

std::shared_ptr<TMailTransport> MakeSmtpTransport(TSmtpOptions options) {
  return std::make_shared<TCurlTransport>(std::move(options));
}

}  // namespace zyn
