// The main window's 100 ms display tick under load: eight simulated counters at 1 ms with 24
// channels, 200 new messages and 50 sync items per tick, the message window open; and the same
// counters each shown in a graph, a text and an Allan window in a 1920 x 1080 window, with and
// without a full redraw; and a flood of worker errors with the pop-up window on. The figure is the
// time one tick takes on the GUI thread, painting included; the goal is at most 10 ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "DemoHome.h"
#include "app/ZYN_Sessions.h"
#include "ui/MainWindow.h"
#include "ui/UiApplication.h"

namespace zyn {
namespace {

constexpr int kSessions = 8;
constexpr int kMessagesPerTick = 200;
constexpr int kSyncItemsPerTick = 50;
constexpr auto kTickPeriod = std::chrono::milliseconds(100);

// The main window on a demo program folder, without signal handling.
TMainFormOptions OptionsOfHome(const std::filesystem::path& home) {
  TMainFormOptions options;
  options.Core.Home = home.string();
  options.Core.SettingsFile = (home / "ZYN_App.ini").string();
  options.Core.DebugConfFile = (home / "ZYN_DebugConf.ini").string();
  options.HandleSignals = false;
  return options;
}

// False, with the benchmark's error set, when the window did not start.
bool StartMainForm(TMainForm& form, benchmark::State& state) {
  if (form.Create() && form.LosGehts()) return true;
  state.SkipWithError("the main window did not start");
  return false;
}

void BM_DisplayTick(benchmark::State& state) {
  const std::filesystem::path home = bench::WriteDemoHome(
      "zyn-display-tick-bench", kSessions, "ChildCount=0\r\nViewMessage_Visible=1\r\n");
  {
    TMainForm form(OptionsOfHome(home));
    if (!StartMainForm(form, state)) return;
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
      ProcessWindowEvents();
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

// A flood: a worker thread reports 1,000 errors of 50 codes per tick; the main window's pop-up
// window is on.
// The tick merges them, offers each to the notifications and shows the newest pop-up once.
// state.range(0) = 1 gives every error its own text (a count in it), so that none merges.
void BM_PopupFloodTick(benchmark::State& state) {
  const bool ownTexts = state.range(0) != 0;
  constexpr int kFloodErrorsPerTick = 1000;
  constexpr int kFloodCodes = 50;
  const std::filesystem::path home = bench::WriteDemoHome(
      "zyn-popup-flood-bench", kSessions, "ChildCount=0\r\nViewMessage_Visible=1\r\n");
  {
    TMainForm form(OptionsOfHome(home));
    if (!StartMainForm(form, state)) return;
    form.show();
    TMessageList& messages = form.Core().Messages();
    int serial = 0;
    double tickSeconds = 0;
    for (auto _ : state) {
      state.PauseTiming();
      std::this_thread::sleep_for(kTickPeriod);
      std::thread worker([&messages, &serial, ownTexts] {
        for (int i = 0; i < kFloodErrorsPerTick; ++i) {
          const int code = 1000 + (++serial) % kFloodCodes;
          std::string text = "flood error " + std::to_string(code);
          if (ownTexts) text += " (" + std::to_string(serial) + " values lost)";
          messages.AddErrorThread(i % kSessions, code, 0, text);
        }
      });
      worker.join();
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      form.DisplayTimerTimer();
      ProcessWindowEvents();
      tickSeconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_tick"] =
        state.iterations() > 0 ? tickSeconds * 1e3 / static_cast<double>(state.iterations()) : 0;
    state.counters["messages_in_list"] = static_cast<double>(messages.Count());
    state.SetLabel(ownTexts ? "8 x DemoData 1 ms 24 ch, 1,000 worker errors per tick, own texts"
                            : "8 x DemoData 1 ms 24 ch, 1,000 worker errors per tick, pop-up on");
    form.close();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_PopupFloodTick)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Every source in a graph (absolute frequency), a text and an Allan window.
std::string ViewsOfEverySource() {
  constexpr int kKinds[] = {1, 3, 2};
  std::string keys = "ChildCount=" + std::to_string(3 * kSessions) + "\r\n";
  int n = 0;
  for (int s = 0; s < kSessions; ++s) {
    for (const int kind : kKinds) {
      const std::string prefix = "View_" + std::to_string(++n) + "_";
      keys += prefix + "Id=" + std::to_string(kind) + "\r\n" + prefix +
              "Session=" + std::to_string(s) + "\r\n" + prefix + "GraphicMode1=1\r\n";
    }
  }
  return keys;
}

// state.range(0) = 1 repaints every window each tick, 0 only what the tick changed.
void BM_ViewsTick(benchmark::State& state) {
  const bool fullRedraw = state.range(0) != 0;
  const std::filesystem::path home =
      bench::WriteDemoHome("zyn-views-tick-bench", kSessions, ViewsOfEverySource());
  {
    TMainForm form(OptionsOfHome(home));
    if (!StartMainForm(form, state)) return;
    form.resize(1920, 1080);
    form.show();
    ProcessWindowEvents();
    double tickSeconds = 0;
    double worstSeconds = 0;
    std::uint64_t entriesBefore = 0;
    const auto sessions = form.Core().Sessions().Snapshot();
    const auto entries = [&sessions] {
      std::uint64_t sum = 0;
      for (const auto& session : sessions) {
        if (session) sum += session->DataManagement()->TotalCount(hsNone);
      }
      return sum;
    };
    entriesBefore = entries();
    for (auto _ : state) {
      state.PauseTiming();
      std::this_thread::sleep_for(kTickPeriod);
      state.ResumeTiming();
      const auto start = std::chrono::steady_clock::now();
      form.DisplayTimerTimer();
      if (fullRedraw) {
        for (TMDIChild* view : form.Children().Views()) view->update();
      }
      ProcessWindowEvents();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      tickSeconds += seconds;
      worstSeconds = std::max(worstSeconds, seconds);
    }
    const auto ticks =
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ms_per_tick"] = tickSeconds * 1e3 / ticks;
    state.counters["worst_ms"] = worstSeconds * 1e3;
    state.counters["entries_per_channel_tick"] =
        static_cast<double>(entries() - entriesBefore) / kSessions / ticks;
    state.SetLabel(fullRedraw ? "8 x 24 ch at 1 ms, 24 views, full redraw"
                              : "8 x 24 ch at 1 ms, 24 views, changed windows");
    form.close();
  }
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_ViewsTick)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zyn

int main(int argc, char** argv) {
  return zyn::RunInOffscreenApplication(argc, argv, [&argc, argv] {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  });
}
