/*
 * Writes report lines to a file under a lock, each followed by CR LF and flushed at once; any
 * failed write closes the file and stops saving.
 */
#include "source/QV_ReportSaveFile.h"

namespace zyn {

TSourceReportSaveFile::~TSourceReportSaveFile() {
  Stop();
}

bool TSourceReportSaveFile::Start(const std::string& name) {
  Stop();
  // The file is opened outside the lock; Start returns false and nothing is saved when it cannot
  // be opened.
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) return false;
  std::lock_guard lock(FLock);
  FStream = file;
  FSaving = true;
  return true;
}

bool TSourceReportSaveFile::Stop() {
  std::lock_guard lock(FLock);
  // Returns false when no file was open.
  if (FStream == nullptr) return false;
  std::fclose(FStream);
  FStream = nullptr;
  FSaving = false;
  return true;
}

bool TSourceReportSaveFile::WriteLine(std::string_view line) {
  // Empty lines and writes while not saving succeed without touching the file; FStream is checked
  // again under the lock.
  if (line.empty() || !FSaving) return true;
  std::lock_guard lock(FLock);
  if (FStream == nullptr) return true;
  const bool written = std::fwrite(line.data(), 1, line.size(), FStream) == line.size() &&
                       std::fwrite("\r\n", 1, 2, FStream) == 2 && std::fflush(FStream) == 0;
  if (written) return true;
  std::fclose(FStream);
  FStream = nullptr;
  FSaving = false;
  return false;
}

}  // namespace zyn
