/*
 * Command-line tool that opens one source through the Multi_ functions and prints its reports
 * until a count, a time limit, the end of the stream or SIGINT/SIGTERM. It can also run the
 * source's TCP server and send commands. main parses first, then answers help, version and the
 * device listings, all of which return before any stop handler is installed. It then runs either
 * the FPGA board path or Run. The handlers only set gStopRequested, which both report loops check
 * between reads. Run opens in order: new source, output path, debug logs, connection, server,
 * commands, reports; it then stops the server before closing.
 */
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "FpgaConsoleUser.h"
#include "base/Hex.h"
#include "base/Version.h"
#include "source/MultiList.h"
#include "source/MultiSource.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_TcpServer.h"

namespace {

constexpr int kExitNormal = 0;
constexpr int kExitCannotOpen = 1;
constexpr int kExitUsage = 2;
// The pause follows only a read that printed nothing, so a backlog of reports drains without
// delay.
constexpr auto kIdlePause = std::chrono::milliseconds(5);

// Set only by RequestStop; read by PrintReports and RunFpgaBoard.
std::atomic<bool> gStopRequested{false};

// The handler only stores to the atomic, and the loops notice it at their next check.
void RequestStop(int) {
  gStopRequested = true;
}

void InstallStopHandlers() {
  // Both signals share one handler, with an empty mask and no flags.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void PrintUsage(std::FILE* stream) {
  std::fprintf(
      stream,
      "usage: zyn-source [--count N] [--seconds S] [--struct] [--send HEX]... [--list]\n"
      "                  [--home DIR] [--debug] [--version]\n"
      "                  [--serve PORT [--bind ADDRESS] [--archive DIR]] CONNECTION\n"
      "       zyn-source [--count N] [--send HEX]... --fpga NAME | --fpga-list\n"
      "Opens CONNECTION (\"DemoData\", a recorded file, a serial port such as\n"
      "\"/dev/ttyUSB0:9600\", a USB counter by its listed name, ...), sends the given commands\n"
      "and prints every report line on stdout until a limit, the end of a file or Ctrl-C.\n"
      "  --count N     stop after N printed lines\n"
      "  --seconds S   stop after S seconds\n"
      "  --struct      read report records and print their debug text\n"
      "  --send HEX    send this command (hex bytes, e.g. 20 or 3F0B); may repeat\n"
      "  --list        print the locally attached devices, one per line, each with the\n"
      "                name to give as CONNECTION first, and exit\n"
      "  --home DIR    folder for log and save files\n"
      "  --debug       write the source's debug logs into the home folder\n"
      "  --serve PORT  also run the source's TCP data server on PORT (0: any free port)\n"
      "  --bind ADDR   the IPv4 address the server listens on (default: all)\n"
      "  --archive DIR keep the source's reports in an archive below DIR\n"
      "  --fpga NAME   read the FPGA board NAME (\"-\": the first 232H device) and print its\n"
      "                reports; --send goes to the board's user\n"
      "  --fpga-list   print the FTDI devices, one per line, with their description\n"
      "  --version     print the program version and exit\n"
      "  --help        print this text and exit\n"
      "Exit status: 0 normal end, 1 the connection could not be opened, 2 usage error.\n");
}

struct Options {
  std::optional<std::int64_t> Count;
  std::optional<std::int64_t> Seconds;
  bool Struct = false;
  bool List = false;
  bool Debug = false;
  bool Version = false;
  bool Help = false;
  std::vector<std::string> Commands;
  std::string Home;
  std::string Connection;
  // Present only with --serve; 0 is a valid value here and means any free port.
  std::optional<std::uint16_t> Serve;
  std::string Bind;
  std::string Archive;
  // An FPGA board by device name; "-" for the first 232H.
  std::optional<std::string> Fpga;
  bool FpgaList = false;
};

// The limits named in the error messages: 10^12 lines for --count, 10^9 seconds for --seconds.
constexpr std::int64_t kMaxCount = 1'000'000'000'000;
constexpr std::int64_t kMaxSeconds = 1'000'000'000;

// Decimal digits only, 1..limit; nothing for anything else.
std::optional<std::int64_t> WholeNumber(const std::string& text, std::int64_t limit) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || text.front() == '-' || error != std::errc() || ptr != end) {
    return std::nullopt;
  }
  // The lower bound is fixed at 1. With limit 10^12, "10" gives 10, while "0", "-1", "+1" and
  // "1e3" give nothing.
  if (value < 1 || value > limit) return std::nullopt;
  return value;
}

// Nothing on a usage error; the reason goes to stderr.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  auto fail = [](std::string_view text) -> std::optional<Options> {
    std::fprintf(stderr, "zyn-source: %.*s\n", static_cast<int>(text.size()), text.data());
    return std::nullopt;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // hasValue is computed before any ++i, so it tells whether an argument follows this option.
    const bool hasValue = i + 1 < argc;
    if (arg == "--fpga") {
      // The name is taken unchecked, so "-" passes; main maps it to the empty name.
      if (i + 1 >= argc) return fail("--fpga needs a device name");
      options.Fpga = argv[++i];
    } else if (arg == "--fpga-list") {
      options.FpgaList = true;
    } else if (arg == "--serve" || arg == "--bind" || arg == "--archive") {
      if (!hasValue) return fail(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--serve") {
        options.Serve = zyn::ParsePortNumber(value);
        if (!options.Serve) return fail("invalid --serve " + value + ": a port 0..65535");
      } else if (arg == "--bind") {
        if (!zyn::IsDottedIPv4(value)) return fail("invalid --bind " + value);
        options.Bind = value;
      } else {
        options.Archive = value;
      }
    } else if (arg == "--count" || arg == "--seconds" || arg == "--send" || arg == "--home") {
      if (!hasValue) return fail(arg + " needs a value");
      const std::string value = argv[++i];
      if (arg == "--count") {
        options.Count = WholeNumber(value, kMaxCount);
        if (!options.Count) return fail("invalid --count " + value + ": a whole number 1..10^12");
      } else if (arg == "--seconds") {
        options.Seconds = WholeNumber(value, kMaxSeconds);
        if (!options.Seconds) {
          return fail("invalid --seconds " + value + ": a whole number 1..10^9");
        }
      } else if (arg == "--send") {
        const std::optional<std::string> bytes = zyn::HexToBytes(value);
        // A value HexToBytes refuses is rejected, and so is one that decodes to no bytes.
        if (!bytes || bytes->empty()) return fail("invalid --send " + value);
        options.Commands.push_back(*bytes);
      } else {
        options.Home = value;
      }
    } else if (arg == "--struct") {
      options.Struct = true;
    } else if (arg == "--list") {
      options.List = true;
    } else if (arg == "--debug") {
      options.Debug = true;
    } else if (arg == "--version") {
      options.Version = true;
    } else if (arg == "--help") {
      options.Help = true;
    } else if (arg.starts_with("--")) {
      return fail("unknown option " + arg);
    } else if (!options.Connection.empty()) {
      return fail("only one connection: " + arg);
    } else {
      options.Connection = arg;
    }
  }
  // A connection is required only when no other action was asked for; --fpga counts as one.
  if (!options.Version && !options.Help && !options.List && !options.FpgaList && !options.Fpga &&
      options.Connection.empty()) {
    return fail("no connection given");
  }
  // Checked after the loop, so --bind and --archive may come before --serve.
  if (!options.Serve && (!options.Bind.empty() || !options.Archive.empty())) {
    return fail("--bind and --archive need --serve");
  }
  return options;
}

// What a listed device is, by its connection name.
std::vector<zyn::TMultiLocalDevice> DeviceDetails() {
  // Enumeration errors of both providers go into ignored; ListDevices reports only
  // Multi_GetEnumerateError.
  const zyn::TMultiEnumProviders providers = zyn::SystemEnumProviders();
  std::string ignored;
  std::vector<zyn::TMultiLocalDevice> devices = providers.SerialPorts(ignored);
  for (zyn::TMultiLocalDevice& counter : providers.UsbCounters(ignored)) {
    devices.push_back(std::move(counter));
  }
  return devices;
}

// One line per device: the name to give as CONNECTION, then what it is.
int ListDevices() {
  std::string list;
  zyn::Multi_EnumerateDevices(&list, zyn::kEnumSerialPorts | zyn::kEnumUsbCounters | zyn::kEnumCan);
  const std::vector<zyn::TMultiLocalDevice> details = DeviceDetails();
  std::size_t start = 0;
  // The list holds comma-separated names. Traced for "a,b": start 0 finds the comma at 1 and
  // prints "a"; start 2 finds none, so end is 3 and it prints "b"; start 4 ends the loop. An empty
  // list prints nothing.
  while (start < list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    const std::string name = list.substr(start, end - start);
    std::string line = name;
    for (const zyn::TMultiLocalDevice& device : details) {
      // Every details entry with the same display name adds its own tab field. CAN entries do not
      // appear in DeviceDetails and print their name alone.
      if (device.DisplayName == name && !device.Details.empty()) line += "\t" + device.Details;
    }
    std::printf("%s\n", line.c_str());
    start = end + 1;
  }
  const std::string error = zyn::Multi_GetEnumerateError();
  if (!error.empty()) std::fprintf(stderr, "%s\n", error.c_str());
  return kExitNormal;
}

void SendCommands(int id, const std::vector<std::string>& commands) {
  for (const std::string& command : commands) {
    // Multi_SendCommand receives a copy, and that copy is printed as the reason on refusal, while
    // the unchanged command goes to the hex dump.
    std::string buffer = command;
    if (zyn::Multi_SendCommand(id, buffer) != zyn::kMultiOk) {
      std::fprintf(stderr, "Command %s refused: %s\n", zyn::HexDump(command).c_str(),
                   buffer.c_str());
    }
  }
}

// The end of the stream: the file ended or the device went away.
bool IsEndResult(zyn::TQV_Result result) {
  return zyn::QV_ResultToMultiError(result) == zyn::kMultiNotConnected;
}

// One report: true when a line was printed; `ended` when the stream is over.
bool PrintNextText(int id, bool& ended) {
  std::string text;
  std::int64_t deviceMs = 0;
  const int result = zyn::Multi_GetReportEx(id, text, deviceMs);
  // This is checked before the empty-text test, so the end of the stream is noticed even when no
  // message comes with it.
  if (result == zyn::kMultiNotConnected) {
    if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
    ended = true;
    return false;
  }
  if (text.empty()) return false;
  // A cut text still counts as a printed line; any other result with text goes to stderr and is
  // not counted.
  if (result != zyn::kMultiOk && result != zyn::kMultiTextCut) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return false;
  }
  std::printf("%s\n", text.c_str());
  return true;
}

bool PrintNextRecord(int id, bool& ended) {
  zyn::TQV_ReportStruct report;
  zyn::Multi_GetReportStruct(report, id);
  // rt_None means no report was waiting, and the caller pauses.
  if (report.GetReportType() == zyn::rt_None) return false;
  if (report.GetReportType() == zyn::rt_Error) {
    std::fprintf(stderr, "%s\n", report.GetErrorText().c_str());
    // Only an error that maps to kMultiNotConnected ends the loop; other errors are printed and
    // reading goes on.
    ended = IsEndResult(report.GetErrorCode());
    return false;
  }
  std::printf("%s\n", report.ToDbgString().c_str());
  return true;
}

void PrintReports(int id, const Options& options) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  std::int64_t printed = 0;
  bool ended = false;
  while (!gStopRequested && !ended) {
    // The limits are checked before each read, so with --count 3 the loop stops after the third
    // line without fetching a fourth report.
    if (options.Count && printed >= *options.Count) break;
    // Time is measured on the steady clock from the start of this loop, so opening the connection
    // and starting the server do not count.
    if (options.Seconds && Clock::now() - start >= std::chrono::seconds(*options.Seconds)) break;
    const bool line = options.Struct ? PrintNextRecord(id, ended) : PrintNextText(id, ended);
    if (line) {
      ++printed;
    } else {
      std::this_thread::sleep_for(kIdlePause);
    }
  }
  std::fflush(stdout);
}

// The source's TCP data server, with its listening address and archive as asked for.
bool StartServing(int id, const Options& options) {
  const std::shared_ptr<zyn::TSourceItem> item = zyn::MultiList().Item(id);
  // An unknown id gives false; Run then closes the connection and returns 1.
  if (!item) return false;
  {
    // The bind address and archive are set on the link under the item's ControlLock before
    // Multi_StartTcpServer runs.
    std::lock_guard lock(item->ControlLock());
    zyn::TSourceTcpLink& link = item->TcpLink();
    if (!options.Bind.empty()) {
      // The factory copies the server settings it is given and replaces only BindAddress; without
      // --bind the link keeps its own factory.
      link.SetServerFactory([bind = options.Bind](const zyn::TSourceTcpServerSettings& settings) {
        zyn::TSourceTcpServerSettings own = settings;
        own.BindAddress = bind;
        return std::make_unique<zyn::TQV_TcpServer>(std::move(own));
      });
    }
    if (!options.Archive.empty()) {
      link.EnableArchive(true);
      link.SetArchivePath(options.Archive);
    }
  }
  // port is a local copy passed to Multi_StartTcpServer and printed after the call, so the message
  // shows whatever the call leaves in it.
  std::uint16_t port = *options.Serve;
  if (zyn::Multi_StartTcpServer(id, port) != zyn::kMultiOk) {
    std::fprintf(stderr, "%s\n", zyn::Multi_GetTcpServerError(id).c_str());
    return false;
  }
  std::fprintf(stderr, "TCP-Server started on port: %u\n", static_cast<unsigned>(port));
  return true;
}

int Run(const Options& options) {
  const int id = zyn::Multi_NewSource();
  if (!options.Home.empty()) {
    const std::string error = zyn::Multi_SetOutputPath(id, options.Home);
    if (!error.empty()) {
      std::fprintf(stderr, "%s\n", error.c_str());
      // A rejected output path counts as a usage error (2) and ends the run before any connection
      // is opened.
      return kExitUsage;
    }
  }
  if (options.Debug) {
    // Debug logging is switched on before the connection is opened.
    zyn::Multi_SetDebugLog(id, true, "", false);
    zyn::Multi_SetDebugLogStream(id, true, "", false);
    zyn::Multi_DebugFlags(id, true, true);
  }
  std::string connection = options.Connection;
  // The connection text is passed as a copy. On failure that copy is printed as the reason, after
  // the name as given.
  if (zyn::Multi_OpenConnectionEx(id, connection, false, false) != zyn::kMultiOk) {
    std::fprintf(stderr, "Cannot open %s: %s\n", options.Connection.c_str(), connection.c_str());
    return kExitCannotOpen;
  }
  // If the server cannot start, the connection that is already open is closed, and the status is
  // 1.
  if (options.Serve && !StartServing(id, options)) {
    zyn::Multi_CloseConnection(id);
    return kExitCannotOpen;
  }
  // Commands go out after the server has started and before the first report is read.
  SendCommands(id, options.Commands);
  PrintReports(id, options);
  if (options.Serve) zyn::Multi_StopTcpServer(id);
  zyn::Multi_CloseConnection(id);
  return kExitNormal;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    PrintUsage(stderr);
    return kExitUsage;
  }
  if (options->Help) {
    PrintUsage(stdout);
    return kExitNormal;
  }
  if (options->Version) {
    std::printf("zyn-source %.*s\n", static_cast<int>(zyn::ProgramVersion().size()),
                zyn::ProgramVersion().data());
    return kExitNormal;
  }
  // The listings return before the handlers are installed, so Ctrl-C keeps its default action
  // there.
  if (options->List) return ListDevices();
  if (options->FpgaList) return zyn::ListFpgaDevices();
  InstallStopHandlers();
  if (options->Fpga) {
    // "-" becomes the empty name, which RunFpgaBoard takes as the first 232H device.
    const std::string name = *options->Fpga == "-" ? std::string() : *options->Fpga;
    // Only Commands and Count reach the board run; a missing Count becomes 0, meaning no line
    // limit.
    return zyn::RunFpgaBoard(name, options->Commands, options->Count.value_or(0), gStopRequested);
  }
  return Run(*options);
}
