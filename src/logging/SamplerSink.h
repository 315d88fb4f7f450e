#pragma once

#include <array>
#include <string>

namespace zyn {

// One report as the logging engine takes it: ten fixed-width strings. For a counter session's
// standard and special blocks: 0 sync character + phases, 1 frequencies, 2 phase differences to
// channel 1, 3 raw data, 4 empty, 5 FDI cards (9 characters each), 6 phase differences to
// channel n-1, 7 ADEV, 8 phase residuals, 9 device time text (empty with PC time). Virtual
// blocks: 0 sync character + virtual phase residuals, 1 virtual frequencies, 2 virtual relative
// frequencies, 3 virtual ADEV, 4 and 5 virtual phase differences to channel 1 and n-1, 6 to 8
// empty, 9 device time text. A GTV session: 0 values, 1 differences, 9 time; a sensor: 0.
// A value slot holds one right-aligned field per channel from channel 1, as wide as its column.
using TReportStrings = std::array<std::string, 10>;

// The events a session reports with UpdateSession.
enum TSamplerEvent : int {
  evHeaderChanged = 1,
  evHeaderTextChanged = 2,
  evMeasurementChanged = 3,
  evDataCleared = 4,
  evEventText = 5,
  evVirtualChanged = 6,
  evTransmitOverflow = 7,
  evDeviceError = 9,
  evGTVChannelsChanged = 10,
  evGTVDataCleared = 11,
  evSourceClosed = 12,
  evReferenceClockError = 13,
  evGTVCalibrationChanged = 14,
  evFirstCreate = 15,
  evLossOfData = 16,
  evWBRChanged = 17,
};

// Where the stores and sessions hand their report strings and events. The engine takes the
// strings by swapping: the caller gets emptied strings back (their storage kept for reuse) and
// fills every slot again before the next call.
class TSamplerSink {
 public:
  virtual ~TSamplerSink() = default;

  virtual void AddStrings(int sIndex, bool sCopy, TReportStrings& reportStrings) = 0;
  virtual void AddStringsVirtual(int sIndex, bool sCopy, TReportStrings& reportStrings) = 0;
  virtual void AddStringsSpecial(int sIndex, bool sCopy, TReportStrings& reportStrings) = 0;
  // One string as slot 0 of a block whose other slots are empty.
  virtual void AddString(int sIndex, bool sCopy, std::string& reportString) = 0;
  virtual void AddStringAvgShort(int sIndex, bool sCopy, std::string& reportString) = 0;
  virtual void AddStringAvgLong(int sIndex, bool sCopy, std::string& reportString) = 0;
  virtual void AddStringVirtual(int sIndex, bool sCopy, std::string& reportString) = 0;
  // A device time stamp in tenths of a second.
  virtual void AddTimeStamp(int sIndex, bool sCopy, int aTimeStamp) = 0;
  virtual void AddWarning(int sIndex, bool sCopy, const std::string& text) = 0;
  // A TSamplerEvent of the session; an empty text takes the event's own text.
  virtual void UpdateSession(int sIndex, bool sCopy, int what, const std::string& text) = 0;
  // The session's last sync time, at most 12 characters; given before each block.
  virtual void SetSessionSyncTime(int sIndex, bool sCopy, const std::string& syncTime) = 0;
};

}  // namespace zyn
