// Writes arbitrary bytes as a recording to a temporary file and replays it through the
// recorded-file device and the report extractor: a binary recording is detected (ESP, USB or
// serial) on the first call and read with the chosen routine, a text recording line by line.
// Every call ends with a known result, a recording that does not loop ends within a bounded
// number of calls, and every queued command is dropped at its turn (recordings take none).
//
// Input: option byte, then the file's bytes. Option bit 0: text recording; bit 1: structured
// path once the recording is known to be ESP; bit 2: log on; bit 3: loop for ever; bits 6..4:
// commands queued before the first call.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "FuzzDevice.h"
#include "base/QV_Event.h"
#include "device/core/QV_Report.h"
#include "device/local/QV_FileDevices.h"

namespace {

using namespace zyn;
using zyn::test::FuzzClock;
using zyn::test::FuzzDevice;
using zyn::test::Require;

constexpr std::uint8_t kTextFile = 0x01;
constexpr std::uint8_t kStructured = 0x02;
constexpr std::uint8_t kLogOn = 0x04;
constexpr std::uint8_t kLoop = 0x08;
constexpr int kCommandShift = 4;
constexpr std::uint8_t kCommandMask = 0x07;
constexpr std::int64_t kCallStepMs = 10;
constexpr std::size_t kLoopCalls = 512;

// The recordings of this process, removed when it ends.
class RecordingFolder {
 public:
  RecordingFolder()
      : FPath(std::filesystem::temp_directory_path() /
              ("zyn-FileStreamFuzz-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(FPath);
  }
  ~RecordingFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  RecordingFolder(const RecordingFolder&) = delete;
  RecordingFolder& operator=(const RecordingFolder&) = delete;

  // The name tells the file device the kind of recording.
  std::string Write(std::string_view bytes, bool text) const {
    const std::filesystem::path file = FPath / (text ? "QV_ReportData.txt" : "recording.bin");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    Require(out.good());
    return file.string();
  }

 private:
  std::filesystem::path FPath;
};

const RecordingFolder& Folder() {
  static const RecordingFolder folder;
  return folder;
}

struct Options {
  bool Text = false;
  bool Structured = false;
  bool LogOn = false;
  bool Loop = false;
  int Commands = 0;
};

class FileRun {
 public:
  FileRun(const std::string& fileName, const Options& options)
      : FDevice(std::make_shared<TQV_FileDeviceItem>(options.LogOn ? zyn::test::MemoryLogId() : -1,
                                                     fileName, 0, std::make_shared<TQV_Event>(),
                                                     true, FClock)),
        FExtractor(FDevice, FClock),
        FOptions(options) {
    FDevice->LoopForEver = options.Loop;
    std::string ignored;
    // An empty recording does not open; the extractor then reports its end.
    FDevice->OpenPort(ignored);
    for (int i = 0; i < options.Commands; ++i) {
      Require(FExtractor.SendCommand(FuzzDevice::kCommand) == QV_No_Err);
    }
  }

  // Reads until the recording ends; true when it did within `limit` calls.
  bool ReadToEnd(std::size_t limit) {
    for (std::size_t call = 0; call < limit; ++call) {
      if (Call()) return true;
    }
    return false;
  }

  void CheckCommandsDropped() {
    for (int call = 0; call < 2 * FOptions.Commands + 2; ++call) Call();
    Require(FExtractor.GetPendingCmdsCount() == 0);
  }

 private:
  // One call; true when it reported the end of the recording.
  bool Call() {
    FClock.Advance(kCallStepMs);
    bool nothing = false;
    bool ended = false;
    if (FOptions.Structured && FDevice->PeerType() == ptESP) {
      const TQV_ReportStruct record = FExtractor.GetReportStruct();
      zyn::test::RequireRecord(record, {QV_Err_BadFormat, QV_Err_EndOfFile});
      nothing = record.GetReportType() == rt_None;
      ended = record.GetReportType() == rt_Error && record.GetErrorCode() == QV_Err_EndOfFile;
    } else {
      std::string report;
      const TQV_Result result = FExtractor.GetReport(report);
      zyn::test::RequireResult(result,
                               {QV_No_Err, QV_No_Err_ASCII, QV_Err_BadFormat, QV_Err_EndOfFile});
      // A text recording's line is one report line, whatever bytes stood in it.
      if (FOptions.Text && result == QV_No_Err) {
        Require(report.find_first_of("\r\n") == std::string::npos);
      }
      nothing = result == QV_No_Err && report.empty();
      ended = result == QV_Err_EndOfFile;
    }
    // The layer above refills a drained recording, or learns that it has ended.
    if (nothing) FDevice->CheckDeviceClosed();
    return ended;
  }

  FuzzClock FClock;
  std::shared_ptr<TQV_FileDeviceItem> FDevice;
  TQV_ReportDevice FExtractor;
  const Options FOptions;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Options options;
  options.Text = (data[0] & kTextFile) != 0;
  options.Structured = (data[0] & kStructured) != 0;
  options.LogOn = (data[0] & kLogOn) != 0;
  options.Loop = (data[0] & kLoop) != 0;
  options.Commands = (data[0] >> kCommandShift) & kCommandMask;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);

  FileRun run(Folder().Write(content, options.Text), options);
  // Each call uses up bytes or delivers one of the few reports a record becomes; a looping
  // recording is read for a while only.
  const std::size_t limit =
      options.Loop ? kLoopCalls
                   : 8 * content.size() + 64 + 2 * static_cast<std::size_t>(options.Commands);
  const bool ended = run.ReadToEnd(limit);
  if (!options.Loop) Require(ended);
  run.CheckCommandsDropped();
  return 0;
}
