#pragma once

#include <cstdint>
#include <string>

namespace zyn {

// What the connection settings dialog shows and what the user chose.
struct TConnectionChoice {
  int SessionType = 0;
  std::string OpenString;
  int ConnectionType = -1;
  std::uint32_t Color = 0x00FFFF00;
  std::string FriendlyName;
  bool ClearDeviceBuffer = true;
  bool CalibrateGTVData = false;
  bool Ref20MHz = false;
  // The channels the device transmits: 0 all, n the first n.
  int Channels = 0;
  // Describes the chosen port when no open string could be built.
  std::string PortDescription;
};

// The connection settings dialog as the session list uses it; the window layer implements it.
class IConnectionDialog {
 public:
  virtual ~IConnectionDialog() = default;
  // Shows the dialog filled with `choice`; false when the user cancelled, else `choice` holds
  // the user's values.
  virtual bool Execute(TConnectionChoice& choice) = 0;
};

}  // namespace zyn
