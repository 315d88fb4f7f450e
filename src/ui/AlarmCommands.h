#pragma once

#include <functional>

#include "base/NumberFormat.h"

class QWidget;

namespace zyn {

class ISensorWarningsSession;
class IUiFeedback;
class TQVSessionItem;
class TSessionItem;

// The main window's halves of a source's "Clock Warnings..." and "Sensor Warnings...": the
// dialog on a copy of the session's definitions, then the confirmed ones handed to the session.
class TAlarmCommands {
 public:
  struct THost {
    QWidget* Parent = nullptr;
    IUiFeedback* Feedback = nullptr;
    std::function<TFormatSettings()> WindowFormat;
    // The warning definitions of `session` changed (may be empty). They are stored with the
    // session's settings.
    std::function<void(TSessionItem& session)> SettingsChanged;
  };

  explicit TAlarmCommands(THost host);

  // True when the user confirmed the dialog.
  bool ClockWarnings(TQVSessionItem& session);
  bool SensorWarnings(ISensorWarningsSession& session);

  // The sensor-warning side of a session; null when it has none ("Sensor Warnings..." is then
  // disabled).
  static ISensorWarningsSession* SensorWarningsOf(TSessionItem& session);

 private:
  TFormatSettings WindowFormat() const;
  void SettingsChanged(TSessionItem* session) const;

  THost FHost;
};

}  // namespace zyn
