/*
 * Passes SIGTERM and SIGINT from the signal handler to the Qt event loop through a non-blocking
 * pipe shared by the whole process. The first bridge creates the pipe, a read notifier on it and
 * both handlers. A later bridge finds the pipe open and stays inert, without a notifier. The
 * handler writes the signal number as one byte. ReadSignal drains the pipe and emits the last
 * number read, only once. The owning bridge's destructor puts back the default handlers before it
 * closes the pipe.
 */
#include "ui/SignalBridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace zyn {

namespace {

// One bridge per process: the handler knows only the pipe.
int gSignalPipe[2] = {-1, -1};

void OnSignal(int signalNumber) {
  // Signal numbers are small positive integers, so one byte holds them and a zero byte never
  // stands for a signal.
  const unsigned char byte = static_cast<unsigned char>(signalNumber);
  // Nothing can be done about a full pipe inside a handler; one byte already waits then.
  [[maybe_unused]] const ssize_t written = ::write(gSignalPipe[1], &byte, 1);
}

bool InstallHandler(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // System calls that the signal interrupts are restarted instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  return sigaction(signalNumber, &action, nullptr) == 0;
}

void RestoreDefault(int signalNumber) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

TSignalBridge::TSignalBridge(QObject* parent) : QObject(parent) {
  // A second bridge returns here with FNotifier null, so Installed stays false and its destructor
  // leaves the shared pipe alone.
  if (gSignalPipe[0] >= 0) return;
  // O_NONBLOCK keeps the handler's write from blocking and stops ReadSignal's loop once the pipe
  // is empty; O_CLOEXEC keeps the pipe out of started programs.
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  FNotifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TSignalBridge::ReadSignal);
  // The && skips SIGINT when SIGTERM could not be installed, and FInstalled is then false.
  FInstalled = InstallHandler(SIGTERM) && InstallHandler(SIGINT);
}

TSignalBridge::~TSignalBridge() {
  if (FNotifier == nullptr) return;
  // The handlers go back to the default before the pipe closes, so no handler writes to a closed
  // descriptor.
  RestoreDefault(SIGTERM);
  RestoreDefault(SIGINT);
  delete FNotifier;
  ::close(gSignalPipe[0]);
  ::close(gSignalPipe[1]);
  gSignalPipe[0] = gSignalPipe[1] = -1;
}

void TSignalBridge::ReadSignal() {
  unsigned char byte = 0;
  int last = 0;
  while (::read(gSignalPipe[0], &byte, 1) == 1) last = byte;
  // last is 0 when nothing was read; FReported lets only the first signal through.
  if (last == 0 || FReported) return;
  FReported = true;
  emit TerminationRequested(last);
}

}  // namespace zyn
