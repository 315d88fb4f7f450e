/*
 * Checks ParseSmtpHost, which turns host text into a name, a port and an implicit-TLS flag. It
 * also checks that a transport from MakeSmtpTransport fails a mail at once when its host text does
 * not parse.
 */
#include "platform/SmtpClient.h"

#include <gtest/gtest.h>

namespace zyn {
namespace {

TEST(SmtpClientTest, HostsAreNameNameWithPortOrImplicitTls) {
  struct HostCase {
    const char* Text;
    bool ImplicitTls;
    const char* Name;
    int Port;
  };
  const HostCase good[] = {{"smtp.lab.example", false, "smtp.lab.example", 25},
                           {"smtp.lab.example:587", false, "smtp.lab.example", 587},
                           {"smtps://mail.lab", true, "mail.lab", 465},
                           {"SMTPS://mail.lab:2465", true, "mail.lab", 2465},
                           {"127.0.0.1:2525", false, "127.0.0.1", 2525}};
  for (const HostCase& c : good) {
    const auto host = ParseSmtpHost(c.Text);
    ASSERT_TRUE(host.has_value()) << c.Text;
    EXPECT_EQ(host->ImplicitTls, c.ImplicitTls) << c.Text;
    EXPECT_EQ(host->Name, c.Name) << c.Text;
    EXPECT_EQ(host->Port, c.Port) << c.Text;
  }
  for (const char* bad : {"", "smtps://", "host:", "host:0", "host:65536", "host: 25",
                          "smtp://host", "host/path", "ho st", "host:25\r\nQUIT"}) {
    EXPECT_FALSE(ParseSmtpHost(bad).has_value()) << bad;
  }
}

TEST(SmtpClientTest, AHostThatIsNoHostFailsTheMailWithoutNetwork) {
  const auto transport = MakeSmtpTransport();
  std::stop_source stop;
  const auto connection =
      transport->OpenBurst({"smtp://bad host", "", "", false}, stop.get_token());
  // The error repeats the host text as given, and the result is not marked Permanent.
  const TSmtpResult result = connection->SendMail({"a@x.org", {"b@y.org"}, "Subject: s\r\n\r\n"});
  EXPECT_FALSE(result.Ok);
  EXPECT_FALSE(result.Permanent);
  EXPECT_EQ(result.Error, "Invalid SMTP host: smtp://bad host");
}

}  // namespace
}  // namespace zyn
