#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

// The file into which a source saves every report it hands out, one text line each. Any thread
// may write; IsSaving lets the report path skip building lines nobody saves.

namespace zyn {

class TSourceReportSaveFile {
 public:
  TSourceReportSaveFile() = default;
  ~TSourceReportSaveFile();
  TSourceReportSaveFile(const TSourceReportSaveFile&) = delete;
  TSourceReportSaveFile& operator=(const TSourceReportSaveFile&) = delete;

  // Stops a running file first; false when the file cannot be created.
  bool Start(const std::string& name);
  // False when no file was open.
  bool Stop();
  bool IsSaving() const { return FSaving; }
  // One line ending in CR LF, on the disk at once: the program may run for weeks. False when the
  // write failed; the file is then closed and saving stops.
  bool WriteLine(std::string_view line);

 private:
  std::mutex FLock;
  std::FILE* FStream = nullptr;
  std::atomic<bool> FSaving{false};
};

}  // namespace zyn
