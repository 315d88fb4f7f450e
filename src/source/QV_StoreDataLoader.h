#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "source/QV_StoreRecord.h"

// Reading the record files of the measurement archive. A record that runs past the end of its
// file is what a writer cut off (a crash, a full disk) left behind: reading stops before it, and
// the loaders report it.

namespace zyn {

// Hears read failures and cut-off records.
using TStoreErrorHandler = std::function<void(std::string_view text)>;

// One record file read record by record: the head, then the data in pieces of the caller's
// size, so that a large file never sits in memory whole.
class TStoreRecordReader {
 public:
  static constexpr std::uint64_t kWholeFile = std::numeric_limits<std::uint64_t>::max();

  TStoreRecordReader() = default;
  ~TStoreRecordReader();
  TStoreRecordReader(TStoreRecordReader&& other) noexcept;
  TStoreRecordReader& operator=(TStoreRecordReader&& other) noexcept;
  TStoreRecordReader(const TStoreRecordReader&) = delete;
  TStoreRecordReader& operator=(const TStoreRecordReader&) = delete;

  // Only the first `limit` bytes count (the size when the file was chosen). False with
  // Error() when the file cannot be opened.
  bool Open(const std::string& fileName, std::uint64_t limit = kWholeFile);
  // The next head; false at the end, at a cut-off record (Truncated) or on a read failure.
  // Data left of the previous record is skipped first.
  bool NextHead(TStoreRecordHead& head);
  // Up to out.size() bytes of the current record's data; 0 when it has no more.
  std::size_t ReadData(std::span<char> out);
  // The current record's data that ReadData has not delivered yet.
  std::uint64_t DataLeft() const { return FDataLeft; }

  const std::string& FileName() const { return FFileName; }
  // The file ended inside a record.
  bool Truncated() const { return FTruncated; }
  // Bytes of the whole records read so far.
  std::uint64_t WholeRecordsEnd() const { return FWholeEnd; }
  // Empty, or "Error on reading file: " + name + CR LF + the system's text.
  const std::string& Error() const { return FError; }

 private:
  void Close();
  void Fail(int error);

  std::FILE* FFile = nullptr;
  std::string FFileName;
  std::uint64_t FLimit = 0;
  std::uint64_t FPosition = 0;
  std::uint64_t FWholeEnd = 0;
  std::uint64_t FDataLeft = 0;
  bool FTruncated = false;
  std::string FError;
};

// Whole-file reading of record files, with failures reported to the handler.
class TStoreDataLoader {
 public:
  explicit TStoreDataLoader(TStoreErrorHandler onError = {});

  // Every byte of the file.
  bool LoadFromFile(const std::string& fileName, std::string& bytes);
  // The number of whole records.
  bool LoadRecordCountFromFile(const std::string& fileName, int& count);
  // Every whole record; `lastIndex` is the index of the last one (-1 for none).
  bool LoadFromFile(const std::string& fileName, std::vector<TStoreDataRecord>& records,
                    int& lastIndex);
  // One record from an open stream; false at its end or at a cut-off record.
  bool LoadFromStream(std::FILE* stream, TStoreDataRecord& record);
  // The length of the file's leading whole records (the rest is a cut-off tail).
  bool WholeRecordsSize(const std::string& fileName, std::uint64_t& size);

 private:
  template <typename OnRecord>
  bool ReadRecords(TStoreRecordReader& reader, const std::string& fileName, OnRecord&& onRecord);
  bool Finish(const TStoreRecordReader& reader);
  void Report(std::string_view text) const;

  TStoreErrorHandler FOnError;
};

// "Error on reading file: " + name + CR LF + the system's text.
std::string StoreReadErrorText(const std::string& fileName, int error);

}  // namespace zyn
