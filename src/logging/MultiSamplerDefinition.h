#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/DateTime.h"
#include "logging/App_LogDefinition.h"
#include "logging/LogFileWriter.h"

namespace zyn {

class TMultiSampler;

// One log configuration at work: its current file, the reason the next file will name and the
// decimal separator its lines have used. The engine's lock covers every call.
class TMultiSamplerDefinition {
 public:
  static constexpr std::string_view kFirstCreate = "First create";

  TMultiSamplerDefinition(TMultiSampler& owner, TLogDefinition aLogDef, int aDefIndex,
                          char decimalSeparator);
  virtual ~TMultiSamplerDefinition();
  TMultiSamplerDefinition(const TMultiSamplerDefinition&) = delete;
  TMultiSamplerDefinition& operator=(const TMultiSamplerDefinition&) = delete;

  const TLogDefinition& LogDef() const { return FLogDef; }
  TLogDefinition& LogDef() { return FLogDef; }
  // Takes another configuration; the file name is split again.
  void SetLogDef(TLogDefinition aLogDef);
  int DefIndex() const { return FDefIndex; }
  const std::string& DbgTag() const { return FDbgTag; }
  bool IsEnabled() const { return FLogDef.FEnabled; }

  // The configured name split: folder (ends with "/"), body and extension (with its dot).
  const std::string& FilePath() const { return FFilePath; }
  const std::string& FileBody() const { return FFileBody; }
  const std::string& FileExtension() const { return FFileExtension; }
  // Running number k of the file opened on `date`.
  std::string FileNameFor(TDateTime date, int number) const;
  // The file open now, or the last one.
  const std::string& FileName() const { return FFile.Name(); }
  bool FileOpen() const { return FFile.IsOpen(); }
  // Data lines written since the configuration was created (headers not counted).
  std::uint64_t LinesWritten() const { return FLinesWritten; }
  std::int64_t FileSize() const { return FFile.Size(); }

  // False for 10 s after a file could not be made or written.
  bool MayOpen() const;
  // A new file when none is open, then the header lines.
  void WriteHeader(const std::vector<std::string>& lines);
  // Closes for a new day or a full file; true when a new file is due.
  bool CheckNewFile();
  // The data part of a line (the time text goes in front); a line whose decimal separator
  // disagrees with the file's closes the file and is dropped.
  void WriteLine(std::string_view s);
  // "# # " + text + " #" with the time text of the last line, whatever its separator.
  void WriteEventLine(std::string_view text);
  // Closes the file (reported with the reason; without one as "Log closed " + name) and
  // rewinds the configuration's items; the next file names the reason and gets its header.
  void CloseAndReset(const std::string& reason);
  // Closes without changing what the next file's header says.
  void Close(std::string_view reason);
  // Closes without report and removes the file.
  void CloseAndRemove(const std::string& reason);

  bool FTimeSynchroNeeded = false;
  bool FHeaderNeeded = true;
  std::string FResetText{kFirstCreate};
  // '.', ',' or 0 while no line has fixed it.
  char FDecimalSeparator;
  // The time text of the line being built; empty for the computer clock.
  std::string FTimeString;

 private:
  bool OpenFile();
  void Reset(const std::string& reason);
  // Reports the failure; the next file is tried 10 s later.
  void FailFile(const std::string& name, const std::string& reason);
  // False when the write failed (the file is closed then).
  bool WriteWhole(std::string_view bytes);
  void SplitFileName();
  void AppendTimeText();

  TMultiSampler& FMultiSampler;
  TLogDefinition FLogDef;
  int FDefIndex;
  std::string FDbgTag;
  std::string FFilePath;
  std::string FFileBody;
  std::string FFileExtension;
  TLogFileWriter FFile;
  TDateTime FFileDate = 0;
  // Monotonic time before which no new file is tried after a failure.
  std::int64_t FNextOpenMs = 0;
  bool FOpenFailed = false;
  // The time text of the last line written, for event lines.
  std::string FLastTimeText;
  std::string FLine;
  std::uint64_t FLinesWritten = 0;
};

}  // namespace zyn
