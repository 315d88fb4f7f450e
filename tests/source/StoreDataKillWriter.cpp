// Writes through a measurement archive store for ever, a minute of reports per round on a clock
// of its own that moves STEP minutes a round (so that hours change often), and prints each round
// once the store has written it. The store's kill test stops it with SIGKILL at any moment.
//
// usage: StoreDataKillWriter ROOT START(YYYYMMDD_hhnnss) FIRST_ROUND REPORTS_PER_ROUND STEP

#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/BigEndian.h"
#include "source/QV_ConnectionString.h"
#include "source/QV_StoreData.h"
#include "support/FakeClock.h"

namespace {

// A stored report of 200 bytes: its length, code 0x0900, the round, its index and filler.
std::string Report(std::uint32_t minute, std::uint16_t index) {
  std::string report =
      zyn::BigEndianBytes16(0x0900) + zyn::BigEndianBytes32(minute) + zyn::BigEndianBytes16(index);
  report.resize(199, static_cast<char>(minute));
  return std::string(1, static_cast<char>(report.size())) + report;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::optional<zyn::TDateTime> start = zyn::ParseArchiveTime(argv[2]);
  if (!start) return 2;
  std::uint32_t minute = static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const int reports = std::atoi(argv[4]);
  const std::int64_t stepMs = std::atoll(argv[5]) * 60000;
  zyn::test::FakeClock clock(*start);
  zyn::TStoreDataClass::TCreated created = zyn::TStoreDataClass::Create(-1, argv[1], true, clock);
  if (!created.Store) {
    std::fprintf(stderr, "%s\n", created.Error.c_str());
    return 1;
  }
  zyn::TStoreDataClass& store = *created.Store;
  store.TakeData(Report(minute, 0));
  for (;; ++minute) {
    for (int i = 1; i < reports; ++i) store.TakeData(Report(minute, static_cast<std::uint16_t>(i)));
    clock.AdvanceMs(stepMs);
    // The next minute's first report hands this minute to the writer.
    store.TakeData(Report(minute + 1, 0));
    store.Flush();
    std::printf("%u\n", minute);
    std::fflush(stdout);
  }
}
