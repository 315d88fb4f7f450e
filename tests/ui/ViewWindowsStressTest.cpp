/*
 * Opens a main form from a settings file with four demo counter sessions and three views for each.
 * It then ticks the display timer and processes events for twenty seconds. The test passes if
 * every view is still open afterwards. FourSourcesWithViews writes the settings, and ViewCount
 * counts the graph, text and Allan views.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <string>

#include "support/FakeMailTransport.h"
#include "support/FakeMulti.h"
#include "support/TempFolder.h"
#include "ui/ChildWindows.h"
#include "ui/MainWindow.h"
#include "ui/support/ScriptedUiFeedback.h"

namespace zyn {
namespace {

constexpr int kSessions = 4;
constexpr auto kRunTime = std::chrono::seconds(20);

// Four simulated counters at 1 ms, each shown in a graph, a text and an Allan window.
std::string FourSourcesWithViews() {
  std::string ini = "INI_Version=6\r\nSessionCount=" + std::to_string(kSessions) + "\r\n";
  for (int s = 0; s < kSessions; ++s) {
    const std::string prefix = "Session_" + std::to_string(s) + "_";
    ini += prefix + "OpenString=DemoData\r\n" + prefix + "ConnectionType=8\r\n" + prefix +
           "DemoRate=0\r\n";
  }
  // There are twelve views, numbered from 1 across all sessions, three per session in the order of
  // kinds.
  ini += "ChildCount=" + std::to_string(3 * kSessions) + "\r\n";
  const int kinds[] = {1, 3, 2};
  int n = 0;
  for (int s = 0; s < kSessions; ++s) {
    for (const int kind : kinds) {
      const std::string prefix = "View_" + std::to_string(++n) + "_";
      ini += prefix + "Id=" + std::to_string(kind) + "\r\n" + prefix +
             "Session=" + std::to_string(s) + "\r\n" + prefix + "GraphicMode1=1\r\n";
    }
  }
  return ini;
}

int ViewCount(TMainForm& form) {
  int count = 0;
  for (const TMDIChild* view : form.Children().Views()) {
    const int id = view->ViewId();
    if (id == TChildKindRegistry::kGraphic || id == TChildKindRegistry::kText ||
        id == TChildKindRegistry::kAllanGraphic) {
      ++count;
    }
  }
  return count;
}

TEST(ViewWindowsStressTest, GraphTextAndAllanWindowsTickWhileTheReportThreadWrites) {
  test::TempFolder folder;
  test::WriteFileBytes(folder.File("ZYN_App.ini"), FourSourcesWithViews());
  test::TScriptedUiFeedback feedback;
  TMainFormOptions options;
  options.Core.Home = folder.Path().string();
  options.Core.SettingsFile = folder.File("ZYN_App.ini");
  options.Core.DebugConfFile = folder.File("ZYN_DebugConf.ini");
  options.Core.MailTransport = std::make_shared<test::FakeMailTransport>();
  options.Feedback = &feedback;
  // Signal handling stays off inside the test process.
  options.HandleSignals = false;
  TMainForm form(options);
  ASSERT_TRUE(form.Create());
  ASSERT_TRUE(form.LosGehts());
  form.resize(1280, 900);
  form.show();
  ASSERT_EQ(ViewCount(form), 3 * kSessions);

  const auto end = std::chrono::steady_clock::now() + kRunTime;
  int ticks = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Calling the timer slot directly ticks as fast as the loop runs rather than at the timer's
    // interval; processEvents delivers queued events between the ticks.
    form.DisplayTimerTimer();
    QApplication::processEvents();
    ++ticks;
  }
  EXPECT_GT(ticks, 0);
  EXPECT_EQ(ViewCount(form), 3 * kSessions) << "no window closed itself";
  form.close();
}

}  // namespace
}  // namespace zyn
