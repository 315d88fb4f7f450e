/*
 * Specialises the logging engine: it makes ZYN definitions and sessions, turns session events and
 * option changes into file closes, and keeps lines that combine several counter devices in step by
 * their time stamps. It also builds headers and data lines from the sessions' ten-string report
 * blocks. GetSampleData reads one block per part, main part first, and reports each use back with
 * SetLogDone, which may drop strings and shift positions.
 */
#include "logging/ZYN_MultiSampler.h"

#include <algorithm>
#include <array>

#include "base/LogUnit.h"
#include "logging/CounterLogHeader.h"
#include "logging/CounterLogLine.h"
#include "logging/LogTypes.h"
#include "platform/FolderAccess.h"
#include "platform/LogFileIO.h"

namespace zyn {

namespace {

constexpr int kBlockStrings = 10;
// Only parts logging these types from a counter session are synchronised; the WBR event resets
// definitions with them.
constexpr std::uint32_t kSynchronisedTypes = kCounterLogTypes | kVirtualCounterLogTypes;

// Which parts of the session's source make an event close a file.
enum class TResetRule : std::uint8_t {
  CounterTypes,
  AnyPart,
  CounterTypesOfCounter,
  PartOfCounter,
  GTVTypes
};

struct TResetRow {
  int What;
  TResetRule Rule;
};

// An event missing from this table never needs a reset through IsResetNeeded.
constexpr std::array<TResetRow, 8> kResetRules = {{
    {evHeaderChanged, TResetRule::CounterTypes},
    {evHeaderTextChanged, TResetRule::AnyPart},
    {evMeasurementChanged, TResetRule::CounterTypesOfCounter},
    {evEventText, TResetRule::AnyPart},
    {evTransmitOverflow, TResetRule::CounterTypesOfCounter},
    {evDeviceError, TResetRule::PartOfCounter},
    {evGTVChannelsChanged, TResetRule::GTVTypes},
    {evLossOfData, TResetRule::AnyPart},
}};

// Only items of these two classes are switched to synchronisation.
bool IsSynchronisedClass(TSamplerStringClass stringClass) {
  return stringClass == TSamplerStringClass::sscStandard ||
         stringClass == TSamplerStringClass::sscVirtual;
}

// Gives "Log closed (reason): name", or "Log closed name" when the reason is empty.
std::string ClosedText(const std::string& fileName, std::string_view reason) {
  if (reason.empty()) return "Log closed " + fileName;
  std::string text = "Log closed (";
  text += reason;
  text += "): ";
  text += fileName;
  return text;
}

}  // namespace

TZYN_MultiSampler::TZYN_MultiSampler(int aLogId, TLogOptions options, const Clock& clock)
    : TMultiSampler(aLogId, std::move(options), clock) {
  FDbgTag = "TZYN_MultiSampler";
}

// A new definition starts from the decimal separator of the options in force now.
std::unique_ptr<TMultiSamplerDefinition> TZYN_MultiSampler::CreateDefinition(TLogDefinition aLogDef,
                                                                             int dIndex) {
  return std::make_unique<TZYN_MultiSamplerDefinition>(*this, std::move(aLogDef), dIndex,
                                                       FOptions.DecimalSeparator);
}

std::unique_ptr<TMultiSamplerSession> TZYN_MultiSampler::CreateSession(
    std::shared_ptr<TSamplerSessionInfo> aSession) {
  return std::make_unique<TZYN_MultiSamplerSession>(std::move(aSession));
}

// The static_cast relies on this engine's sessions coming from CreateSession, which makes only
// TZYN_MultiSamplerSession.
TZYN_MultiSamplerSession* TZYN_MultiSampler::FindZYNSession(
    const TSimpleLogDefinition& part) const {
  return static_cast<TZYN_MultiSamplerSession*>(GetSession(part));
}

// An unknown session is ignored; the stored time reaches the columns of later lines through
// SyncTime.
void TZYN_MultiSampler::SetSessionSyncTime(int sIndex, bool sCopy, const std::string& syncTime) {
  Locked("SetSessionSyncTime", [&] {
    if (auto* session = static_cast<TZYN_MultiSamplerSession*>(FindSession(sIndex, sCopy))) {
      session->SetSyncTime(syncTime);
    }
  });
}

// Only definitions whose parts the transform changed close, and only with a file open;
// LogDefinitionsChanged runs either way.
void TZYN_MultiSampler::TransformLinComb(int sIndex, int virtLC1, int virtLC2) {
  Locked("TransformLinComb", [&] {
    ForEachDefinition([&](TMultiSamplerDefinition& definition) {
      if (!definition.LogDef().TransformLinComb(sIndex, virtLC1, virtLC2)) return;
      if (definition.FileOpen()) definition.CloseAndReset("Definition changed");
    });
    LogDefinitionsChanged(sIndex, false);
  });
}

// A definition whose folder cannot be created or takes no files keeps its file name under the
// options' root folder: "/a/b/log.txt" becomes the root plus "log.txt". SetLogDef splits the name
// again before the new folder is created. Returns how many moved.
int TZYN_MultiSampler::CheckFolders(int errorLogId) {
  int moved = 0;
  Locked("CheckFolders", [&] {
    ForEachDefinition([&](TMultiSamplerDefinition& definition) {
      const std::string folder = definition.FilePath();
      if (CreateFolders(folder) == 0 && FolderTakesFiles(folder)) return;
      LoggerError(errorLogId, "Invalid log file path=" + folder);
      TLogDefinition logDef = definition.LogDef();
      const auto slash = logDef.FFileName.rfind('/');
      const std::string name =
          slash == std::string::npos ? logDef.FFileName : logDef.FFileName.substr(slash + 1);
      logDef.FFileName = FOptions.LogRootFolder + name;
      definition.SetLogDef(std::move(logDef));
      CreateFolders(definition.FilePath());
      ++moved;
    });
  });
  return moved;
}

// --- messages -------------------------------------------------------------------------------

void TZYN_MultiSampler::AddInfoOpen(const std::string& fileName) {
  QueueMessage(kCodeOpened, kTypeInfo, "Log opened " + fileName);
}

void TZYN_MultiSampler::AddInfoClose(const std::string& fileName, std::string_view reason) {
  QueueMessage(kCodeClosed, kTypeInfo, ClosedText(fileName, reason));
}

void TZYN_MultiSampler::AddErrorClose(const std::string& fileName, std::string_view reason) {
  QueueMessage(kCodeClosed, kTypeError, ClosedText(fileName, reason));
}

// --- events ---------------------------------------------------------------------------------

bool TZYN_MultiSampler::IsResetNeeded(const TMultiSamplerDefinition& definition, int sIndex,
                                      int what, bool sCopy) {
  // A session that is not found counts as no counter, so the two counter-only rules then answer
  // false.
  const auto row = std::find_if(kResetRules.begin(), kResetRules.end(),
                                [what](const TResetRow& r) { return r.What == what; });
  if (row == kResetRules.end()) return false;
  const TLogDefinition& logDef = definition.LogDef();
  const TMultiSamplerSession* session = FindSession(sIndex, sCopy);
  const bool counter = session != nullptr && session->Session().IsCounter();
  switch (row->Rule) {
    case TResetRule::CounterTypes:
      return logDef.HasDefinitionMask(sIndex, sCopy, kCounterLogTypes);
    case TResetRule::AnyPart:
      return logDef.HasPartOf(sIndex, sCopy);
    case TResetRule::CounterTypesOfCounter:
      return counter && logDef.HasDefinitionMask(sIndex, sCopy, kCounterLogTypes);
    case TResetRule::PartOfCounter:
      return counter && logDef.HasPartOf(sIndex, sCopy);
    case TResetRule::GTVTypes:
      return logDef.HasDefinitionMask(sIndex, sCopy, kGTVLogTypes);
  }
  return false;
}

template <class F>
void TZYN_MultiSampler::CloseWhere(const TMultiSamplerSession& session, const std::string& reason,
                                   F&& applies) {
  // Only definitions with an item in the session are tested. CloseAndReset runs even without an
  // open file, so the next file still names the reason.
  ForEachDefinition([&](TMultiSamplerDefinition& definition) {
    if (session.HasItemOf(definition.DefIndex()) && applies(definition)) {
      definition.CloseAndReset(reason);
    }
  });
}

void TZYN_MultiSampler::UpdateSessionLocked(int sIndex, bool sCopy, int what,
                                            const std::string& text) {
  // Unknown sessions are ignored; an empty text takes the event's reset text.
  TMultiSamplerSession* session = FindSession(sIndex, sCopy);
  if (session == nullptr) return;
  const std::string reason = text.empty() ? GetResetText(sIndex, what) : text;
  const auto always = [](const TMultiSamplerDefinition&) { return true; };
  switch (what) {
    // Cleared data only empties the buffers; files stay open.
    case evDataCleared:
    case evGTVDataCleared:
      session->ClearReportStrings();
      return;
    // These events also empty the buffers. An overflow resets only definitions with an open file,
    // leaving closed ones with their earlier reason; the other three reset every definition
    // reading the session.
    case evTransmitOverflow:
    case evSourceClosed:
    case evReferenceClockError:
    case evLossOfData:
      session->ClearReportStrings();
      if (what == evTransmitOverflow) {
        CloseWhere(*session, reason, [](const TMultiSamplerDefinition& d) { return d.FileOpen(); });
      } else {
        CloseWhere(*session, reason, always);
      }
      return;
    case evGTVCalibrationChanged:
      CloseWhere(*session, reason, [&](const TMultiSamplerDefinition& d) {
        return d.LogDef().HasDefinitionMask(sIndex, sCopy, kGTVLogTypes);
      });
      return;
    // The files of GTV-logging definitions are removed without a close report rather than reset.
    case evFirstCreate:
      ForEachDefinition([&](TMultiSamplerDefinition& definition) {
        if (session->HasItemOf(definition.DefIndex()) &&
            definition.LogDef().HasDefinitionMask(sIndex, sCopy, kGTVLogTypes)) {
          definition.CloseAndRemove(reason);
        }
      });
      return;
    case evWBRChanged:
      CloseWhere(*session, reason, [&](const TMultiSamplerDefinition& d) {
        return d.LogDef().HasDefinitionMask(sIndex, sCopy, kSynchronisedTypes);
      });
      return;
    default:
      TMultiSampler::UpdateSessionLocked(sIndex, sCopy, what, text);
  }
}

void TZYN_MultiSampler::UpdateOptionsLocked(int what, const TLogOptions& options) {
  // Compared before the base handler receives the new options.
  const bool separatorChanged = options.DecimalSeparator != FOptions.DecimalSeparator;
  TMultiSampler::UpdateOptionsLocked(what, options);
  // A temperature unit change closes only definitions with a part from a sensor session.
  if ((what & kLogOptionTemperatureUnit) != 0) {
    ForEachDefinition([&](TMultiSamplerDefinition& definition) {
      const auto& parts = definition.LogDef().FDefinitionList;
      const bool sensorPart = std::any_of(parts.begin(), parts.end(), [this](const auto& part) {
        const TMultiSamplerSession* session = GetSession(part);
        return session != nullptr && session->IsSensor();
      });
      if (sensorPart) definition.CloseAndReset("Temperature unit changed");
    });
  }
  // Time settings or a new separator close every definition; when both change, the reason names
  // the time settings. The separator is stored after the close, so later lines are checked against
  // the new one.
  const bool timeSettings = (what & kLogOptionTimeSettings) != 0;
  if (!timeSettings && !separatorChanged) return;
  const std::string reason =
      timeSettings ? "Time settings changed" : "Floating point format changed";
  ForEachDefinition([&](TMultiSamplerDefinition& definition) {
    definition.CloseAndReset(reason);
    if (separatorChanged) definition.FDecimalSeparator = options.DecimalSeparator;
  });
}

// --- time synchronisation -------------------------------------------------------------------

bool TZYN_MultiSampler::IsSynchronisedPart(const TSimpleLogDefinition& part) const {
  // A missing session makes this false, so after a true result callers may dereference GetSession.
  if ((part.FTypes & kSynchronisedTypes) == 0) return false;
  const TMultiSamplerSession* session = GetSession(part);
  return session != nullptr && session->Session().IsCounter();
}

TMultiProtocolItem* TZYN_MultiSampler::SynchronisedItem(int dIndex,
                                                        const TSimpleLogDefinition& part) const {
  if (!IsSynchronisedPart(part)) return nullptr;
  TMultiProtocolItem* item = GetSession(part)->FindItem(dIndex, part.FStringClass);
  return item != nullptr && item->FTimeSynchroNeeded ? item : nullptr;
}

// Only enabled definitions with two or more synchronised parts of the standard or virtual class
// qualify: counters A and B, both standard, do; A standard with A special does not. GTV sessions
// are skipped, and items already switched stay as they are. Unknown serial numbers are filled in,
// since CheckTimeSynchro groups parts by device.
void TZYN_MultiSampler::UpdateTimeSynchro() {
  ForEachDefinition([&](TMultiSamplerDefinition& definition) {
    if (!definition.IsEnabled()) return;
    const auto& parts = definition.LogDef().FDefinitionList;
    const auto counted = std::count_if(parts.begin(), parts.end(), [this](const auto& part) {
      return IsSynchronisedPart(part) && part.FStringClass != TSamplerStringClass::sscAvgShort &&
             part.FStringClass != TSamplerStringClass::sscAvgLong &&
             part.FStringClass != TSamplerStringClass::sscSpecial;
    });
    if (counted <= 1) return;
    for (const auto& part : parts) {
      if (!IsSynchronisedPart(part) || !IsSynchronisedClass(part.FStringClass)) continue;
      TMultiSamplerSession* session = GetSession(part);
      if (session->Session().IsGTVSession()) continue;
      TMultiProtocolItem* item = session->FindItem(definition.DefIndex(), part.FStringClass);
      // An item already in step keeps its place.
      if (item == nullptr || item->FTimeSynchroNeeded) continue;
      if (item->FSerialNumber == TSamplerSessionInfo::kUnknownSerialNumber) {
        item->FSerialNumber = session->Session().SerialNumber();
      }
      item->SetTimeSynchroNeeded(true);
    }
    definition.FTimeSynchroNeeded = true;
  });
}

// Across one device's synchronised parts, TimeStamp is the oldest last stamp of their sessions,
// and the range comes from the item with the latest start. Stamps 120 and 118 with starts 100 and
// 110 give 118 and the second item's range.
TZYN_MultiSampler::TSyncReference TZYN_MultiSampler::GroupReference(
    const TMultiSamplerDefinition& definition, std::uint32_t serialNumber) const {
  TSyncReference reference;
  bool first = true;
  for (const auto& part : definition.LogDef().FDefinitionList) {
    const TMultiProtocolItem* item = SynchronisedItem(definition.DefIndex(), part);
    if (item == nullptr || item->FSerialNumber != serialNumber) continue;
    const int stamp = GetSession(part)->TimeStamp();
    reference.TimeStamp = first ? stamp : std::min(reference.TimeStamp, stamp);
    if (first || item->FTimeStampStartValue > reference.StartValue) {
      reference.StartValue = item->FTimeStampStartValue;
      reference.LastValue = item->FTimeStampLastValue;
    }
    first = false;
  }
  return reference;
}

// True when no synchronised part holds the line back. A part holds it back while its serial number
// stays unknown, after its first line when no unread block is left, or before it when no full
// block follows its time index: time index 20 needs 30 strings.
bool TZYN_MultiSampler::CheckTimeSynchro(TMultiSamplerDefinition& definition) {
  const TMultiProtocolItem* first = nullptr;
  for (const auto& part : definition.LogDef().FDefinitionList) {
    TMultiProtocolItem* item = SynchronisedItem(definition.DefIndex(), part);
    if (item == nullptr) continue;
    const TMultiSamplerSession& session = *GetSession(part);
    if (item->FSerialNumber == TSamplerSessionInfo::kUnknownSerialNumber) {
      item->FSerialNumber = session.Session().SerialNumber();
      if (item->FSerialNumber == TSamplerSessionInfo::kUnknownSerialNumber) return false;
    }
    const auto count = static_cast<double>(session.GetStrings(part.FStringClass).Count());
    if (item->FfirstLineDone) {
      if (std::max(item->GetNextDataIndex(), 0.0) >= count) return false;
    } else if (item->FTimeIndex < 0 || count < item->FTimeIndex + kBlockStrings) {
      return false;
    }
    // Parts of one device must have reached the latest start among them.
    const TSyncReference reference = GroupReference(definition, item->FSerialNumber);
    if (reference.TimeStamp < reference.StartValue || reference.TimeStamp > reference.LastValue) {
      return false;
    }
    // Other devices must have counted as many time stamps since the file opened.
    if (first == nullptr) {
      first = item;
    } else if (definition.FileOpen() && item->FSerialNumber != first->FSerialNumber &&
               item->FTimeStampCount != first->FTimeStampCount) {
      // With different stamp counts, the lagging side's known time index holds the line: an item
      // with 4 stamps against 5 waits when its own time index is set.
      const bool behind = item->FTimeStampCount < first->FTimeStampCount && item->FTimeIndex >= 0;
      const bool ahead = item->FTimeStampCount > first->FTimeStampCount && first->FTimeIndex >= 0;
      if (behind || ahead) return false;
    }
  }
  return true;
}

// --- file contents --------------------------------------------------------------------------

void TZYN_MultiSampler::MakeLayouts(TZYN_MultiSamplerDefinition& definition) const {
  // One layout per part in list order, so FLayouts[k] belongs to part k; a missing session gives a
  // null session info.
  definition.FLayouts.clear();
  for (const auto& part : definition.LogDef().FDefinitionList) {
    const TMultiSamplerSession* session = GetSession(part);
    definition.FLayouts.push_back(
        MakePartLayout(part, session == nullptr ? nullptr : &session->Session()));
  }
}

std::vector<std::string> TZYN_MultiSampler::GetHeader(TMultiSamplerDefinition& base) {
  auto& definition = static_cast<TZYN_MultiSamplerDefinition&>(base);
  MakeLayouts(definition);
  // Layouts are rebuilt even when no header is written, so the lines that follow use layouts made
  // from the sessions as they are now.
  if (!definition.FHeaderNeeded || !definition.LogDef().FAddHeader) return {};
  std::vector<THeaderPart> parts;
  const auto& list = definition.LogDef().FDefinitionList;
  for (std::size_t k = 0; k < list.size(); ++k) {
    const TMultiSamplerSession* session = GetSession(list[k]);
    parts.push_back(
        {&list[k], session == nullptr ? nullptr : &session->Session(), &definition.FLayouts[k]});
  }
  return CounterLogHeader(definition.LogDef(), definition.FResetText, FOptions, parts);
}

std::ptrdiff_t TZYN_MultiSampler::PartBlock(TMultiSamplerSession& session,
                                            const TSimpleLogDefinition& part, int dIndex,
                                            bool isMainSimple) {
  // A block is usable only when all ten strings are held: position 20 needs 30. Otherwise a
  // non-main part may repeat its newest block, and -1 means none.
  const auto count = static_cast<double>(session.GetStrings(part.FStringClass).Count());
  const double position = session.GetNextDataIndex(dIndex, part.FStringClass);
  if (position >= 0 && position + kBlockStrings <= count) {
    return static_cast<std::ptrdiff_t>(position);
  }
  const TMultiProtocolItem* item = session.FindItem(dIndex, part.FStringClass);
  // A slower part whose next report is late repeats its newest one.
  if (!isMainSimple && item != nullptr && item->FKeepLastReport && count >= kBlockStrings) {
    return static_cast<std::ptrdiff_t>(count) - kBlockStrings;
  }
  return -1;
}

// The main part goes first, so a line without its block returns false before any column is
// written. Layouts are rebuilt when the part list changed size.
bool TZYN_MultiSampler::GetSampleData(TMultiSamplerDefinition& base, std::string& line) {
  auto& definition = static_cast<TZYN_MultiSamplerDefinition&>(base);
  const auto& parts = definition.LogDef().FDefinitionList;
  if (definition.FLayouts.size() != parts.size()) MakeLayouts(definition);
  const int dIndex = definition.DefIndex();
  line.clear();
  definition.FTimeString.clear();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const TSimpleLogDefinition& part = parts[k];
    TZYN_MultiSamplerSession* session = FindZYNSession(part);
    const std::ptrdiff_t block =
        session == nullptr ? -1 : PartBlock(*session, part, dIndex, k == 0);
    // No line without the main part's block.
    if (k == 0 && block < 0) {
      if (LogOn()) LogError(".GetSampleData " + definition.DbgTag() + " main part without block");
      return false;
    }
    // A part whose session is gone adds no columns.
    if (session == nullptr) continue;
    const TCircularStringBuffer& strings = session->GetStrings(part.FStringClass);
    // Slot 9 of the main block is the device time text, empty with PC time, which leaves the line
    // on the computer clock.
    if (k == 0) definition.FTimeString = strings.GetValue(block + kBlockStrings - 1);
    // A part without a block still fills its columns, with no strings to read.
    TLineColumns columns(line, definition.FLayouts[k], block < 0 ? nullptr : &strings, block,
                         session->SyncTime(), definition.LogDef().FOption);
    ForEachColumn(part, definition.FLayouts[k], columns);
    // Each part reports its own report factor; this may drop strings of the class and shift
    // positions, so every part asks for its position again.
    if (block >= 0) session->SetLogDone(dIndex, part.FStringClass, part.FReportFactor);
  }
  return true;
}

// Appends the computer clock's time in the configured format.
void TZYN_MultiSampler::GetTimeString(std::string& text) {
  AppendDateTime(text, FOptions.TimeFormat, DecodeDateTime(ComputerNow()));
}

}  // namespace zyn
