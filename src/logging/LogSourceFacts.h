#pragma once

#include <cstdint>
#include <string>

namespace zyn {

// What the log configuration dialog knows of one session when it offers it as a source: filled
// by the application from the session and read by the dialog's rules, so every rule can be
// tried without a session.
struct TLogSourceFacts {
  static constexpr std::uint32_t kUnknownSerialNumber = 0xFFFFFFFF;

  int Index = 0;
  char Letter = 'A';
  std::string FriendlyName;
  bool Sensor = false;
  // Known once the device has connected; kUnknownSerialNumber before.
  std::uint32_t SerialNumber = kUnknownSerialNumber;

  // Channel counts; 0 for the counter channels means not known yet.
  int QDMChannels = 0;
  int GTVChannels = 0;
  int VirtualChannels = 0;
  int VirtualGTVChannels = 0;
  int SensorChannels = 0;
  int FDICards = 0;
  bool HasQDM = true;
  bool HasGTV = false;
  bool GTVOnly = false;
  std::string VirtualDescription;
  std::string VirtualGTVDescription;

  // What the session's mode delivers now.
  bool PhaseEnabled = true;
  bool FrequencyEnabled = true;
  bool PhaseDiffEnabled = true;
  bool RawDataEnabled = false;

  // A GTV part of a counter that is not GTV-only logs through the linked GTV session.
  int LinkedGTVIndex = -1;
  bool LinkedGTVIsCopy = false;
};

}  // namespace zyn
