/*
 * Carries report strings from measurement sessions into log files. TMultiSampler owns a list of
 * configuration slots, where a freed slot is nullptr so indexes stay stable, and a list of session
 * wrappers. Each wrapper keeps items per configuration index and string class, plus string
 * buffers. Public methods work through Locked or Query and then call the *Locked helpers; every
 * change to the configurations goes through RequestRecompute, which runs LogDefinitionsChanged at
 * once or after the outermost EndUpdate. Data from the Add* methods goes into session buffers, and
 * then CheckLogging writes a line for each configuration whose parts all have enough strings.
 * Exceptions become queued messages, which Deliver passes to the receiver set by SetOnMsg.
 */
#include "logging/App_MultiSampler.h"

#include <algorithm>
#include <array>

#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "base/UserFolders.h"
#include "platform/LogFileIO.h"

namespace zyn {

namespace {

// Strings per report block: AddSingle pads to this size, PrepareBuffer needs this much free space,
// and CheckLogStrings counts readiness in blocks of this size.
constexpr int kBlockStrings = 10;
// Used for a missing session and for one that reports an interval of 0 or less.
constexpr int kDefaultIntervalMs = 1000;
// Upper bound for Log_DefsCount; a larger or negative count is treated as damage.
constexpr int kMaxStoredDefinitions = 1000;
// Message code of the texts queued by QueueException.
constexpr int kCodeException = 51;

struct TResetTextRow {
  int What;
  // "Source " + letter + " " goes in front.
  bool OfSource;
  std::string_view Text;
};

// Searched linearly by event number; an event not listed gives an empty text from GetResetText.
constexpr std::array<TResetTextRow, 15> kResetTexts = {{
    {evHeaderChanged, true, "Header changed"},
    {evHeaderTextChanged, true, "Header changed"},
    {evMeasurementChanged, true, "Measurement settings changed"},
    {evDataCleared, true, "Data cleared"},
    {evVirtualChanged, true, "Virtual definitions changed"},
    {evTransmitOverflow, true, "One or more lines lost due to QDM transmit buffer overflow"},
    {evDeviceError, true, "Device error message received"},
    {evGTVChannelsChanged, true, "GTV Channels changed"},
    {evGTVDataCleared, true, "GTV Data cleared"},
    {evSourceClosed, true, "closed"},
    {evReferenceClockError, true, "Reference clock error"},
    {evGTVCalibrationChanged, true, "GTV Calibration Data changed"},
    {evFirstCreate, false, "First create"},
    {evLossOfData, false, "Loss of data"},
    {evWBRChanged, false, "WBR Data changed"},
}};

std::string DefinitionPrefix(int number) {
  // Numbers start at 1; with the part prefix this gives keys such as "Log_1_Simple1_LogTypes".
  return "Log_" + std::to_string(number) + "_";
}

// An interval of 0 or less counts as one second.
double IntervalOf(const TMultiSamplerSession* session) {
  // Both sides of the report factor come from here, so a session without a usable interval counts
  // as 1000 ms.
  const int interval = session == nullptr ? kDefaultIntervalMs : session->Session().IntervalMs();
  return interval > 0 ? interval : kDefaultIntervalMs;
}

// The folders end with "/", so that a file name can follow them.
TLogOptions WithFolderSlashes(TLogOptions options) {
  // Done at construction and in UpdateOptionsLocked, so FOptions always holds folders that end in
  // "/".
  options.ProgramFolder = WithTrailingSlash(std::move(options.ProgramFolder));
  options.LogRootFolder = WithTrailingSlash(std::move(options.LogRootFolder));
  return options;
}

bool LessNoCase(const std::string& a, const std::string& b) {
  // Compares case-insensitively; it must agree with EqualsNoCase so that case variants end up next
  // to each other for std::unique in GetDrives.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return LowerAscii(x) < LowerAscii(y); });
}

}  // namespace

TMultiSampler::TMultiSampler(int aLogId, TLogOptions options, const Clock& clock)
    : FClock(clock), FOptions(WithFolderSlashes(std::move(options))), FLogId(aLogId) {}

TMultiSampler::~TMultiSampler() = default;

void TMultiSampler::SetOnMsg(TSamplerMessageEvent onMsg) {
  // FLockObj guards the receiver, so it is swapped under the same mutex as the code that reads it
  // under that lock.
  std::lock_guard lock(FLockObj);
  FOnMsg = std::move(onMsg);
}

std::string TMultiSampler::GetResetText(int sIndex, int what) {
  // E.g. evDataCleared gives "Source " + SessionLetter(sIndex) + " Data cleared", evLossOfData
  // gives the bare "Loss of data", and an unlisted event gives "".
  const auto row = std::find_if(kResetTexts.begin(), kResetTexts.end(),
                                [what](const TResetTextRow& r) { return r.What == what; });
  if (row == kResetTexts.end()) return {};
  if (!row->OfSource) return std::string(row->Text);
  std::string text = "Source ";
  text += SessionLetter(sIndex);
  text += ' ';
  text += row->Text;
  return text;
}

// Both logs see the switch: the old one where the lines stop, the new one where they start.
void TMultiSampler::SetLogId(int value) {
  // An unchanged id logs nothing.
  if (value == FLogId.load()) return;
  if (LogOn()) LogInfo(".SetLogId change LogId to " + std::to_string(value));
  FLogId.store(value);
  if (LogOn()) LogInfo(".SetLogId LogId changed");
}

bool TMultiSampler::LogOn() const {
  return LoggerActive(FLogId);
}

void TMultiSampler::LogInfo(std::string_view text) const {
  LoggerLogIt(FLogId, std::string(FDbgTag) + std::string(text));
}

void TMultiSampler::LogError(std::string_view text) const {
  LoggerError(FLogId, std::string(FDbgTag) + std::string(text));
}

void TMultiSampler::QueueMessage(int code, int aType, std::string text) {
  // Only queues the message; passing it on is Deliver's job.
  FMessages.push_back({code, aType, std::move(text)});
}

void TMultiSampler::QueueException(std::string_view place, const std::exception* error) {
  std::string text = "Internal Exception ";
  text += place;
  text += "(";
  // A null error gives "unknown" for both the class and the text; the message is logged as an
  // error and then queued.
  text += error == nullptr ? std::string("unknown") : ExceptionClassName(*error);
  text += "): ";
  text += error == nullptr ? std::string("unknown exception") : std::string(error->what());
  if (LogOn()) LogError("." + text);
  QueueMessage(kCodeException, kTypeError, std::move(text));
}

void TMultiSampler::Deliver(const TSamplerMessageEvent& onMsg,
                            const std::vector<TQueuedMessage>& messages) {
  if (!onMsg) return;
  for (const TQueuedMessage& message : messages) {
    try {
      // Each message goes out with the fixed id kMessageId, 0 and a final true.
      onMsg(kMessageId, message.Code, 0, message.Text, message.Type, true);
    } catch (...) {
      // A failing receiver must not stop the others nor the report thread.
    }
  }
}

TMultiSamplerSession* TMultiSampler::FindSession(int sIndex, bool sCopy) const {
  for (const auto& session : FSessionList) {
    // Linear scan; the first wrapper that matches both index and copy flag wins.
    if (session->Is(sIndex, sCopy)) return session.get();
  }
  return nullptr;
}

TMultiSamplerSession* TMultiSampler::GetSession(const TSimpleLogDefinition& part) const {
  return FindSession(part.FSource, part.FSourceCopy);
}

TMultiSamplerDefinition* TMultiSampler::Definition(int dIndex) const {
  // nullptr for indexes out of range and for freed slots alike.
  if (dIndex < 0 || dIndex >= static_cast<int>(FDefinitionList.size())) return nullptr;
  return FDefinitionList[static_cast<std::size_t>(dIndex)].get();
}

bool TMultiSampler::HasDefinitions() const {
  // True as soon as any slot is filled, whether or not its configuration is enabled.
  return std::any_of(FDefinitionList.begin(), FDefinitionList.end(),
                     [](const auto& definition) { return definition != nullptr; });
}

TDateTime TMultiSampler::ComputerNow() const {
  return FOptions.TimeZoneUTC ? FClock.UtcNow() : FClock.LocalNow();
}

TDateTime TMultiSampler::MainDateTime(const TMultiSamplerDefinition& definition) const {
  // Time comes from the main part's session; with no main part or no such session, the computer
  // clock chosen by TimeZoneUTC is used.
  const TSimpleLogDefinition* main = definition.LogDef().GetDefinition(0);
  const TMultiSamplerSession* session = main == nullptr ? nullptr : GetSession(*main);
  return session == nullptr ? ComputerNow() : session->GetDateTime(FOptions, FClock);
}

void TMultiSampler::ResetItemsOf(int dIndex) {
  for (auto& session : FSessionList) {
    // Every item of this configuration, in every session, is told that its file closed.
    session->ForEachItemOf(dIndex, [](TMultiProtocolItem& item) { item.FileClosed(); });
  }
}

// --- configurations -------------------------------------------------------------------------

int TMultiSampler::GetNextDefIndex() const {
  // The first free slot, or the list size when none is free: the index the next
  // AddDefinitionLocked will use. The -1 is the fallback value handed to Query.
  return Query(-1, [this] {
    const auto free = std::find(FDefinitionList.begin(), FDefinitionList.end(), nullptr);
    return static_cast<int>(free - FDefinitionList.begin());
  });
}

int TMultiSampler::AddDefinitionLocked(TLogDefinition aLogDef) {
  // The first free slot is reused so the indexes of other configurations stay the same; the index
  // is fixed before CreateDefinition so the new object is built with it.
  const auto free = std::find(FDefinitionList.begin(), FDefinitionList.end(), nullptr);
  const auto index = static_cast<int>(free - FDefinitionList.begin());
  auto definition = CreateDefinition(std::move(aLogDef), index);
  // A folder that can't be created is only logged; the configuration is added anyway.
  if (const int error = CreateFolders(definition->FilePath()); error != 0 && LogOn()) {
    LogError(".AddDefinition[" + std::to_string(index) + "] folder " + definition->FilePath() +
             ": " + SystemErrorText(error));
  }
  if (free == FDefinitionList.end()) {
    FDefinitionList.push_back(std::move(definition));
  } else {
    *free = std::move(definition);
  }
  if (LogOn()) {
    LogInfo(".AddDefinition[" + std::to_string(index) + "] " +
            Definition(index)->LogDef().FFileName);
  }
  // Recomputing gives the sessions items for the new configuration, or marks the need when updates
  // are pending.
  RequestRecompute();
  return index;
}

int TMultiSampler::AddDefinition(TLogDefinition aLogDef) {
  int index = -1;
  Locked("AddDefinition", [&] { index = AddDefinitionLocked(std::move(aLogDef)); });
  return index;
}

void TMultiSampler::ChangeDefinition(int dIndex, TLogDefinition aLogDef) {
  // An unknown index does nothing. The current file is closed with its reason before the new
  // configuration is set. The following reset text is kFirstCreate when the file name stayed the
  // same and "Definition changed" when it changed.
  Locked("ChangeDefinition", [&] {
    TMultiSamplerDefinition* definition = Definition(dIndex);
    if (definition == nullptr) return;
    definition->CloseAndReset("Definition changed");
    const bool sameName = definition->LogDef().FFileName == aLogDef.FFileName;
    definition->SetLogDef(std::move(aLogDef));
    definition->FResetText =
        sameName ? TMultiSamplerDefinition::kFirstCreate : "Definition changed";
    // The header need follows the new AddHeader value; time synchro is cleared until the recompute
    // sets it again.
    definition->FHeaderNeeded = definition->LogDef().FAddHeader;
    definition->FTimeSynchroNeeded = false;
    RequestRecompute();
  });
}

void TMultiSampler::SetEnabledLocked(int dIndex, bool Value) {
  TMultiSamplerDefinition* definition = Definition(dIndex);
  // Setting the current state again does nothing, so no file is closed without a change.
  if (definition == nullptr || definition->IsEnabled() == Value) return;
  definition->CloseAndReset(std::string());
  definition->LogDef().FEnabled = Value;
  definition->FResetText = TMultiSamplerDefinition::kFirstCreate;
  RequestRecompute();
}

void TMultiSampler::SetEnabled(int dIndex, bool Value) {
  Locked("SetEnabled", [&] { SetEnabledLocked(dIndex, Value); });
}

void TMultiSampler::RemoveDefinition(int dIndex) {
  // Disabling first closes and resets the file; then the slot is freed (set to nullptr), so later
  // indexes don't move.
  Locked("RemoveDefinition", [&] {
    if (Definition(dIndex) == nullptr) return;
    SetEnabledLocked(dIndex, false);
    DropDefinition(dIndex);
    RequestRecompute();
  });
}

void TMultiSampler::DropDefinition(int dIndex) {
  // The slot list never shrinks here; the index stays free for AddDefinitionLocked to reuse.
  TMultiSamplerDefinition* definition = Definition(dIndex);
  if (definition == nullptr) return;
  definition->Close(std::string_view());
  for (auto& session : FSessionList) session->RemoveItemsOf(dIndex);
  FDefinitionList[static_cast<std::size_t>(dIndex)].reset();
}

void TMultiSampler::SetAddHeader(int dIndex, bool Value) {
  Locked("SetAddHeader", [&] {
    TMultiSamplerDefinition* definition = Definition(dIndex);
    // No recompute is requested; only the file is closed and reset.
    if (definition == nullptr || definition->LogDef().FAddHeader == Value) return;
    // The next file follows the new setting.
    definition->LogDef().FAddHeader = Value;
    definition->CloseAndReset("Header changed");
  });
}

std::optional<TLogDefinition> TMultiSampler::GetDefinition(int dIndex) const {
  // Returns a copy of the configuration, or nullopt for a free or out-of-range slot.
  return Query(std::optional<TLogDefinition>(), [&]() -> std::optional<TLogDefinition> {
    const TMultiSamplerDefinition* definition = Definition(dIndex);
    if (definition == nullptr) return std::nullopt;
    return definition->LogDef();
  });
}

int TMultiSampler::DefinitionSlots() const {
  // Counts every slot, free ones included.
  return Query(0, [this] { return static_cast<int>(FDefinitionList.size()); });
}

bool TMultiSampler::GetLogFileActive() const {
  // True when any configuration is enabled, whether or not a file is open yet.
  return Query(false, [this] {
    return std::any_of(FDefinitionList.begin(), FDefinitionList.end(), [](const auto& definition) {
      return definition && definition->IsEnabled();
    });
  });
}

std::vector<std::string> TMultiSampler::GetDrives() const {
  return Query(std::vector<std::string>(), [this] {
    // One mount point per filled slot, then sorted and de-duplicated without regard to case.
    const std::vector<std::string> mountPoints = MountPoints();
    std::vector<std::string> drives;
    for (const auto& definition : FDefinitionList) {
      if (definition) drives.push_back(MountPointOf(definition->FilePath(), mountPoints));
    }
    std::sort(drives.begin(), drives.end(), LessNoCase);
    drives.erase(std::unique(drives.begin(), drives.end(), EqualsNoCase), drives.end());
    return drives;
  });
}

bool TMultiSampler::GetTimeSynchroNeeded(int dIndex) const {
  return Query(false, [&] {
    const TMultiSamplerDefinition* definition = Definition(dIndex);
    return definition != nullptr && definition->FTimeSynchroNeeded;
  });
}

void TMultiSampler::SetTimeSynchroNeeded(int dIndex, bool Value) {
  Locked("SetTimeSynchroNeeded", [&] {
    if (TMultiSamplerDefinition* definition = Definition(dIndex)) {
      definition->FTimeSynchroNeeded = Value;
    }
  });
}

std::string TMultiSampler::GetFileName(int dIndex) const {
  return Query(std::string(), [&] {
    const TMultiSamplerDefinition* definition = Definition(dIndex);
    return definition == nullptr ? std::string() : definition->FileName();
  });
}

bool TMultiSampler::GetFileOpen(int dIndex) const {
  return Query(false, [&] {
    const TMultiSamplerDefinition* definition = Definition(dIndex);
    return definition != nullptr && definition->FileOpen();
  });
}

std::uint64_t TMultiSampler::GetLinesWritten(int dIndex) const {
  return Query(std::uint64_t{0}, [&] {
    const TMultiSamplerDefinition* definition = Definition(dIndex);
    return definition != nullptr ? definition->LinesWritten() : std::uint64_t{0};
  });
}

void TMultiSampler::BeginUpdate() {
  // Calls can be nested; only the outermost EndUpdate runs a deferred recompute.
  Locked("BeginUpdate", [this] { ++FUpdateCounter; });
}

void TMultiSampler::EndUpdate() {
  Locked("EndUpdate", [this] { EndUpdateLocked(); });
}

void TMultiSampler::EndUpdateLocked() {
  // The counter never drops below 0, so an extra EndUpdate is harmless.
  if (FUpdateCounter > 0) --FUpdateCounter;
  // A recompute runs only when the last pending update ends and a change was requested in between.
  if (FUpdateCounter > 0 || !FLogDefinitionsChangeNeeded) return;
  FLogDefinitionsChangeNeeded = false;
  LogDefinitionsChanged(-1, false);
}

void TMultiSampler::RequestRecompute() {
  // While updates are pending, the request is only remembered, so a batch of changes leads to one
  // recompute.
  if (FUpdateCounter > 0) {
    FLogDefinitionsChangeNeeded = true;
    return;
  }
  LogDefinitionsChanged(-1, false);
}

void TMultiSampler::ReadSettings(TAppSettings& settings) {
  Locked("ReadSettings", [&] {
    // The whole read is one update, so the recompute of every AddDefinitionLocked is deferred to a
    // single run at the end.
    ++FUpdateCounter;
    const int count = settings.GetValue("Log_DefsCount", 0);
    const bool countValid = count >= 0 && count <= kMaxStoredDefinitions;
    if (!countValid && LoggerActive(settings.LogId)) {
      LoggerError(settings.LogId, FDbgTag + ".ReadSettings invalid Log_DefsCount=" +
                                      std::to_string(count) + ", stored configurations read");
    }
    // With a damaged count, prefixes 1..1000 are scanned and only stored ones are read. Read
    // configurations are added to the existing slots and do not replace them.
    const int last = countValid ? count : kMaxStoredDefinitions;
    for (int number = 1; number <= last; ++number) {
      const std::string prefix = DefinitionPrefix(number);
      if (!countValid && !TLogDefinition::IsStored(settings, prefix)) continue;
      TLogDefinition definition;
      definition.ReadSetting(settings, prefix, settings.LogId);
      AddDefinitionLocked(std::move(definition));
    }
    EndUpdateLocked();
  });
}

void TMultiSampler::SaveSettings(TAppSettings& settings) const {
  Query(false, [&] {
    // All "Log_" keys are removed first, and filled slots are renumbered from 1, so free slots
    // leave no gaps in the store and indexes after a reload may differ. Query's result is ignored.
    settings.RemoveKeys("Log_");
    int number = 0;
    for (const auto& definition : FDefinitionList) {
      if (definition) definition->LogDef().SaveSettings(settings, DefinitionPrefix(++number));
    }
    settings.SetValue("Log_DefsCount", number);
    return true;
  });
}

// --- sessions -------------------------------------------------------------------------------

void TMultiSampler::RemoveParts(const std::function<bool(const TSimpleLogDefinition&)>& gone,
                                bool& changed) {
  // Parts are walked backwards, so removing one doesn't shift the next part to be checked.
  // `changed` is only ever set to true, so the caller's earlier value is kept.
  for (int dIndex = static_cast<int>(FDefinitionList.size()) - 1; dIndex >= 0; --dIndex) {
    TMultiSamplerDefinition* definition = Definition(dIndex);
    if (definition == nullptr) continue;
    TLogDefinition& logDef = definition->LogDef();
    bool removed = false;
    for (int k = logDef.Count() - 1; k >= 0; --k) {
      if (!gone(*logDef.GetDefinition(k))) continue;
      logDef.RemoveDefinition(k);
      removed = true;
    }
    if (!removed) continue;
    changed = true;
    // The columns change: the lines written so far keep the file they belong to.
    definition->CloseAndReset("Definition changed");
    // A configuration with no parts left is dropped and its slot freed.
    if (logDef.Count() == 0) DropDefinition(dIndex);
  }
}

void TMultiSampler::UpdateSessionList(
    const std::vector<std::shared_ptr<TSamplerSessionInfo>>& list) {
  // Brings the wrappers in line with the given list: parts of sessions no longer listed are
  // removed, stale wrappers are dropped, new ones are created, and a recompute runs only if
  // something changed.
  Locked("UpdateSessionList", [&] {
    // An empty list drops every configuration and empties both lists, without a recompute.
    if (list.empty()) {
      for (int dIndex = 0; dIndex < static_cast<int>(FDefinitionList.size()); ++dIndex) {
        DropDefinition(dIndex);
      }
      FDefinitionList.clear();
      FSessionList.clear();
      return;
    }
    bool changed = false;
    RemoveParts(
        [&list](const TSimpleLogDefinition& part) {
          return std::none_of(list.begin(), list.end(), [&part](const auto& session) {
            return session && part.Refers(session->Index(), session->IsCopy());
          });
        },
        changed);
    const auto before = FSessionList.size();
    // A wrapper stays only if the same session pointer is still listed with the same index and
    // copy flag; a renumbered session is dropped here and then added again below as new.
    std::erase_if(FSessionList, [&list](const auto& session) {
      return std::none_of(list.begin(), list.end(), [&session](const auto& listed) {
        return listed == session->SessionPtr() && session->Is(listed->Index(), listed->IsCopy());
      });
    });
    changed = changed || FSessionList.size() != before;
    for (const auto& listed : list) {
      // Null entries in the list are skipped.
      if (!listed) continue;
      const bool known =
          std::any_of(FSessionList.begin(), FSessionList.end(),
                      [&listed](const auto& s) { return s->SessionPtr() == listed; });
      if (known) continue;
      FSessionList.push_back(CreateSession(listed));
      changed = true;
    }
    if (changed) RequestRecompute();
  });
}

void TMultiSampler::RemoveSession(int sIndex) {
  // Works by index alone, so the parts and wrappers of both the original session and its copy are
  // removed.
  Locked("RemoveSession", [&] {
    bool changed = false;
    RemoveParts([sIndex](const TSimpleLogDefinition& part) { return part.FSource == sIndex; },
                changed);
    const auto before = FSessionList.size();
    std::erase_if(FSessionList,
                  [sIndex](const auto& session) { return session->Index() == sIndex; });
    if (changed || FSessionList.size() != before) RequestRecompute();
  });
}

void TMultiSampler::CloseFilesSession(int sIndex, bool sCopy) {
  // Only files are closed and reset; configurations and parts stay.
  Locked("CloseFilesSession", [&] {
    std::string reason = "Source ";
    reason += SessionLetter(sIndex);
    reason += " closed";
    ForEachDefinition([&](TMultiSamplerDefinition& definition) {
      if (definition.LogDef().HasPartOf(sIndex, sCopy)) definition.CloseAndReset(reason);
    });
  });
}

// --- recomputing the items ------------------------------------------------------------------

void TMultiSampler::LogDefinitionsChanged(int sIndex, bool sCopy) {
  // An sIndex of -1 means every session and configuration. Items are marked invalid first,
  // RefreshItem validates the ones still in use, and the rest are dropped at the end.
  const bool all = sIndex == -1;
  for (auto& session : FSessionList) {
    if (!all && !session->Is(sIndex, sCopy)) continue;
    session->MarkItemsInvalid();
    // Types are reset here and added again by RecomputeDefinition through AddSamplerLogTypes.
    session->Session().ResetSamplerLogTypes();
  }
  for (int dIndex = 0; dIndex < static_cast<int>(FDefinitionList.size()); ++dIndex) {
    TMultiSamplerDefinition* definition = Definition(dIndex);
    // Free and disabled slots lose their items in every session.
    if (definition == nullptr || !definition->IsEnabled()) {
      for (auto& session : FSessionList) session->RemoveItemsOf(dIndex);
      continue;
    }
    if (all || definition->LogDef().HasPartOf(sIndex, sCopy)) {
      RecomputeDefinition(dIndex, *definition);
    }
  }
  // Items that were not refreshed in this pass are removed.
  for (auto& session : FSessionList) session->DropInvalidItems();
  UpdateTimeSynchro();
}

void TMultiSampler::RecomputeDefinition(int dIndex, TMultiSamplerDefinition& definition) {
  TLogDefinition& logDef = definition.LogDef();
  const TSimpleLogDefinition* main = logDef.GetDefinition(0);
  // The factor for each part is main interval / part interval; parts whose session is missing are
  // skipped and get no item.
  const double mainInterval = IntervalOf(main == nullptr ? nullptr : GetSession(*main));
  definition.FTimeSynchroNeeded = false;
  for (auto& part : logDef.FDefinitionList) {
    TMultiSamplerSession* session = GetSession(part);
    if (session == nullptr) continue;
    session->Session().AddSamplerLogTypes(part.FTypes);
    // E.g. main 1000 ms, part 250 ms gives 4; a part at 2000 ms gives 0.5.
    part.FReportFactor = mainInterval / IntervalOf(session);
    RefreshItem(dIndex, part, *session);
  }
}

void TMultiSampler::RefreshItem(int dIndex, const TSimpleLogDefinition& part,
                                TMultiSamplerSession& session) {
  // There is one item per configuration and string class in a session, so two such parts share it
  // and the later one writes last.
  TMultiProtocolItem& item = session.ItemFor(dIndex, part.FStringClass);
  item.FValid = true;
  item.FLogTypes = part.FTypes;
  item.FNeeded = part.FReportFactor;
  item.SetTimeSynchroNeeded(false);
  item.FSerialNumber = session.Session().SerialNumber();
  // The last report is kept when the part reports more slowly than the main part (factor below 1)
  // or the session is a sensor.
  item.FKeepLastReport = part.FReportFactor < 1 || session.IsSensor();
}

// --- data -----------------------------------------------------------------------------------

void TMultiSampler::PrepareBuffer(TMultiSamplerSession& session, TSamplerStringClass aStringClass) {
  // Nothing happens while there is room for a full block; otherwise loss of data is reported with
  // the default reset text.
  if (session.GetStrings(aStringClass).AvailableSpace() >= kBlockStrings) return;
  if (LogOn()) {
    LogInfo(".PrepareBuffer " + session.DbgTag() + " buffer " +
            std::string(SamplerStringClassText(aStringClass)) + " full");
  }
  UpdateSessionLocked(session.Index(), session.IsCopy(), evLossOfData, std::string());
}

template <class F>
void TMultiSampler::AddData(std::string_view place, int sIndex, bool sCopy,
                            TSamplerStringClass aStringClass, F&& store) {
  // Nothing is stored when there are no configurations or the session is unknown. Storing needs a
  // valid item of that class, but CheckLogging runs in any case.
  Locked(place, [&] {
    if (!HasDefinitions()) return;
    TMultiSamplerSession* session = FindSession(sIndex, sCopy);
    if (session == nullptr) return;
    if (session->HasValidItem(aStringClass)) {
      PrepareBuffer(*session, aStringClass);
      store(session->GetStrings(aStringClass));
    }
    CheckLogging(*session, aStringClass);
  });
}

void TMultiSampler::AddBlock(std::string_view place, int sIndex, bool sCopy,
                             TSamplerStringClass aStringClass, TReportStrings& reportStrings) {
  AddData(place, sIndex, sCopy, aStringClass, [&](TCircularStringBuffer& buffer) {
    for (std::string& text : reportStrings) buffer.Add(text);
  });
}

void TMultiSampler::AddSingle(std::string_view place, int sIndex, bool sCopy,
                              TSamplerStringClass aStringClass, std::string& reportString) {
  AddData(place, sIndex, sCopy, aStringClass, [&](TCircularStringBuffer& buffer) {
    buffer.Add(reportString);
    // Pads to a full block, e.g. 1 string plus 9 FEmptySlot, so single strings are counted like
    // blocks.
    for (int slot = 1; slot < kBlockStrings; ++slot) buffer.Add(FEmptySlot);
  });
}

void TMultiSampler::AddStrings(int sIndex, bool sCopy, TReportStrings& reportStrings) {
  AddBlock("AddStrings", sIndex, sCopy, TSamplerStringClass::sscStandard, reportStrings);
}

void TMultiSampler::AddStringsVirtual(int sIndex, bool sCopy, TReportStrings& reportStrings) {
  AddBlock("AddStringsVirtual", sIndex, sCopy, TSamplerStringClass::sscVirtual, reportStrings);
}

void TMultiSampler::AddStringsSpecial(int sIndex, bool sCopy, TReportStrings& reportStrings) {
  AddBlock("AddStringsSpecial", sIndex, sCopy, TSamplerStringClass::sscSpecial, reportStrings);
}

void TMultiSampler::AddString(int sIndex, bool sCopy, std::string& reportString) {
  AddSingle("AddString", sIndex, sCopy, TSamplerStringClass::sscStandard, reportString);
}

void TMultiSampler::AddStringAvgShort(int sIndex, bool sCopy, std::string& reportString) {
  AddSingle("AddStringAvgShort", sIndex, sCopy, TSamplerStringClass::sscAvgShort, reportString);
}

void TMultiSampler::AddStringAvgLong(int sIndex, bool sCopy, std::string& reportString) {
  AddSingle("AddStringAvgLong", sIndex, sCopy, TSamplerStringClass::sscAvgLong, reportString);
}

void TMultiSampler::AddStringVirtual(int sIndex, bool sCopy, std::string& reportString) {
  AddSingle("AddStringVirtual", sIndex, sCopy, TSamplerStringClass::sscVirtual, reportString);
}

void TMultiSampler::AddTimeStamp(int sIndex, bool sCopy, int aTimeStamp) {
  // Only keeps the time stamp on the session; it doesn't start a logging check.
  Locked("AddTimeStamp", [&] {
    if (!HasDefinitions()) return;
    if (TMultiSamplerSession* session = FindSession(sIndex, sCopy)) {
      session->AddTimeStamp(aTimeStamp);
    }
  });
}

void TMultiSampler::AddWarning(int sIndex, bool sCopy, const std::string& text) {
  Locked("AddWarning", [&] {
    ForEachDefinition([&](TMultiSamplerDefinition& definition) {
      // Disabled configurations and those without a part of the session are skipped.
      if (!definition.IsEnabled() || !definition.LogDef().HasPartOf(sIndex, sCopy)) return;
      // With a header, the warning closes the file and becomes the reset reason; without one, it
      // is written as an event line.
      if (definition.LogDef().FAddHeader) {
        definition.CloseAndReset(text);
      } else {
        definition.WriteEventLine(text);
      }
    });
  });
}

void TMultiSampler::UpdateSession(int sIndex, bool sCopy, int what, const std::string& text) {
  Locked("UpdateSession", [&] { UpdateSessionLocked(sIndex, sCopy, what, text); });
}

void TMultiSampler::UpdateSessionLocked(int sIndex, bool sCopy, int what, const std::string& text) {
  TMultiSamplerSession* session = FindSession(sIndex, sCopy);
  if (session == nullptr) return;
  // An unknown session does nothing; the caller's text wins over the table text.
  const std::string reason = text.empty() ? GetResetText(sIndex, what) : text;
  bool recompute = false;
  ForEachDefinition([&](TMultiSamplerDefinition& definition) {
    if (!session->HasItemOf(definition.DefIndex())) return;
    // evMeasurementChanged and evDataCleared act even without an open file; every other event only
    // touches configurations with an open file.
    const bool anyFile = what == evMeasurementChanged || what == evDataCleared;
    if (!definition.FileOpen() && !anyFile) return;
    const bool withHeader = definition.LogDef().FAddHeader;
    switch (what) {
      case evDataCleared:
        // The session's strings are cleared once for each configuration with an item, and no file
        // is reset.
        session->ClearReportStrings();
        return;
      case evMeasurementChanged:
        // The recompute runs once after the loop, and only for this session.
        recompute = true;
        break;
      case evVirtualChanged:
        // Only configurations that read the virtual class are reset here; others go on to
        // IsResetNeeded.
        if (definition.LogDef().HasStringClass(sIndex, sCopy, TSamplerStringClass::sscVirtual)) {
          definition.CloseAndReset(reason);
          return;
        }
        break;
      case evHeaderTextChanged:
        // Without a header there is nothing to rewrite, so no reset.
        if (!withHeader) return;
        break;
      case evEventText:
        // Without a header, the event text is written as a line instead of a reset.
        if (!withHeader) {
          definition.WriteEventLine(reason);
          return;
        }
        break;
      default:
        break;
    }
    if (IsResetNeeded(definition, sIndex, what, sCopy)) definition.CloseAndReset(reason);
  });
  if (recompute) LogDefinitionsChanged(sIndex, sCopy);
}

void TMultiSampler::UpdateOptions(int what, const TLogOptions& options) {
  Locked("UpdateOptions", [&] { UpdateOptionsLocked(what, options); });
}

void TMultiSampler::UpdateOptionsLocked(int, const TLogOptions& options) {
  // `what` is ignored; the options are replaced as a whole and the folders get their trailing
  // slash.
  FOptions = WithFolderSlashes(options);
}

// --- lines ----------------------------------------------------------------------------------

void TMultiSampler::CheckLogging(TMultiSamplerSession& session, TSamplerStringClass aStringClass) {
  for (int dIndex = 0; dIndex < static_cast<int>(FDefinitionList.size()); ++dIndex) {
    TMultiSamplerDefinition* definition = Definition(dIndex);
    // Only configurations with an item for this session and string class are checked.
    if (definition == nullptr || session.FindItem(dIndex, aStringClass) == nullptr) continue;
    const auto& parts = definition->LogDef().FDefinitionList;
    bool ready = true;
    // The loop stops at the first part that isn't ready; parts of other string classes are not
    // checked now.
    for (std::size_t k = 0; k < parts.size() && ready; ++k) {
      // The main part is always checked: no line without its block.
      if (k == 0 || parts[k].FStringClass == aStringClass) {
        ready = CheckLogStrings(parts[k], k == 0, dIndex);
      }
    }
    if (!ready) continue;
    // When time synchro is needed, the line waits until CheckTimeSynchro passes.
    if (definition->FTimeSynchroNeeded && !CheckTimeSynchro(*definition)) continue;
    GenerateLogStrings(*definition);
  }
}

bool TMultiSampler::CheckLogStrings(const TSimpleLogDefinition& part, bool isMainSimple,
                                    int dIndex) const {
  const TMultiSamplerSession* session = GetSession(part);
  if (session == nullptr) return false;
  double factor = part.FReportFactor;
  // For other parts a sensor needs 1 block, a factor below 1 needs none (always ready), and
  // otherwise the factor counts. E.g. factor 2 needs 20 strings.
  if (!isMainSimple) factor = session->IsSensor() ? 1 : (factor < 1 ? 0 : factor);
  double consumed = 0;
  if (isMainSimple) {
    if (const TMultiProtocolItem* item = session->FindItem(dIndex, part.FStringClass)) {
      // The main part counts only the strings after its item's next data index; a negative index
      // counts as 0.
      consumed = std::max(item->GetNextDataIndex(), 0.0);
    }
  }
  const auto count = static_cast<double>(session->GetStrings(part.FStringClass).Count());
  // E.g. main factor 1, 25 strings, next index 10: 10 ≤ 15, so ready.
  return kBlockStrings * factor <= count - consumed;
}

void TMultiSampler::StartTimeStampCounts(TMultiSamplerDefinition& definition) {
  for (const auto& part : definition.LogDef().FDefinitionList) {
    TMultiSamplerSession* session = GetSession(part);
    TMultiProtocolItem* item =
        session == nullptr ? nullptr : session->FindItem(definition.DefIndex(), part.FStringClass);
    if (item == nullptr || !item->FTimeSynchroNeeded) continue;
    // Only items that need time synchro start counting, each at count 1 with the session's current
    // time stamp as both start and last value.
    item->FTimeStampCount = 1;
    item->FTimeStampStartValue = session->TimeStamp();
    item->FTimeStampLastValue = session->TimeStamp();
  }
}

void TMultiSampler::GenerateLogStrings(TMultiSamplerDefinition& definition) {
  // Counting restarts only before a file is open.
  if (definition.FTimeSynchroNeeded && !definition.FileOpen()) StartTimeStampCounts(definition);
  // A header goes out when no file is open or a new file is due, and only if MayOpen allows it.
  if ((!definition.FileOpen() || definition.CheckNewFile()) && definition.MayOpen()) {
    definition.WriteHeader(GetHeader(definition));
  }
  // FSample is one buffer used again for every line; no line is written when GetSampleData fails.
  if (!GetSampleData(definition, FSample)) return;
  definition.WriteLine(FSample);
}

}  // namespace zyn
