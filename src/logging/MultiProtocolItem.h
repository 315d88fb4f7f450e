#pragma once

#include <cstdint>

#include "logging/App_LogDefinition.h"
#include "logging/SamplerSessionInfo.h"

namespace zyn {

// The progress of one configuration through one buffer of one session. Positions count
// strings; a block starts at a multiple of ten.
class TMultiProtocolItem {
 public:
  TMultiProtocolItem(int defIndex, TSamplerStringClass stringClass)
      : FDefIndex(defIndex), FStringClass(stringClass) {}

  // The block start of the position: a fraction above 0.9 of a block rounds up, any smaller
  // one down; -1 without a position.
  double GetNextDataIndex() const;
  void SetTimeSynchroNeeded(bool Value);
  // The session's buffers were emptied.
  void StringsCleared();
  // The configuration's file was closed: the next file starts afresh.
  void FileClosed();
  // A time stamp arrived while `stringCount` strings were held.
  void TimeStampArrived(int aTimeStamp, std::size_t stringCount);

  int FDefIndex;
  bool FValid = true;
  TSamplerStringClass FStringClass;
  std::uint32_t FLogTypes = 0;
  double FNextDataIndex = -1;
  double FNeeded = 1;
  double FDone = 0;
  int FTimeIndex = -1;
  int FTimeStampCount = 0;
  int FTimeStampStartValue = -1;
  // The last time stamp counted; with the start value it spans the stamps of the open file.
  int FTimeStampLastValue = -1;
  bool FTimeSynchroNeeded = false;
  bool FSynchroWait = false;
  std::uint32_t FSerialNumber = TSamplerSessionInfo::kUnknownSerialNumber;
  bool FKeepLastReport = false;
  bool FfirstLineDone = false;
};

}  // namespace zyn
