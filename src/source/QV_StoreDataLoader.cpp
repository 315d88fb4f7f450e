/*
 * Reads the record files of the measurement archive. TStoreRecordReader walks one file head by
 * head inside a byte limit fixed at Open. It tracks its position, the data left of the current
 * record and the end of the last whole record, and it sets Truncated when a head or its data runs
 * past that limit or past the file's end. On a read failure it sets Error and closes the file.
 * TStoreDataLoader runs a reader through ReadRecords, which hands each head to a callback until
 * the callback declines, and then Finish passes any error or cut-off tail to the handler.
 */
#include "source/QV_StoreDataLoader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

#include "base/SystemError.h"

namespace zyn {

namespace {

// Size of the stack buffers that LoadFromFile reads into and that NextHead uses to skip unread
// record data.
constexpr std::size_t kCopyPiece = 65536;

// Bytes from the stream's position to its end; -1 when the stream cannot tell.
std::int64_t BytesLeft(std::FILE* stream) {
  // Measures by seeking to the end and back, so the stream is left where it was; if the seek back
  // fails the result is -1 too, because later reads would start at the wrong place.
  const long position = std::ftell(stream);
  if (position < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
  const long end = std::ftell(stream);
  if (std::fseek(stream, position, SEEK_SET) != 0 || end < position) return -1;
  return end - position;
}

}  // namespace

std::string StoreReadErrorText(const std::string& fileName, int error) {
  return "Error on reading file: " + fileName + "\r\n" + SystemErrorText(error);
}

// ---------------------------------------------------------------------------------------------
// Reader

TStoreRecordReader::~TStoreRecordReader() {
  // Close does nothing for a reader that was moved from or never opened, because its handle is
  // null.
  Close();
}

// Members start at their defaults, so the Close inside the assignment finds no file and does
// nothing.
TStoreRecordReader::TStoreRecordReader(TStoreRecordReader&& other) noexcept {
  *this = std::move(other);
}

TStoreRecordReader& TStoreRecordReader::operator=(TStoreRecordReader&& other) noexcept {
  // Without this guard Close would shut the very file that is then taken back from itself.
  if (this == &other) return *this;
  Close();
  // Nulling the other reader's handle keeps its destructor from closing the file this reader now
  // owns.
  FFile = std::exchange(other.FFile, nullptr);
  FFileName = std::move(other.FFileName);
  FLimit = other.FLimit;
  FPosition = other.FPosition;
  FWholeEnd = other.FWholeEnd;
  FDataLeft = other.FDataLeft;
  FTruncated = other.FTruncated;
  FError = std::move(other.FError);
  return *this;
}

void TStoreRecordReader::Close() {
  if (FFile == nullptr) return;
  std::fclose(FFile);
  FFile = nullptr;
}

// After this, FFile is null, so NextHead returns false and ReadData returns 0 until the reader is
// opened again.
void TStoreRecordReader::Fail(int error) {
  FError = StoreReadErrorText(FFileName, error);
  Close();
}

bool TStoreRecordReader::Open(const std::string& fileName, std::uint64_t limit) {
  // Every field is reset, so one reader can be reopened on another file.
  Close();
  FFileName = fileName;
  FLimit = limit;
  FPosition = 0;
  FWholeEnd = 0;
  FDataLeft = 0;
  FTruncated = false;
  FError.clear();
  FFile = std::fopen(fileName.c_str(), "rb");
  if (FFile == nullptr) {
    Fail(errno);
    return false;
  }
  // The stream is at byte 0 here, so this is the file's size.
  const std::int64_t size = BytesLeft(FFile);
  if (size < 0) {
    Fail(errno);
    return false;
  }
  // Example: for a 500-byte file a limit of kWholeFile becomes 500 and a limit of 300 stays 300;
  // bytes appended after Open are never read.
  FLimit = std::min<std::uint64_t>(limit, static_cast<std::uint64_t>(size));
  return true;
}

bool TStoreRecordReader::NextHead(TStoreRecordHead& head) {
  // Data that the caller did not read is skipped through a throwaway buffer; a short read sets
  // FDataLeft to 0, which ends this loop.
  std::array<char, kCopyPiece> skip;
  while (FDataLeft > 0) {
    if (ReadData(skip) == 0) return false;
  }
  // Reaching the limit is a plain end and not a cut-off record.
  if (FFile == nullptr || FPosition >= FLimit) return false;
  std::array<std::uint8_t, kStoreRecordHeadBytes> bytes{};
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), FFile);
  FPosition += got;
  // A partial head marks a cut-off record, but no bytes at all counts as the end.
  if (got < bytes.size()) {
    if (std::ferror(FFile)) {
      Fail(errno);
    } else if (got > 0) {
      FTruncated = true;
    }
    return false;
  }
  head = ReadStoreRecordHead(bytes);
  // Example: with a limit of 100 and a head that ends at 40, a length of 70 would end at 110, so
  // the record is cut off. The first test keeps the subtraction from wrapping when the head itself
  // crossed the limit.
  if (FPosition > FLimit || head.Length > FLimit - FPosition) {
    FTruncated = true;
    return false;
  }
  FDataLeft = head.Length;
  // A record with no data is whole at once; for any other record FWholeEnd moves only after
  // ReadData has delivered its last byte.
  if (FDataLeft == 0) FWholeEnd = FPosition;
  return true;
}

std::size_t TStoreRecordReader::ReadData(std::span<char> out) {
  if (FFile == nullptr || FDataLeft == 0 || out.empty()) return 0;
  // Reads at most the rest of this record, so the next head stays in the stream.
  const std::size_t asked =
      static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), FDataLeft));
  const std::size_t got = std::fread(out.data(), 1, asked, FFile);
  FPosition += got;
  FDataLeft -= got;
  if (got < asked) {
    if (std::ferror(FFile)) {
      Fail(errno);
    } else {
      // The file shrank since its size was taken.
      FTruncated = true;
    }
    // A record that came up short can't be finished; FWholeEnd stays at the end of the record
    // before it.
    FDataLeft = 0;
    return got;
  }
  if (FDataLeft == 0) FWholeEnd = FPosition;
  return got;
}

// ---------------------------------------------------------------------------------------------
// Loader

TStoreDataLoader::TStoreDataLoader(TStoreErrorHandler onError) : FOnError(std::move(onError)) {}

void TStoreDataLoader::Report(std::string_view text) const {
  // Without a handler, failures pass silently and only the return values show them.
  if (FOnError) FOnError(text);
}

// Reports what stopped the reader; false only for a read failure.
bool TStoreDataLoader::Finish(const TStoreRecordReader& reader) {
  // An error outranks truncation. A cut-off tail is reported but still returns true, because the
  // whole records before it can be used.
  if (!reader.Error().empty()) {
    Report(reader.Error());
    return false;
  }
  if (reader.Truncated()) {
    Report("Incomplete record at the end of file " + reader.FileName() + " after byte " +
           std::to_string(reader.WholeRecordsEnd()));
  }
  return true;
}

bool TStoreDataLoader::LoadFromFile(const std::string& fileName, std::string& bytes) {
  bytes.clear();
  std::FILE* file = std::fopen(fileName.c_str(), "rb");
  if (file == nullptr) {
    Report(StoreReadErrorText(fileName, errno));
    return false;
  }
  std::array<char, kCopyPiece> piece;
  for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), file)) > 0;) {
    bytes.append(piece.data(), got);
  }
  const bool failed = std::ferror(file) != 0;
  // errno is saved before fclose, which may change it.
  const int error = errno;
  std::fclose(file);
  if (failed) Report(StoreReadErrorText(fileName, error));
  return !failed;
}

// Opens the file and hands each head to `onRecord` until it says stop; then as Finish.
template <typename OnRecord>
bool TStoreDataLoader::ReadRecords(TStoreRecordReader& reader, const std::string& fileName,
                                   OnRecord&& onRecord) {
  // When Open fails, Finish still reports the error that Open stored.
  if (reader.Open(fileName)) {
    TStoreRecordHead head;
    while (reader.NextHead(head) && onRecord(head)) {
    }
  }
  return Finish(reader);
}

bool TStoreDataLoader::LoadRecordCountFromFile(const std::string& fileName, int& count) {
  count = 0;
  TStoreRecordReader reader;
  // The data is never read here; the next NextHead skips it.
  return ReadRecords(reader, fileName, [&count](const TStoreRecordHead&) { return ++count > 0; });
}

bool TStoreDataLoader::LoadFromFile(const std::string& fileName,
                                    std::vector<TStoreDataRecord>& records, int& lastIndex) {
  records.clear();
  TStoreRecordReader reader;
  const bool read = ReadRecords(reader, fileName, [&](const TStoreRecordHead& head) {
    // The buffer is sized from the head. If ReadData delivers less, the loop stops and this record
    // is not added, and Finish then reports why.
    TStoreDataRecord record{head.StartTime, head.EndTime, std::string(head.Length, '\0')};
    if (reader.ReadData(record.Data) < head.Length) return false;
    records.push_back(std::move(record));
    return true;
  });
  // An empty file gives -1.
  lastIndex = static_cast<int>(records.size()) - 1;
  return read;
}

bool TStoreDataLoader::LoadFromStream(std::FILE* stream, TStoreDataRecord& record) {
  std::array<std::uint8_t, kStoreRecordHeadBytes> bytes{};
  if (std::fread(bytes.data(), 1, bytes.size(), stream) < bytes.size()) return false;
  const TStoreRecordHead head = ReadStoreRecordHead(bytes);
  const std::int64_t left = BytesLeft(stream);
  // The length is checked against the bytes left before the buffer is allocated, so a cut-off
  // record fails without reading; the head stays consumed.
  if (left < 0 || head.Length > static_cast<std::uint64_t>(left)) return false;
  record.StartTime = head.StartTime;
  record.EndTime = head.EndTime;
  record.Data.assign(head.Length, '\0');
  return std::fread(record.Data.data(), 1, head.Length, stream) == head.Length;
}

bool TStoreDataLoader::WholeRecordsSize(const std::string& fileName, std::uint64_t& size) {
  TStoreRecordReader reader;
  // Example: records of 20+30 and 20+10 bytes followed by 15 stray bytes give a size of 80, with a
  // truncation report.
  const bool read = ReadRecords(reader, fileName, [](const TStoreRecordHead&) { return true; });
  size = reader.WholeRecordsEnd();
  return read;
}

}  // namespace zyn
