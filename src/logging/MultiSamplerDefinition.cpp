/*
 * Writes the log file of one configuration for its multi-sampler owner. It splits the configured
 * name into folder, body and extension, then opens a dated file with the first free running
 * number. Each line it appends starts with a time text. A new day or a reached size limit closes
 * the file so that a later write opens another. A failed open or write is reported to the owner,
 * resets the owner's items of this configuration and blocks reopening for ten seconds. Reset asks
 * for the header again, so each new file gets one.
 */
#include "logging/MultiSamplerDefinition.h"

#include <cerrno>
#include <cmath>

#include "base/LogUnit.h"
#include "base/SystemError.h"
#include "logging/App_MultiSampler.h"

namespace zyn {

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kDefaultExtension = ".txt";
constexpr std::string_view kFileDateFormat = "YYMMDD";
// The wait after a failure before OpenFile may try again, in milliseconds of the owner's monotonic
// clock.
constexpr std::int64_t kRetryAfterMs = 10000;
// More files of one day and name than anyone keeps; beyond it the folder counts as full.
constexpr int kMaxRunningNumber = 100000;

// ',' for a line with a comma, else '.' for a line with a point, else 0.
char DecimalSeparatorOf(std::string_view line) {
  // The comma is tested first, so a line holding both characters counts as a comma line.
  if (line.find(',') != std::string_view::npos) return ',';
  if (line.find('.') != std::string_view::npos) return '.';
  return 0;
}

}  // namespace

TMultiSamplerDefinition::TMultiSamplerDefinition(TMultiSampler& owner, TLogDefinition aLogDef,
                                                 int aDefIndex, char decimalSeparator)
    : FDecimalSeparator(decimalSeparator),
      FMultiSampler(owner),
      FLogDef(std::move(aLogDef)),
      FDefIndex(aDefIndex),
      FDbgTag("TMultiSamplerDefinition[" + std::to_string(aDefIndex) + "]") {
  FHeaderNeeded = FLogDef.FAddHeader;
  SplitFileName();
}

TMultiSamplerDefinition::~TMultiSamplerDefinition() = default;

void TMultiSamplerDefinition::SetLogDef(TLogDefinition aLogDef) {
  FLogDef = std::move(aLogDef);
  SplitFileName();
}

void TMultiSamplerDefinition::SplitFileName() {
  const std::string& name = FLogDef.FFileName;
  const auto slash = name.rfind('/');
  // "logs/a.txt" gives folder "logs/", which goes below the program folder; "/data/a.txt" keeps
  // "/data/"; a bare "a.txt" gives an empty folder, so the file lands in the program folder
  // itself.
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
  // A folder of its own is taken as it is; the program folder holds the rest.
  FFilePath = folder.starts_with('/') ? folder : FMultiSampler.Options().ProgramFolder + folder;
  const auto dot = file.rfind('.');
  // A name without a dot, or with only a leading one such as ".log", keeps the whole text as the
  // body and gets ".txt".
  if (dot == std::string::npos || dot == 0) {
    FFileBody = file;
    FFileExtension = kDefaultExtension;
  } else {
    FFileBody = file.substr(0, dot);
    FFileExtension = file.substr(dot);
  }
}

std::string TMultiSamplerDefinition::FileNameFor(TDateTime date, int number) const {
  const std::string dateText = FormatDateTime(kFileDateFormat, date);
  const std::string k = std::to_string(number);
  // With body "run" and extension ".txt", number 3 gives "<folder>YYMMDD_3_run.txt" with the date
  // prepended and "<folder>run_YYMMDD_3.txt" without it.
  if (FLogDef.FPrependDate)
    return FFilePath + dateText + "_" + k + "_" + FFileBody + FFileExtension;
  return FFilePath + FFileBody + "_" + dateText + "_" + k + FFileExtension;
}

bool TMultiSamplerDefinition::MayOpen() const {
  // The clock matters only after a failure; until FNextOpenMs is reached, opening is refused.
  return !FOpenFailed || FMultiSampler.FClock.MonotonicMs() >= FNextOpenMs;
}

bool TMultiSamplerDefinition::OpenFile() {
  if (!MayOpen()) return false;
  // CheckNewFile compares this date with the current one to start a new file on a new day.
  FFileDate = FMultiSampler.MainDateTime(*this);
  std::string name;
  int error = EEXIST;
  // The loop goes on only while Create reports EEXIST; any other error ends it, and a name still
  // taken at the last number leaves EEXIST, which fails below.
  for (int number = 1; number <= kMaxRunningNumber && error == EEXIST; ++number) {
    name = FileNameFor(FFileDate, number);
    error = FFile.Create(name);
  }
  if (error != 0) {
    FailFile(name, "Cannot create file: " + SystemErrorText(error));
    return false;
  }
  // Clears the failure so that MayOpen stops consulting the clock.
  FOpenFailed = false;
  FMultiSampler.AddInfoOpen(name);
  return true;
}

void TMultiSamplerDefinition::FailFile(const std::string& name, const std::string& reason) {
  FMultiSampler.AddErrorClose(name, reason);
  FOpenFailed = true;
  FNextOpenMs = FMultiSampler.FClock.MonotonicMs() + kRetryAfterMs;
  FMultiSampler.ResetItemsOf(FDefIndex);
  Reset(reason);
}

bool TMultiSamplerDefinition::WriteWhole(std::string_view bytes) {
  const int error = FFile.Write(bytes);
  // Write has already cut the file back and closed it; Name still gives that file for the report.
  if (error != 0) FailFile(FFile.Name(), "Write error: " + SystemErrorText(error));
  return error == 0;
}

void TMultiSamplerDefinition::WriteHeader(const std::vector<std::string>& lines) {
  // The file opens here on demand; if opening fails, the header stays requested for the next try.
  if (!FFile.IsOpen() && !OpenFile()) return;
  // Cleared even for an empty list, so that no header is attempted again for this file.
  FHeaderNeeded = false;
  if (lines.empty()) return;
  std::string header;
  for (const std::string& line : lines) {
    header += line;
    header += kLineEnd;
  }
  WriteWhole(header);
}

bool TMultiSamplerDefinition::CheckNewFile() {
  if (!FFile.IsOpen()) return false;
  const TDateTime now = FMultiSampler.MainDateTime(*this);
  std::string_view reason;
  // floor keeps only the day part of TDateTime, so any time past midnight counts as a new day.
  if (std::floor(now) > std::floor(FFileDate)) {
    reason = "New Day";
  } else if (FLogDef.FFileSize > 0 && FFile.Size() >= FLogDef.FFileSize) {
    reason = "File size reached";
  } else {
    return false;
  }
  // The line being built goes on in the new file: the items keep their places.
  Close(reason);
  Reset(std::string(reason));
  return true;
}

void TMultiSamplerDefinition::AppendTimeText() {
  // When FTimeString is set it is used; otherwise the owner builds a fresh time text. Either way
  // it is kept in FLastTimeText for event lines.
  if (FTimeString.empty()) {
    FLastTimeText.clear();
    FMultiSampler.GetTimeString(FLastTimeText);
  } else {
    FLastTimeText = FTimeString;
  }
  FLine += FLastTimeText;
}

void TMultiSamplerDefinition::WriteLine(std::string_view s) {
  if (!FFile.IsOpen()) return;
  const char separator = DecimalSeparatorOf(s);
  // The first separator seen is kept. A line with the other one is dropped, the file is closed and
  // reset, and clearing FDecimalSeparator lets the next line set it anew.
  if (separator != 0 && FDecimalSeparator != 0 && separator != FDecimalSeparator) {
    CloseAndReset("Floating point format changed");
    FDecimalSeparator = 0;
    return;
  }
  if (separator != 0) FDecimalSeparator = separator;
  FLine.clear();
  AppendTimeText();
  FLine += s;
  FLine += kLineEnd;
  // Only lines that were written count.
  if (WriteWhole(FLine)) ++FLinesWritten;
}

void TMultiSamplerDefinition::WriteEventLine(std::string_view text) {
  if (!FFile.IsOpen()) return;
  FLine.clear();
  // Event lines repeat the last data line's time; before any data line, a fresh time is built.
  if (FLastTimeText.empty()) {
    FMultiSampler.GetTimeString(FLine);
  } else {
    FLine += FLastTimeText;
  }
  FLine += "# # ";
  FLine += text;
  FLine += " #";
  FLine += kLineEnd;
  WriteWhole(FLine);
}

void TMultiSamplerDefinition::Close(std::string_view reason) {
  if (!FFile.IsOpen()) return;
  // The writer removes a file that got no byte; its name stays available for the report.
  FFile.Close();
  FMultiSampler.AddInfoClose(FFile.Name(), reason);
}

void TMultiSamplerDefinition::Reset(const std::string& reason) {
  FResetText = reason;
  FHeaderNeeded = FLogDef.FAddHeader;
}

void TMultiSamplerDefinition::CloseAndReset(const std::string& reason) {
  Close(reason);
  // The items are reset after the file is closed, so the next file starts from the beginning of a
  // block.
  FMultiSampler.ResetItemsOf(FDefIndex);
  Reset(reason);
}

void TMultiSamplerDefinition::CloseAndRemove(const std::string& reason) {
  // Removes the file even when lines were already written to it.
  FFile.CloseAndRemove();
  FMultiSampler.ResetItemsOf(FDefIndex);
  Reset(reason);
}

}  // namespace zyn
