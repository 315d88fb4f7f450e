/*
 * Keeps, for one session, a string buffer per string class holding reports as ten-string blocks,
 * and one progress item per configuration and class reading those buffers. GetNextDataIndex gives
 * a configuration the start of its next block. SetLogDone records what it consumed, drops the
 * oldest strings that every item of the class is past (as GetCountProtocolReady and ReadyCount
 * work out) and shifts every stored position down by the same amount.
 */
#include "logging/MultiSamplerSession.h"

#include <algorithm>
#include <cmath>

#include "base/Text.h"

namespace zyn {

namespace {

// Strings per report; positions and drop counts move in steps of this size.
constexpr int kBlockStrings = 10;

std::size_t ClassSlot(TSamplerStringClass aStringClass) {
  return static_cast<std::size_t>(aStringClass);
}

}  // namespace

TMultiSamplerSession::TMultiSamplerSession(std::shared_ptr<TSamplerSessionInfo> aSession)
    : FSession(std::move(aSession)), FIndex(FSession->Index()), FCopy(FSession->IsCopy()) {
  FDbgTag = "TMultiSamplerSession[" + std::to_string(FIndex) + "/";
  FDbgTag += BoolText(FCopy);
  FDbgTag += "]";
}

TMultiSamplerSession::~TMultiSamplerSession() = default;

TDateTime TMultiSamplerSession::GetDateTime(const TLogOptions&, const Clock& clock) const {
  return clock.LocalNow();
}

TCircularStringBuffer& TMultiSamplerSession::GetStrings(TSamplerStringClass aStringClass) {
  return FStrings[ClassSlot(aStringClass)];
}

const TCircularStringBuffer& TMultiSamplerSession::GetStrings(
    TSamplerStringClass aStringClass) const {
  return FStrings[ClassSlot(aStringClass)];
}

TMultiProtocolItem* TMultiSamplerSession::FindItem(int dIndex,
                                                   TSamplerStringClass aStringClass) const {
  for (const auto& item : FProtocolList) {
    if (item && item->FDefIndex == dIndex && item->FStringClass == aStringClass) return item.get();
  }
  return nullptr;
}

TMultiProtocolItem& TMultiSamplerSession::ItemFor(int dIndex, TSamplerStringClass aStringClass) {
  // A new item takes the first slot emptied by a removal, so the vector grows only when none is
  // free. The reference taken before the move stays valid because moving the unique_ptr does not
  // move the item.
  if (TMultiProtocolItem* item = FindItem(dIndex, aStringClass)) return *item;
  auto created = std::make_unique<TMultiProtocolItem>(dIndex, aStringClass);
  TMultiProtocolItem& result = *created;
  const auto freeSlot = std::find(FProtocolList.begin(), FProtocolList.end(), nullptr);
  if (freeSlot == FProtocolList.end()) {
    FProtocolList.push_back(std::move(created));
  } else {
    *freeSlot = std::move(created);
  }
  return result;
}

bool TMultiSamplerSession::HasItemOf(int dIndex) const {
  return std::any_of(FProtocolList.begin(), FProtocolList.end(),
                     [dIndex](const auto& item) { return item && item->FDefIndex == dIndex; });
}

bool TMultiSamplerSession::HasValidItem(TSamplerStringClass aStringClass) const {
  return std::any_of(FProtocolList.begin(), FProtocolList.end(), [aStringClass](const auto& item) {
    return item && item->FValid && item->FStringClass == aStringClass;
  });
}

// Slots are nulled, not erased, which is why every loop over the list skips null entries.
void TMultiSamplerSession::RemoveItemsOf(int dIndex) {
  for (auto& item : FProtocolList) {
    if (item && item->FDefIndex == dIndex) item.reset();
  }
}

// Paired with DropInvalidItems: any item whose FValid is still false when that runs is freed.
void TMultiSamplerSession::MarkItemsInvalid() {
  for (auto& item : FProtocolList) {
    if (item) item->FValid = false;
  }
}

void TMultiSamplerSession::DropInvalidItems() {
  for (auto& item : FProtocolList) {
    if (item && !item->FValid) item.reset();
  }
}

// An empty buffer resets the stored position to -1. Without synchronisation, before the first line
// the item jumps to the newest block (30 strings give 20), and after it resumes at its stored
// position, or 0. A synchronised item before its first line starts at its time index, or -1 when
// that lies beyond the buffer. The choice is stored before the item's own GetNextDataIndex
// answers.
double TMultiSamplerSession::GetNextDataIndex(int dIndex, TSamplerStringClass aStringClass) {
  TMultiProtocolItem* item = FindItem(dIndex, aStringClass);
  if (item == nullptr) return -1;
  const auto count = static_cast<double>(GetStrings(aStringClass).Count());
  if (count == 0) {
    item->FNextDataIndex = -1;
    return -1;
  }
  double position = -1;
  if (!item->FTimeSynchroNeeded || item->FfirstLineDone) {
    position = item->FNextDataIndex == -1 ? 0 : item->FNextDataIndex;
    // Without synchronisation the first line starts with the newest block.
    if (!item->FTimeSynchroNeeded && !item->FfirstLineDone) position = count - kBlockStrings;
  } else {
    position = item->FTimeIndex < count ? item->FTimeIndex : -1;
  }
  item->FNextDataIndex = position;
  return item->GetNextDataIndex();
}

// FDone grows before the ready count is taken, so this consumption already counts. The consumer
// advances ten strings per report before the shift, so it still points at the same string
// afterwards. Example: lowered 10 moves position 25 to 15, FDone 2 to 1 and time index 5 to -1.
void TMultiSamplerSession::SetLogDone(int dIndex, TSamplerStringClass aStringClass,
                                      double dataCount) {
  TMultiProtocolItem* done = FindItem(dIndex, aStringClass);
  if (done == nullptr) return;
  done->FDone += dataCount;
  done->FSynchroWait = false;
  TCircularStringBuffer& strings = GetStrings(aStringClass);
  // Positions move by what really went, never by more than the buffer held.
  const int lowered =
      std::clamp(GetCountProtocolReady(aStringClass), 0, static_cast<int>(strings.Count()));
  strings.ClearOldest(static_cast<std::size_t>(lowered));
  for (auto& item : FProtocolList) {
    if (!item || item->FStringClass != aStringClass) continue;
    if (item.get() == done) item->FNextDataIndex += kBlockStrings * dataCount;
    if (lowered == 0) continue;
    item->FNextDataIndex -= lowered;
    if (item->FNextDataIndex < 0) item->FNextDataIndex = -1;
    item->FDone = std::max(item->FDone - lowered / kBlockStrings, 0.0);
    item->FTimeIndex = item->FTimeIndex - lowered < 0 ? -1 : item->FTimeIndex - lowered;
  }
}

// Nothing may go while fewer reports are done than FNeeded. Otherwise, without synchronisation or
// after the first line, ten strings go per whole report done: FDone 2.5 gives 20. A synchronised
// item before its first line frees up to its position plus the blocks FNeeded asks for: position
// 30 with FNeeded 2 gives 50 when 50 strings are held, else 40.
int TMultiSamplerSession::ReadyCount(TMultiProtocolItem& item, std::size_t stringCount) const {
  if (item.FNeeded > item.FDone) return 0;
  const auto count = static_cast<int>(stringCount);
  if (!item.FTimeSynchroNeeded || item.FfirstLineDone) {
    const int done = item.FDone < 1 ? 0 : kBlockStrings * static_cast<int>(std::floor(item.FDone));
    // A slower source's newest block serves the lines until the next one arrives, however late.
    if (item.FKeepLastReport && done >= count && count > 0) return count - kBlockStrings;
    return done;
  }
  const double position = item.GetNextDataIndex();
  // Without a position no block may go: a partial drop would split the blocks.
  if (position < 0) return 0;
  const int block = static_cast<int>(position) + (item.FNeeded >= 1 ? kBlockStrings : 0);
  const int further =
      item.FNeeded > 1 ? kBlockStrings * static_cast<int>(std::floor(item.FNeeded)) - kBlockStrings
                       : 0;
  return count < block + further ? block : block + further;
}

// The minimum over the class's items means a string goes only once every reader is past it.
// FfirstLineDone is set after the item's value is taken, so this call still uses the synchronised
// rule.
int TMultiSamplerSession::GetCountProtocolReady(TSamplerStringClass aStringClass) {
  const std::size_t stringCount = GetStrings(aStringClass).Count();
  int ready = -1;
  for (auto& item : FProtocolList) {
    if (!item || item->FStringClass != aStringClass) continue;
    const int value = ReadyCount(*item, stringCount);
    ready = ready == -1 ? value : std::min(ready, value);
    if (item->FDone > 0) item->FfirstLineDone = true;
  }
  return ready;
}

void TMultiSamplerSession::ClearReportStrings() {
  for (auto& strings : FStrings) strings.Clear();
  for (auto& item : FProtocolList) {
    if (item) item->StringsCleared();
  }
}

void TMultiSamplerSession::AddTimeStamp(int aTimeStamp) {
  FTimeStamp = aTimeStamp;
  for (auto& item : FProtocolList) {
    if (item) item->TimeStampArrived(aTimeStamp, GetStrings(item->FStringClass).Count());
  }
}

}  // namespace zyn
