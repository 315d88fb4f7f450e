// Feeds arbitrary bytes to the readers of archive record files. Every way of reading agrees on
// the whole records; what follows them is a cut-off record, reported as such; no read runs past
// the end of the file or asks for more memory than the file holds.
//
// Input: the content of one record file.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "FuzzDevice.h"
#include "source/QV_StoreDataLoader.h"

namespace {

using namespace zyn;
using zyn::test::Require;

const std::string& FileName() {
  static const std::string name = "/tmp/zyn-fuzz-record-" + std::to_string(getpid()) + ".dat";
  return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::FILE* file = std::fopen(FileName().c_str(), "wb");
  Require(file != nullptr);
  Require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
  std::fclose(file);

  // Record by record, the data in small pieces.
  TStoreRecordReader reader;
  Require(reader.Open(FileName()));
  std::vector<TStoreDataRecord> read;
  TStoreRecordHead head;
  char piece[7];
  while (reader.NextHead(head)) {
    TStoreDataRecord record{head.StartTime, head.EndTime, {}};
    for (std::size_t got; (got = reader.ReadData(piece)) > 0;) record.Data.append(piece, got);
    Require(record.Data.size() == head.Length);
    read.push_back(std::move(record));
  }
  std::size_t whole = 0;
  for (const TStoreDataRecord& record : read) whole += kStoreRecordHeadBytes + record.Data.size();
  Require(reader.Error().empty() && reader.WholeRecordsEnd() == whole);
  Require(reader.Truncated() == (whole < size));

  int reports = 0;
  TStoreDataLoader loader([&reports](std::string_view) { ++reports; });
  std::vector<TStoreDataRecord> loaded;
  int last = -2;
  Require(loader.LoadFromFile(FileName(), loaded, last));
  Require(last == static_cast<int>(read.size()) - 1 && loaded.size() == read.size());
  // Times compare bit for bit: a file may hold any pattern, NaN included.
  for (std::size_t i = 0; i < read.size(); ++i) {
    Require(loaded[i].Data == read[i].Data && std::bit_cast<std::uint64_t>(loaded[i].EndTime) ==
                                                  std::bit_cast<std::uint64_t>(read[i].EndTime));
  }
  Require(reports == (whole < size ? 1 : 0));
  int count = -1;
  Require(loader.LoadRecordCountFromFile(FileName(), count) &&
          count == static_cast<int>(read.size()));
  std::uint64_t wholeSize = 0;
  Require(loader.WholeRecordsSize(FileName(), wholeSize) && wholeSize == whole);

  std::FILE* stream = std::fopen(FileName().c_str(), "rb");
  Require(stream != nullptr);
  TStoreDataRecord record;
  std::size_t streamed = 0;
  while (loader.LoadFromStream(stream, record)) {
    Require(streamed < read.size() && record.Data == read[streamed].Data);
    ++streamed;
  }
  std::fclose(stream);
  Require(streamed == read.size());
  return 0;
}
