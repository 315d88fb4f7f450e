#pragma once

#include <QObject>

class QSocketNotifier;

namespace zyn {

// Turns SIGTERM and SIGINT into a Qt signal on the GUI thread: the handler only writes a byte
// into a pipe, a socket notifier reads it. The first signal is reported; later ones are ignored,
// so a second Ctrl+C cannot interrupt the orderly close it started.
class TSignalBridge final : public QObject {
  Q_OBJECT

 public:
  explicit TSignalBridge(QObject* parent = nullptr);
  ~TSignalBridge() override;
  TSignalBridge(const TSignalBridge&) = delete;
  TSignalBridge& operator=(const TSignalBridge&) = delete;

  // False when the pipe or the handlers could not be installed.
  bool Installed() const { return FInstalled; }

 signals:
  void TerminationRequested(int signalNumber);

 private:
  void ReadSignal();

  QSocketNotifier* FNotifier = nullptr;
  bool FInstalled = false;
  bool FReported = false;
};

}  // namespace zyn
