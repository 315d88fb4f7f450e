/*
 * Tests the metrics exporter against fake sessions and a fake clock, so silence and report age
 * need no real waiting. AddSession puts a fake demo session into a slot of the list; Tick advances
 * its data management the given number of reports, moves the clock 100 ms and lets the exporter
 * count. Scrape returns the exposition text, which the tests search for exact sample lines,
 * including the build version passed in.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/App_Sessions.h"
#include "app/MetricsExporter.h"
#include "base/Clock.h"
#include "data/App_DataManagement.h"
#include "support/FakeClock.h"
#include "support/FakeSession.h"

namespace zyn {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class MetricsExporterTest : public ::testing::Test {
 protected:
  // The session factory yields only empty pointers; sessions come from AddSession.
  MetricsExporterTest()
      : FSessions([](int, int, int) { return std::shared_ptr<TSessionItem>(); }),
        FExporter(TMetricsInputs{&FSessions, nullptr, "9.9.9", &FClock}) {}

  std::shared_ptr<test::FakeSession> AddSession(int index, const std::string& name) {
    auto session = test::FakeSession::Create(index);
    session->SetOpenParams("Fake", ctDemoNone, TSessionItem::kDefaultColor, name);
    FSessions.Put(index, session);
    return session;
  }

  // One display tick after `reports` reports.
  void Tick(test::FakeSession& session, int reports) {
    for (int i = 0; i < reports; ++i) session.DataManagement()->Advance(hsNone);
    FClock.AdvanceMs(100);
    FExporter.CountReports();
  }

  test::FakeClock FClock;
  TSessionList FSessions;
  TMetricsExporter FExporter;
};

TEST_F(MetricsExporterTest, ReportsAreCountedPerTickAndADeliveringSourceIsUp) {
  auto session = AddSession(0, "Demo");
  std::string text = FExporter.Scrape();
  // Open but not delivering yet.
  EXPECT_THAT(text, HasSubstr("zyn_source_up{source=\"A\",name=\"Demo\"} 0\n"));
  EXPECT_THAT(text, Not(HasSubstr("zyn_source_last_report_age_seconds{")));
  // Reports counted over the ticks: 0 + (kHistorySize - 1) + 3 = kHistorySize + 2.
  Tick(*session, 0);
  // Up to a whole history ring less one report per tick counts in full.
  Tick(*session, kHistorySize - 1);
  Tick(*session, 3);
  // The last count ran at the end of the last Tick, so 400 ms later the age reads 0.4.
  FClock.AdvanceMs(400);
  text = FExporter.Scrape();
  EXPECT_THAT(text, HasSubstr("zyn_source_up{source=\"A\",name=\"Demo\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("zyn_source_reports_total{source=\"A\",name=\"Demo\"} " +
                              std::to_string(kHistorySize + 2) + "\n"));
  EXPECT_THAT(text, HasSubstr("zyn_source_last_report_age_seconds{source=\"A\",name=\"Demo\"} "
                              "0.4\n"));
  EXPECT_THAT(text, HasSubstr("zyn_build_info{version=\"9.9.9\"} 1\n"));
}

TEST_F(MetricsExporterTest, ASilentSourceGoesDownWithoutAWallClockWait) {
  auto session = AddSession(0, "Demo");
  Tick(*session, 0);
  Tick(*session, 1);
  // Exactly kMinSilenceMs after the last counted tick the source is still up; one more millisecond
  // takes it down.
  FClock.AdvanceMs(TMetricsExporter::kMinSilenceMs);
  EXPECT_THAT(FExporter.Scrape(), HasSubstr("zyn_source_up{source=\"A\",name=\"Demo\"} 1\n"));
  FClock.AdvanceMs(1);
  EXPECT_THAT(FExporter.Scrape(), HasSubstr("zyn_source_up{source=\"A\",name=\"Demo\"} 0\n"));
}

TEST_F(MetricsExporterTest, AClosedSourceShowsDownOnceAndStartsItsCountersAgainWhenReopened) {
  auto session = AddSession(0, "Demo");
  Tick(*session, 0);
  Tick(*session, 5);
  session->SetOpened(false);
  // The tick after closing records the change; the first scrape then shows up 0 and the next drops
  // source A altogether.
  Tick(*session, 0);
  EXPECT_THAT(FExporter.Scrape(), HasSubstr("zyn_source_up{source=\"A\",name=\"Demo\"} 0\n"));
  EXPECT_THAT(FExporter.Scrape(), Not(HasSubstr("source=\"A\"")));
  session->SetOpened(true);
  Tick(*session, 0);
  // After reopening, only the two new reports count, not the five from before.
  Tick(*session, 2);
  const std::string text = FExporter.Scrape();
  EXPECT_THAT(text, HasSubstr("zyn_source_up{source=\"A\",name=\"Demo\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("zyn_source_reports_total{source=\"A\",name=\"Demo\"} 2\n"));
}

TEST_F(MetricsExporterTest, ARemovedSourceShowsDownOnceAndItsSlotStartsAfresh) {
  auto first = AddSession(0, "First");
  auto second = AddSession(1, "Second");
  Tick(*first, 0);
  Tick(*first, 4);
  EXPECT_THAT(FExporter.Scrape(), HasSubstr("zyn_source_up{source=\"A\",name=\"First\"} 1\n"));
  // The removed slot shows once more with up 0 and its final total of 4, then disappears while the
  // second session stays.
  FSessions.Remove(0);
  std::string text = FExporter.Scrape();
  EXPECT_THAT(text, HasSubstr("zyn_source_up{source=\"A\",name=\"First\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("zyn_source_reports_total{source=\"A\",name=\"First\"} 4\n"));
  text = FExporter.Scrape();
  EXPECT_THAT(text, Not(HasSubstr("name=\"First\"")));
  EXPECT_THAT(text, HasSubstr("name=\"Second\""));
  // A new session in the freed slot starts at 0 under its own name.
  auto replacement = AddSession(0, "Third");
  EXPECT_THAT(FExporter.Scrape(),
              HasSubstr("zyn_source_reports_total{source=\"A\",name=\"Third\"} 0\n"));
}

TEST_F(MetricsExporterTest, MessagesAreCountedBySeverity) {
  FExporter.CountMessage(TMsgType::mtError);
  FExporter.CountMessage(TMsgType::mtInfo);
  FExporter.CountMessage(TMsgType::mtInfo);
  const std::string text = FExporter.Scrape();
  // Each severity has its own counter, and warning prints 0 though none came; process metrics are
  // present too.
  EXPECT_THAT(text, HasSubstr("zyn_messages_total{severity=\"error\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("zyn_messages_total{severity=\"warning\"} 0\n"));
  EXPECT_THAT(text, HasSubstr("zyn_messages_total{severity=\"info\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("process_resident_memory_bytes "));
  EXPECT_THAT(text, HasSubstr("process_start_time_seconds "));
}

}  // namespace
}  // namespace zyn
