/*
 * Keeps one log file open through the platform file calls and counts the bytes of successful
 * writes, so a failed append can be cut back to the last complete write and a file closed without
 * any byte is removed.
 */
#include "logging/LogFileWriter.h"

#include "platform/LogFileIO.h"

namespace zyn {

TLogFileWriter::~TLogFileWriter() {
  Close();
}

int TLogFileWriter::Create(const std::string& name) {
  Close();
  const TCreatedFile created = CreateFileExclusive(name);
  if (created.Error != 0) return created.Error;
  FHandle = created.Handle;
  FName = name;
  FSize = 0;
  return 0;
}

int TLogFileWriter::Write(std::string_view lines) {
  if (!IsOpen()) return 0;
  const int error = AppendToFile(FHandle, lines);
  if (error == 0) {
    FSize += static_cast<std::int64_t>(lines.size());
    return 0;
  }
  // FSize counts only the appends that succeeded, so truncating to it drops the partial bytes of
  // the failed one.
  TruncateFile(FHandle, FSize);
  Close();
  return error;
}

void TLogFileWriter::Close() {
  if (!IsOpen()) return;
  CloseFileHandle(FHandle);
  FHandle = -1;
  if (FSize == 0) RemoveFile(FName);
}

void TLogFileWriter::CloseAndRemove() {
  if (!IsOpen()) return;
  CloseFileHandle(FHandle);
  FHandle = -1;
  RemoveFile(FName);
}

}  // namespace zyn
