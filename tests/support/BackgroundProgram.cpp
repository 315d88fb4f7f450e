/*
 * Test support for running a program in the background and for finding local ports.
 * BackgroundProgram forks and execs a program with stdout and stderr sent to files. Stop, called
 * by hand or by the destructor, sends SIGTERM, waits up to a grace period and then kills and reaps
 * the child. The port helpers ask the kernel for an unused loopback port, and PrintedMetricsPort
 * polls an output file for the port a program prints.
 */
#include "support/BackgroundProgram.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "support/TempFolder.h"

namespace zyn::test {

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv,
                                     const std::string& outFile, const std::string& errFile) {
  // args points into the argv strings, which stay alive until execvp replaces the child.
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  FPid = fork();
  // The parent keeps the child's pid, or -1 if fork failed, and returns.
  if (FPid != 0) return;
  const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
    // Exit status 127 when the output files cannot be set up or the exec fails; Stop then returns
    // 127.
    _exit(127);
  }
  execvp(args[0], args.data());
  _exit(127);
}

BackgroundProgram::~BackgroundProgram() {
  Stop();
}

int BackgroundProgram::Stop(int graceMs) {
  // Already stopped or never started gives -1, so the destructor's call after a manual Stop does
  // nothing.
  if (FPid <= 0) return -1;
  kill(FPid, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
  pid_t ended = 0;
  // Polls every 20 ms until the child is reaped or the grace period ends.
  while ((ended = waitpid(FPid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running after the grace period: the child is killed and reaped, and the result is -1.
  if (ended == 0) {
    kill(FPid, SIGKILL);
    waitpid(FPid, &status, 0);
    status = -1;
  }
  FPid = -1;
  // Only a normal exit gives its code; death by a signal, the SIGTERM included, gives -1.
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// A port of `socketType` on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPortOfType(int socketType) {
  const int fd = socket(AF_INET, socketType | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    // Binding to port 0 lets the kernel pick the port, and getsockname reads it back. The result
    // is 0 on any failure. The port can be taken by another process after close.
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

}  // namespace

int FreeLoopbackPort() {
  return FreeLoopbackPortOfType(SOCK_STREAM);
}

int FreeLoopbackUdpPort() {
  return FreeLoopbackPortOfType(SOCK_DGRAM);
}

int PrintedMetricsPort(const std::string& outFile, int waitMs) {
  // Only this loopback URL form is recognized.
  const std::regex printed(R"(metrics: http://127\.0\.0\.1:(\d+)/metrics)");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::smatch match;
    const std::string out = ReadFileBytes(outFile);
    if (std::regex_search(out, match, printed)) return std::stoi(match[1].str());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The file is reread in full every 50 ms, and the result is 0 if the line does not appear within
  // waitMs.
  return 0;
}

}  // namespace zyn::test
