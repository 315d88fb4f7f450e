/*
 * Runs a full TAppCore on a temporary home folder whose settings file declares one session. The
 * test then drives that session's local TCP server through TQVSessionItem. It starts the server
 * with port 0 ("auto") and polls TickMessages until an info message with code 82 names the chosen
 * port. A loopback client then connects to that port. Next it asks for a different port while
 * serving and checks that the request is refused and the old port still accepts clients.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/AppCore.h"
#include "app/AppUi.h"
#include "app/MessageList.h"
#include "app/ZYN_Sessions.h"
#include "platform/TcpSocket.h"
#include "support/FakeMailTransport.h"
#include "support/TempFolder.h"
#include "support/WaitUntil.h"

namespace zyn {
namespace {

// The port number follows this prefix in the message text.
constexpr const char* kRunningPrefix = "Local TCP Server running on port ";

// The port the newest "running" message (info 82) names; 0 while there is none.
int AnnouncedPort(TAppCore& core) {
  // Later matches overwrite earlier ones, so the last matching message in the list wins.
  int port = 0;
  for (const TMessageItem& item : core.Messages().Items()) {
    if (item.Code == 82 && item.Text.starts_with(kRunningPrefix)) {
      // Parses the digits after the prefix. std::stoi would throw if the text after the prefix did
      // not start with a number.
      port = std::stoi(item.Text.substr(std::string(kRunningPrefix).size()));
    }
  }
  return port;
}

bool LoopbackClientConnects(int port) {
  TcpSocket client;
  // Success means a TCP connection to the loopback address could be opened within the given
  // timeout of 2000.
  return client.Connect("127.0.0.1", static_cast<std::uint16_t>(port), 2000).Ok();
}

// The local server of a simulated counter through the real source layer: "auto" serves on the
// port the system chose; a new port while it serves is refused and it serves on.
TEST(LocalServerFlowTest, AutoServesOnAnnouncedPortAndAPortChangeWhileServingIsRefused) {
  test::TempFolder folder;
  // The settings file describes one session, index 0, opened on "DemoData" with connection type 8,
  // so Session(0) exists after start-up.
  test::WriteFileBytes(folder.File("ZYN_App.ini"),
                       "INI_Version=6\r\nSessionCount=1\r\n"
                       "Session_0_OpenString=DemoData\r\nSession_0_ConnectionType=8\r\n");
  TAppCoreOptions options;
  options.Home = folder.Path().string();
  options.SettingsFile = folder.File("ZYN_App.ini");
  options.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.LogRootOverride = folder.File("logs");
  options.MailTransport = std::make_shared<test::FakeMailTransport>();
  TNullAppUi ui;
  TAppCore core(std::move(options), ui);
  // Create reports success as an empty string.
  ASSERT_EQ(core.Create(), "");
  ASSERT_TRUE(core.LosGehts());
  const auto counter = std::dynamic_pointer_cast<TQVSessionItem>(core.Sessions().Session(0));
  ASSERT_NE(counter, nullptr);

  // Port 0 asks for automatic choice, so the real port is known only from the message.
  ASSERT_TRUE(counter->UpdateLocalServer(true, 0));
  ASSERT_TRUE(test::WaitUntil([&] {
    // Messages reach the list only when TickMessages runs, so each poll calls it before checking.
    core.TickMessages();
    return AnnouncedPort(core) > 0;
  })) << (core.Messages().Items().empty() ? std::string("no messages")
                                          : core.Messages().Items().back().Text);
  const int port = AnnouncedPort(core);
  EXPECT_TRUE(counter->LocalTcpServerRunning());
  EXPECT_TRUE(LoopbackClientConnects(port));

  // Picks a neighbouring port that stays in 16-bit range; for example 65535 gives 65534 and 5025
  // gives 5026.
  const int other = port == 65535 ? port - 1 : port + 1;
  EXPECT_FALSE(counter->UpdateLocalServer(true, static_cast<std::uint16_t>(other)));
  EXPECT_TRUE(counter->LocalTcpServerRunning());
  EXPECT_TRUE(LoopbackClientConnects(port)) << "still serving on its port";
  core.Close();
}

}  // namespace
}  // namespace zyn
