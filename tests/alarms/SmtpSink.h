/*
 * Runs a Python SMTP sink as a child process for the length of one test. The constructor spawns
 * the interpreter with pipes on its stdin and stdout, reads a first line "PORT n" and keeps n.
 * Mails then appear as numbered record files in a temporary folder, and WaitForMail and MailCount
 * poll that folder. The destructor closes the write end of the child's stdin, then reaps the child
 * and kills it if it has not exited in about five seconds. TestCertificate writes a key and
 * certificate into its own temporary folder for the sink's TLS switches.
 */
#pragma once

// Starts tests/support/smtp_sink.py for one test and ends it again. The sink picks a free port
// on 127.0.0.1 and writes each mail it accepts as a record file; the test reads them back.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TempFolder.h"
#include "support/ToolRun.h"

// posix_spawn takes the environment from here, so the child sees the same variables as the test.
extern char** environ;

namespace zyn::test {

// The Debian interpreter: the first python3 on PATH may lack aiosmtpd.
inline constexpr const char* kSinkPython = "/usr/bin/python3";

// Two parent_path steps go from tests/alarms/SmtpSink.h up to tests, and from there into support.
inline std::string SinkScriptPath() {
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "support" / "smtp_sink.py")
      .string();
}

class SmtpSink {
 public:
  // `switches` are the sink's own ("--auth", "zyn:secret", "--starttls", cert, key, ...).
  explicit SmtpSink(const std::vector<std::string>& switches = {}) {
    // Members are built before the constructor body runs, so FFolder already exists when Folder()
    // is called here.
    std::vector<std::string> args = {kSinkPython, SinkScriptPath(), "--out", Folder()};
    args.insert(args.end(), switches.begin(), switches.end());
    Start(args);
  }

  ~SmtpSink() {
    if (FStdin >= 0) close(FStdin);
    if (FPid > 0) Reap();
  }

  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  int Port() const { return FPort; }
  std::string Host() const { return "127.0.0.1:" + std::to_string(FPort); }
  std::string Folder() const { return FFolder.File("mails"); }

  // The record of the n-th mail (from 1), once the sink has written it.
  std::optional<std::string> WaitForMail(
      int n, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
    // Polls every 20 ms until the file exists or the timeout passes, and returns nullopt on
    // timeout.
    const auto path = std::filesystem::path(Folder()) / MailName(n);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::filesystem::exists(path)) return ReadFileBytes(path);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

  // Counts files from mail-0001 upward and stops at the first number that is missing.
  int MailCount() const {
    int count = 0;
    while (std::filesystem::exists(std::filesystem::path(Folder()) / MailName(count + 1))) ++count;
    return count;
  }

 private:
  static std::string MailName(int n) {
    char name[32];
    // n = 3 gives "mail-0003.txt".
    std::snprintf(name, sizeof name, "mail-%04d.txt", n);
    return name;
  }

  void Start(const std::vector<std::string>& args) {
    int input[2];
    int output[2];
    // O_CLOEXEC keeps the parent's pipe ends out of the child. The dup2 copies on fd 0 and 1 carry
    // no close-on-exec flag, so the child keeps them.
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("smtp sink: no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The interpreter's fixed path is used as given, without a PATH search.
    const int spawned = posix_spawn(&FPid, kSinkPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child's ends are closed here, so the parent holds only its own ends. With output[1]
    // closed, ReadLine sees end of file once the child exits.
    close(input[0]);
    close(output[1]);
    FStdin = input[1];
    const std::string firstLine = spawned == 0 ? ReadLine(output[0]) : std::string();
    close(output[0]);
    // After a failed spawn, FPid is reset and the empty first line leads to the throw below.
    if (spawned != 0) FPid = -1;
    if (firstLine.rfind("PORT ", 0) != 0) {
      throw std::runtime_error("smtp sink did not start (is python3-aiosmtpd installed?): " +
                               firstLine);
    }
    // "PORT 8025" becomes 8025 through substr(5).
    FPort = std::stoi(firstLine.substr(5));
  }

  // Reads one byte at a time, polling in 200 ms slices for up to 20 s. It returns the text without
  // the newline, or whatever it has at end of file, on a read error or on timeout.
  static std::string ReadLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      if (poll(&readable, 1, 200) <= 0) continue;
      char c = 0;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') return line;
      line.push_back(c);
    }
    return line;
  }

  // Waits 250 × 20 ms, about 5 s, for the child to exit on its own before sending SIGKILL and
  // blocking until it is gone.
  void Reap() {
    for (int i = 0; i < 250; ++i) {
      if (waitpid(FPid, nullptr, WNOHANG) == FPid) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
  }

  TempFolder FFolder;
  pid_t FPid = -1;
  int FStdin = -1;
  int FPort = 0;
};

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
class TestCertificate {
 public:
  TestCertificate() {
    const TToolRun run = RunCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        Key() + " -out " + Cert());
    if (run.Status != 0) throw std::runtime_error("openssl failed: " + run.Err);
  }
  std::string Cert() const { return FFolder.File("cert.pem"); }
  std::string Key() const { return FFolder.File("key.pem"); }

 private:
  TempFolder FFolder;
};

}  // namespace zyn::test
