/*
 * Holds the fixed catalogue of message codes a notification can watch, as four constant tables
 * with one per class, and answers lookups over them. Each table begins with its "all" row, whose
 * code is -1 to -4, followed by the codes of that class. kClasses lists the tables in the order of
 * the class ordinals, so a class indexes its own table directly. Every lookup is a linear search,
 * and ClassOfCode asks the tables in that order.
 */
#include "alarms/NotificationCatalogue.h"

#include <algorithm>
#include <array>

namespace zyn {

namespace {

// Short names that keep the table rows readable.
constexpr TMsgType E = TMsgType::mtError;
constexpr TMsgType W = TMsgType::mtWarning;
constexpr TMsgType I = TMsgType::mtInfo;

// A code may appear in more than one table: 92 is here as an error and in kInfo as an info.
constexpr TCatalogueEntry kErrorWarning[] = {
    {E, -1, "E - All Errors, Warnings"},
    {E, 92, "E - Logfile closed"},
    {E, 102, "E - WBR Data missing"},
    {E, 32761, "E - 10MHz Reference Invalid"},
    {E, 32759, "E - No measurements, check reference clock"},
    {E, 32755, "E - Performance Limitation: 10ms"},
    {E, 524067, "E - Scrambler in use"},
    {E, 32752, "E - Unsupported mode"},
    {E, 95, "E - Transmit calibration data to device failed"},
    {W, 17, "W - PPI Offset"},
    {W, 41, "W - Clock Supervisor Warning"},
    {W, 43, "W - Clock Supervisor End Warning"},
    {W, 42, "W - Sensor Supervisor Warning"},
    {W, 45, "W - QDM time resetted"},
    {W, 32546, "W - Measurement or Timestamp Count Failure"},
};

constexpr TCatalogueEntry kInfo[] = {
    {I, -2, "I - All Infos"},
    {I, 13, "I - Mode, Interval Settings Changed"},
    {I, 14, "I - Scrambler Settings Changed"},
    {I, 15, "I - PPI Settings Changed"},
    {I, 16, "I - Phase Difference Resetted"},
    {I, 23, "I - Interrupted connection is running again"},
    {I, 71, "I - Connected, Disconnected"},
    {I, 75, "I - Sending Command"},
    {I, 82, "I - Start/Stop Local Server"},
    {I, 91, "I - Logfile opened"},
    {I, 92, "I - Logfile closed"},
    {I, 96, "I - GTV calibration changed"},
    {I, 101, "I - WBR Data Changed"},
    {I, 105, "I - ADEV Configuration Changed"},
    {I, 151, "I - Compatibility adjustments"},
    {I, 28673, "I - Device Version "},
    {I, 32593, "I - Device Measurement interval (re-)synchronized"},
    {I, 32760, "I - 10MHz Reference Clock Ok"},
};

constexpr TCatalogueEntry kHardware[] = {
    {E, -3, "E - All Internal Hardware Errors"},
    {E, 32767, "E - PLL unlocked"},
    {E, 32766, "E - SWC: 10MHz PLL unlocked"},
    {E, 32765, "E - SCR: 5MHz:10MHz PLL unlocked"},
    {E, 32763, "E - RJW: Dithering/Scrambling is obsolete"},
    {E, 32756, "E - FPGA Data Format Error"},
    {E, 524065, "E - Input Data Overrun Error"},
    {E, 524049, "E - QDM: T2 underflow"},
    {E, 524050, "E - QDM: T2 d4>=2"},
    {E, 32656, "E - Sync Error with GTV data"},
};

constexpr TCatalogueEntry kSoftware[] = {
    {E, -4, "E - All Internal Software Errors"},
    {E, 12, "E - Device Reports Invalid Mode, Interval"},
    {E, 22, "E - Reading Report Failed, Connection Closed"},
    {E, 51, "E - Internal Exception Error"},
    {E, 61, "E - Error INI File"},
    {E, 524066, "E - Raw Data Reception Error"},
    {E, 524068, "E - Transmit Buffer Overflow"},
    {E, 21, "E - Reading Report Failed"},
    {E, 31, "E - Data Loss"},
    {E, 72, "E - Connect Source Failed"},
    {E, 76, "E - Send Command Failed"},
    {E, 77, "E - Send Command Failed, Connection Closed"},
    {E, 81, "E - Local TCP Server Start/Stop Error"},
};

struct TClassTable {
  TNotifyClass Class;
  std::string_view Caption;
  std::span<const TCatalogueEntry> Entries;
};

// The rows must stay in enum order, because TableOf indexes this array with the class ordinal.
constexpr std::array<TClassTable, kNotifyClassCount> kClasses = {{
    {TNotifyClass::ncErrorWarning, "Error, Warning", kErrorWarning},
    {TNotifyClass::ncInfo, "Info", kInfo},
    {TNotifyClass::ncHW, "Internal Hardware Error", kHardware},
    {TNotifyClass::ncSW, "Internal Software Error", kSoftware},
}};

// There is no range check, so the class must be one of the four enumerators.
const TClassTable& TableOf(TNotifyClass notifyClass) {
  return kClasses[static_cast<std::size_t>(notifyClass)];
}

}  // namespace

std::span<const TCatalogueEntry> CatalogueOf(TNotifyClass notifyClass) {
  return TableOf(notifyClass).Entries;
}

std::size_t ClassCodeCount(TNotifyClass notifyClass) {
  // Leaves out the "all" row; e.g. kHardware has 10 rows and so 9 codes.
  return CatalogueOf(notifyClass).size() - 1;
}

const TCatalogueEntry* FindCatalogueEntry(TNotifyClass notifyClass, int code) {
  const auto entries = CatalogueOf(notifyClass);
  // Only the code is compared, not the row's message type, and the "all" row can be found too.
  const auto found =
      std::find_if(entries.begin(), entries.end(),
                   [code](const TCatalogueEntry& entry) { return entry.Code == code; });
  return found == entries.end() ? nullptr : &*found;
}

bool IsInAnyCatalogue(int code) {
  return ClassOfCode(code).has_value();
}

std::optional<TNotifyClass> ClassOfCode(int code) {
  // The first table holding the code wins: 92 gives ErrorWarning although kInfo lists it too, and
  // -2 gives Info.
  for (const TClassTable& table : kClasses) {
    if (FindCatalogueEntry(table.Class, code) != nullptr) return table.Class;
  }
  return std::nullopt;
}

bool IsAllCode(int code) {
  // Covers the "all" rows of all four tables; -5 and lower are not "all" codes.
  return code >= -4 && code <= -1;
}

std::optional<TNotifyClass> NotifyClassOf(int ordinal) {
  // Ordinals outside 0 to 3 give nothing, so a damaged stored number never becomes an invalid
  // enum.
  if (ordinal < 0 || ordinal >= kNotifyClassCount) return std::nullopt;
  return static_cast<TNotifyClass>(ordinal);
}

std::string_view NotifyClassText(TNotifyClass notifyClass) {
  return TableOf(notifyClass).Caption;
}

}  // namespace zyn
