/*
 * Command-line front end for the headless runner. It parses and checks the options into
 * THeadlessOptions and answers --help and --version. It then turns SIGINT and SIGTERM into
 * readable events on a signalfd and gives THeadlessRunner a callback that waits on that
 * descriptor. The signals are blocked before the runner is built, so any thread started later
 * inherits the blocked mask. The exit status is the runner's, except for usage errors
 * (kHeadlessExitUsage) and a signal descriptor that cannot be set up (kHeadlessExitFailed).
 */
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/HeadlessRunner.h"
#include "base/Version.h"

namespace {

// Upper bound for --seconds and --status-every, the 10^9 named in their error messages.
constexpr std::int64_t kMaxSeconds = 1'000'000'000;

void PrintUsage(std::FILE* stream) {
  std::fprintf(
      stream,
      "usage: zyn-headless [--home DIR] [--settings FILE] [--source CONNECTION]...\n"
      "                    [--interval MS] [--seconds S] [--status-every S] [--log-dir DIR]\n"
      "                    [--metrics ADDRESS:PORT] [--help] [--version]\n"
      "Runs the sessions, log configurations and notifications of the settings file without\n"
      "windows, or with --source a quick run of the given connections, each logged as Phase and\n"
      "Frequency of all channels into \"PhaseFreq_<letter>_<k>.txt\" in the log root.\n"
      "  --home DIR        program folder (default $ZYN_HOME, else $XDG_CONFIG_HOME/zyn)\n"
      "  --settings FILE   settings file (default <home>/ZYN_App.ini)\n"
      "  --source CONN     a connection (\"DemoData\", a recorded file, ...); may repeat\n"
      "  --interval MS     send the sources this measurement interval (1, 2, 5, ... 20000)\n"
      "  --seconds S       stop after S seconds\n"
      "  --status-every S  a status line per source every S seconds (default 1, 0: none)\n"
      "  --log-dir DIR     log root folder of this run (not saved)\n"
      "  --metrics A:P     serve Prometheus metrics on http://A:P/metrics and /healthz\n"
      "                    (port 0 picks a free port; the address is printed)\n"
      "  --version         print the program version and exit\n"
      "  --help            print this text and exit\n"
      "SIGINT and SIGTERM close in order: log files flushed, settings saved.\n"
      "Exit status: 0 normal end, 1 start-up failed or every source closed on errors,\n"
      "2 usage error or no configured source.\n");
}

// Run collects everything that goes to the runner; Help and Version only steer main.
struct Options {
  zyn::THeadlessOptions Run;
  bool Help = false;
  bool Version = false;
};

// Decimal digits only, within [low, high].
std::optional<std::int64_t> WholeNumber(const std::string& text, std::int64_t low,
                                        std::int64_t high) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  // from_chars accepts a leading minus for signed types, so the explicit '-' test is needed; it
  // also rejects "-0", which would otherwise parse as 0. Traced: "15" gives 15, while "-3", "+3",
  // "3s", "" and values beyond int64 give nothing.
  if (text.empty() || text.front() == '-' || error != std::errc() || ptr != end) {
    return std::nullopt;
  }
  // low and high are inclusive, so "0" passes only for --status-every, where low is 0.
  if (value < low || value > high) return std::nullopt;
  return value;
}

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  auto fail = [](const std::string& text) -> std::optional<Options> {
    std::fprintf(stderr, "zyn-headless: %s\n", text.c_str());
    return std::nullopt;
  };
  // Options are taken in argument order, and a repeated option overwrites the earlier value,
  // except --source, which appends.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help") {
      options.Help = true;
      continue;
    }
    if (arg == "--version") {
      options.Version = true;
      continue;
    }
    static constexpr std::string_view kValued[] = {"--home",     "--settings", "--source",
                                                   "--interval", "--seconds",  "--status-every",
                                                   "--log-dir",  "--metrics"};
    // A name outside kValued (other than --help and --version) is rejected. For the rest, the next
    // argument is taken as the value even when it starts with "--".
    if (std::find(std::begin(kValued), std::end(kValued), arg) == std::end(kValued)) {
      return fail("unknown option " + arg);
    }
    if (i + 1 >= argc) return fail(arg + " needs a value");
    const std::string value = argv[++i];
    zyn::THeadlessOptions& run = options.Run;
    if (arg == "--home") {
      run.Home = value;
    } else if (arg == "--settings") {
      run.SettingsFile = value;
    } else if (arg == "--source") {
      if (value.empty()) return fail("--source needs a connection");
      run.Sources.push_back(value);
    } else if (arg == "--log-dir") {
      run.LogDir = value;
    } else if (arg == "--metrics") {
      run.Metrics = zyn::ParseMetricsAddress(value);
      if (!run.Metrics) return fail("invalid --metrics " + value + ": ADDRESS:PORT, port 0..65535");
    } else if (arg == "--interval") {
      const auto ms = WholeNumber(value, 1, 20000);
      // The number must lie in 1..20000 and also be accepted by IntervalCommandOfMs.
      if (!ms || !zyn::IntervalCommandOfMs(static_cast<int>(*ms))) {
        return fail("invalid --interval " + value + ": one of 1, 2, 5, 10, ... 20000 ms");
      }
      run.IntervalMs = static_cast<int>(*ms);
    } else if (arg == "--seconds") {
      run.Seconds = WholeNumber(value, 1, kMaxSeconds);
      if (!run.Seconds) return fail("invalid --seconds " + value + ": a whole number 1..10^9");
    } else {
      const auto every = WholeNumber(value, 0, kMaxSeconds);
      if (!every) return fail("invalid --status-every " + value + ": a whole number 0..10^9");
      run.StatusEverySeconds = *every;
    }
  }
  // This is checked after the loop, so --interval may come before or after --source.
  if (options.Run.IntervalMs && options.Run.Sources.empty()) {
    return fail("--interval needs --source");
  }
  return options;
}

// SIGINT and SIGTERM arrive on a descriptor, so that the run loop ends in order; they are
// blocked before any thread starts, so no thread takes them the default way.
int BlockStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // sigprocmask changes the calling thread's mask, and threads created afterwards start with it.
  // The signals therefore stay pending until they are read from the descriptor. A failure here, or
  // signalfd's own -1, yields -1.
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return -1;
  // SFD_NONBLOCK keeps read from blocking, so StopArrived waits only inside poll.
  return signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

bool StopArrived(int fd, std::int64_t waitMs) {
  pollfd entry{fd, POLLIN, 0};
  // A poll timeout (0) or error (-1, including an interrupted call) counts as no stop; a zero
  // waitMs returns at once.
  if (poll(&entry, 1, static_cast<int>(waitMs)) <= 0) return false;
  signalfd_siginfo info{};
  // Reading a full signalfd_siginfo consumes the pending signal; only a complete record counts as
  // a stop.
  return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    PrintUsage(stderr);
    return zyn::kHeadlessExitUsage;
  }
  if (options->Help) {
    PrintUsage(stdout);
    return zyn::kHeadlessExitNormal;
  }
  if (options->Version) {
    std::printf("zyn-headless %.*s\n", static_cast<int>(zyn::ProgramVersion().size()),
                zyn::ProgramVersion().data());
    return zyn::kHeadlessExitNormal;
  }
  // Signals are blocked only after parsing, so usage errors, --help and --version leave the mask
  // untouched.
  const int stopFd = BlockStopSignals();
  if (stopFd < 0) {
    std::fprintf(stderr, "zyn-headless: cannot watch SIGINT/SIGTERM\n");
    return zyn::kHeadlessExitFailed;
  }
  zyn::THeadlessRunner runner(options->Run, stdout, stderr);
  // Each call of the callback waits up to waitMs on the descriptor and reports whether SIGINT or
  // SIGTERM arrived.
  const int status =
      runner.Run([stopFd](std::int64_t waitMs) { return StopArrived(stopFd, waitMs); });
  // The descriptor is closed after Run returns, and the signals stay blocked until the process
  // exits.
  close(stopFd);
  return status;
}
