/*
 * Asks logind over the system D-Bus for a "block" inhibitor lock on sleep and idle. The lock lives
 * as long as the returned file descriptor stays open, so it is kept in FLock. Each failure (no
 * bus, call error) is logged, and FLock then stays invalid.
 */
#include "ui/SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>

namespace zyn {

TSleepInhibitor::TSleepInhibitor(TLog log) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    log("TMainForm.SleepInhibitor: no system bus, system may sleep");
    return;
  }
  QDBusInterface manager("org.freedesktop.login1", "/org/freedesktop/login1",
                         "org.freedesktop.login1.Manager", bus);
  const QDBusReply<QDBusUnixFileDescriptor> reply =
      manager.call("Inhibit", "sleep:idle", "ZYN", "Measurement running", "block");
  if (!reply.isValid()) {
    log("TMainForm.SleepInhibitor: " + reply.error().message().toStdString());
    return;
  }
  // Keeping the descriptor here keeps the lock; it goes when this object and its descriptor go.
  FLock = reply.value();
  log("TMainForm.SleepInhibitor: sleep:idle inhibited");
}

}  // namespace zyn
