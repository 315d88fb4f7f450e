#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Mail delivery over SMTP. A burst of mails shares one connection; a stop request aborts the
// mail in transfer at once.

namespace zyn {

// The account one burst delivers through.
struct TSmtpAccount {
  // "name", "name:port" (port 25) or "smtps://name[:port]" (TLS from the first byte, port 465).
  std::string Host;
  std::string User;
  std::string Password;
  // Log in; TLS is then required and the server's certificate verified.
  bool AuthNeeded = false;
};

struct TSmtpOptions {
  std::int64_t ConnectTimeoutMs = 30000;
  // The longest time one mail may take, the server's answers included.
  std::int64_t TransferTimeoutMs = 120000;
  // Certificates to trust in place of the system's.
  std::string CaFile;
  // The name this computer greets the server with; empty: the host name.
  std::string LocalName;
};

struct TSmtpMail {
  std::string From;
  std::vector<std::string> Recipients;
  // The whole message: header and body lines, each ending in CR LF.
  std::string Data;
};

struct TSmtpResult {
  bool Ok = true;
  // The server refused sender, recipient or data for good (a 5xx answer): sending the same
  // mail again is useless.
  bool Permanent = false;
  std::string Error;
};

struct TSmtpHost {
  bool ImplicitTls = false;
  std::string Name;
  int Port = 25;
};

// Nothing for a text that is none of the three host forms or names a port outside 1..65535.
std::optional<TSmtpHost> ParseSmtpHost(std::string_view text);

// One connection of a burst; it is closed when the object goes.
class TMailConnection {
 public:
  virtual ~TMailConnection() = default;
  virtual TSmtpResult SendMail(const TSmtpMail& mail) = 0;
};

// A way to deliver mails; tests put a fake in its place.
class TMailTransport {
 public:
  virtual ~TMailTransport() = default;
  // The connection is made by the first mail. A stop request on `stop` ends the mail in
  // transfer with an error.
  virtual std::unique_ptr<TMailConnection> OpenBurst(const TSmtpAccount& account,
                                                     std::stop_token stop) = 0;
};

std::shared_ptr<TMailTransport> MakeSmtpTransport(TSmtpOptions options = {});

}  // namespace zyn
