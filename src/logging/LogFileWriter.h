#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zyn {

// One open log file. Each write hands complete lines to the system at once, so a killed
// program leaves at most a torn last line; a failed write leaves none.
class TLogFileWriter {
 public:
  TLogFileWriter() = default;
  ~TLogFileWriter();
  TLogFileWriter(const TLogFileWriter&) = delete;
  TLogFileWriter& operator=(const TLogFileWriter&) = delete;

  // Creates a new file: 0, or the errno of the failure (EEXIST: the name is taken).
  int Create(const std::string& name);
  bool IsOpen() const { return FHandle >= 0; }
  // The file open now or last.
  const std::string& Name() const { return FName; }
  std::int64_t Size() const { return FSize; }
  // Appends complete lines: 0, or the errno of a failure, after which the file is cut back to
  // the lines before and closed.
  int Write(std::string_view lines);
  // A file that received no byte is removed.
  void Close();
  void CloseAndRemove();

 private:
  int FHandle = -1;
  std::string FName;
  std::int64_t FSize = 0;
};

}  // namespace zyn
