// The main window's 100 ms display tick under load: eight simulated counters at 1 ms with 24
// channels, 200 new messages and 50 sync items per tick, the message window open. The figure is
// the time one tick takes on the GUI thread; the goal is at most 10 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/ZYN_Sessions.h"
#include "ui/MainWindow.h"

namespace zyn {
namespace {

constexpr int kSessions = 8;
constexpr int kMessagesPerTick = 200;
constexpr int kSyncItemsPerTick = 50;
// The simulator's fastest rate (1 ms) and its 24-channel setting.
constexpr int kDemoRate1ms = 0;
constexpr int kDemoChannels24 = 0;
constexpr auto kTickPeriod = std::chrono::milliseconds(100);

std::filesystem::path WriteSettings() {
  const auto home = std::filesystem::temp_directory_path() / "zyn-display-tick-bench";
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  std::ofstream settings(home / "ZYN_App.ini", std::ios::binary);
  settings << "INI_Version=6\r\nSessionCount=" << kSessions << "\r\nChildCount=0\r\n"
           << "ViewMessage_Visible=1\r\n";
  for (int i = 0; i < kSessions; ++i) {
    const std::string prefix = "Session_" + std::to_string(i) + "_";
    settings << prefix << "OpenString=DemoData\r\n"
             << prefix << "ConnectionType=" << static_cast<int>(ctDemoNone) << "\r\n"
             << prefix << "DemoRate=" << kDemoRate1ms << "\r\n"
             << prefix << "DemoChannels=" << kDemoChannels24 << "\r\n";
  }
  return home;
}

void BM_DisplayTick(benchmark::State& state) {
  const std::filesystem::path home = WriteSettings();
  TMainFormOptions options;
  options.Core.Home = home.string();
  options.Core.SettingsFile = (home / "ZYN_App.ini").string();
  options.Core.DebugConfFile = (home / "ZYN_DebugConf.ini").string();
  options.HandleSignals = false;
  {
    TMainForm form(options);
    if (!form.Create() || !form.LosGehts()) {
      state.SkipWithError("the main window did not start");
      return;
    }
    form.show();
    TAppCore& core = form.Core();
    const auto sessions = core.Sessions().Snapshot();
    int serial = 0;
    double tickSeconds = 0;
    for (auto _ : state) {
      state.PauseTiming();
      std::this_thread::sleep_for(kTickPeriod);
      for (int i = 0; i < kMessagesPerTick; ++i) {
        const int source = i % kSessions;
        const std::string text = "bench message " + std::to_string(++serial);
        if (i % 3 == 0) {
          core.Messages().AddWarningThread(source, 40, 0, text);
        } else {
          core.Messages().AddInfoThread(source, 41, 0, text);
        }
      }
      for (int i = 0; i < kSyncItemsPerTick; ++i) {
        core.SyncList().AddSync(
            {skMode, 2, 0, "", sessions[static_cast<std::size_t>(i % kSessions)]});
      }
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      form.DisplayTimerTimer();
      QApplication::processEvents();
      tickSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_tick"] =
        state.iterations() > 0 ? tickSeconds * 1e3 / static_cast<double>(state.iterations()) : 0;
    state.counters["messages_in_list"] = static_cast<double>(core.Messages().Count());
    state.SetLabel("8 x DemoData 1 ms 24 ch, 200 messages + 50 sync items per tick");
    form.close();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_DisplayTick)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zyn

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
