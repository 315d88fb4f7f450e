/*
 * Shared test helpers for the logging engine. Part and Config build definitions from a session,
 * type bits and channel lists. SamplerFixture creates a TZYN_MultiSampler on a FakeClock that
 * starts at 10:30 on 15 January 2024, writes under a temporary program folder, and records the
 * messages the engine sends. AddSession hands the engine the full session list after each
 * addition, and Files, Text and Lines read back what was written. Changes to Options must be made
 * before MakeEngine.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/DateTime.h"
#include "logging/ZYN_MultiSampler.h"
#include "support/FakeClock.h"
#include "support/FakeSamplerSession.h"
#include "support/TempFolder.h"

namespace zyn::test {

// 2024-01-15 10:30:00.000 local time.
inline constexpr TDateTime kJanuary15 = 45306.4375;

struct TRecordedMessage {
  int Code;
  int Type;
  std::string Text;
};

// One source part: session, types, the channels and FDI cards switched on.
inline TSimpleLogDefinition Part(int source, std::uint32_t types,
                                 std::initializer_list<int> channels,
                                 TSamplerStringClass stringClass = TSamplerStringClass::sscStandard,
                                 bool copy = false, std::initializer_list<int> fdiCards = {}) {
  TLogEnabledArray enabled;
  // Channels and FDI cards live in separate rows of the enabled array.
  for (const int channel : channels) enabled.Set(TLogEnabledArray::kChannelRow, channel, true);
  for (const int card : fdiCards) enabled.Set(TLogEnabledArray::kFDIRow, card, true);
  return TSimpleLogDefinition(source, types, copy, stringClass, enabled);
}

inline TLogDefinition Config(const std::string& fileName, std::vector<TSimpleLogDefinition> parts,
                             bool addHeader = true) {
  TLogDefinition definition;
  definition.FDefinitionList = std::move(parts);
  definition.FFileName = fileName;
  definition.FAddHeader = addHeader;
  return definition;
}

// An engine on a fake clock that writes into a temporary program folder and records its
// messages.
class SamplerFixture : public ::testing::Test {
 protected:
  // Folder is declared before the other members, so it already exists when the body builds the
  // paths from it.
  SamplerFixture() : Clock(kJanuary15) {
    Options.ProgramFolder = Folder.Path().string() + "/";
    // The log root sits inside the program folder, so files placed there show up under "Logs/".
    Options.LogRootFolder = Options.ProgramFolder + "Logs/";
    MakeEngine();
  }

  void MakeEngine() {
    Engine = std::make_unique<TZYN_MultiSampler>(-1, Options, Clock);
    // Messages arrive through the engine's thread, and the checks require that route, id and
    // sub-code; the lock guards Messages against TakeMessages on the test thread.
    Engine->SetOnMsg(
        [this](int id, int code, int subCode, const std::string& text, int aType, bool viaThread) {
          EXPECT_EQ(id, -2);
          EXPECT_EQ(subCode, 0);
          EXPECT_TRUE(viaThread);
          std::lock_guard lock(MessagesLock);
          Messages.push_back({code, aType, text});
        });
  }

  std::shared_ptr<FakeSamplerSession> AddSession(int index, bool copy = false, int type = 0,
                                                 int channels = 2) {
    auto session = std::make_shared<FakeSamplerSession>(index, copy, type);
    // Copy sessions get GTV channels and the others real ones; the serial number 0x1000 plus the
    // index gives each session its own.
    session->SetChannelCount(copy ? TSamplerChannelKind::GTV : TSamplerChannelKind::Real, channels);
    session->SetGTVSession(copy);
    session->SetSerialNumber(0x1000 + static_cast<std::uint32_t>(index));
    Sessions.push_back(session);
    // The engine is given the whole list every time, so a session added later does not drop the
    // earlier ones.
    Engine->UpdateSessionList({Sessions.begin(), Sessions.end()});
    return session;
  }

  // The names of the files in the program folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Folder.Path())) {
      // Only regular files are listed, so the Logs subfolder and any other folder are left out.
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string Text(const std::string& name) const { return ReadFileBytes(Folder.Path() / name); }

  // The lines of a file without their CR LF.
  std::vector<std::string> Lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::string text = Text(name);
    std::size_t start = 0;
    // Text after the last CR LF is not returned, so an unfinished line never counts.
    for (std::size_t end = text.find("\r\n"); end != std::string::npos;
         end = text.find("\r\n", start)) {
      lines.push_back(text.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  std::vector<TRecordedMessage> TakeMessages() {
    std::lock_guard lock(MessagesLock);
    // Returns the messages so far and leaves the list empty for the next call.
    return std::exchange(Messages, {});
  }

  TempFolder Folder;
  FakeClock Clock;
  TLogOptions Options;
  std::unique_ptr<TZYN_MultiSampler> Engine;
  std::vector<std::shared_ptr<TSamplerSessionInfo>> Sessions;
  std::mutex MessagesLock;
  std::vector<TRecordedMessage> Messages;
};

}  // namespace zyn::test
