/*
 * Checks FormatStabilityReport on two fixed rows in CSV, JSON and table form, and checks
 * ReportFormatFromName. The first row is an oadev row with noise, edf and bounds, and the second
 * is an mtie row without edf or bounds. Each format test compares the whole output string, so any
 * change to spacing, number formatting or column order must also be made here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stability/StabilityReport.h"

namespace zyn::stability {
namespace {

// The mtie row sets no Edf or Bounds. The tests expect those fields as empty CSV cells, as JSON
// null and as '-' in the table.
std::vector<TStabilityRow> Rows() {
  TStabilityRow oadev;
  // As the CSV columns show, the Point fields run deviation, factor m, tau, terms n, value. Tau
  // 0.5 is m = 10 times the tau0 of 0.05 in kInput.
  oadev.Point = {TDeviation::Oadev, 10, 0.5, 981, 9.159953e-02};
  // Alpha 0 is printed as WFM with method lag1. The mtie row's alpha -2 is printed as RWFM with
  // method b1.
  oadev.Noise = {0, TNoiseMethod::Lag1Autocorrelation};
  oadev.Edf = 135.25;
  oadev.Bounds = {8.6e-02, 9.8e-02};
  TStabilityRow mtie;
  mtie.Point = {TDeviation::Mtie, 10, 0.5, 991, 7.5};
  mtie.Noise = {-2, TNoiseMethod::B1Ratio};
  return {oadev, mtie};
}

// Frequency data, tau0 0.05 s, 1000 values of which 998 are usable, confidence 0.9. The table
// header prints the confidence as 90.0 %.
const TReportInput kInput{TDataKind::Frequency, 0.05, 1000, 998, 0.9};

TEST(StabilityReportTest, CsvLeavesMissingNumbersEmpty) {
  EXPECT_EQ(FormatStabilityReport(kInput, Rows(), TReportFormat::Csv),
            "deviation,tau,m,n,value,lower,upper,edf,alpha,noise\n"
            "oadev,0.5,10,981,0.09159953,0.086,0.098,135.25,0,WFM\n"
            "mtie,0.5,10,991,7.5,,,,-2,RWFM\n");
}

TEST(StabilityReportTest, JsonWritesNullForMissingNumbers) {
  EXPECT_EQ(FormatStabilityReport(kInput, Rows(), TReportFormat::Json),
            "{\"input\":{\"kind\":\"frequency\",\"tau0\":0.05,\"values\":1000,\"usable\":998,"
            "\"confidence\":0.9},\"results\":[\n"
            "{\"deviation\":\"oadev\",\"tau\":0.5,\"m\":10,\"n\":981,\"value\":0.09159953,"
            "\"lower\":0.086,\"upper\":0.098,\"edf\":135.25,\"alpha\":0,\"noise\":\"WFM\","
            "\"noise_method\":\"lag1\"},\n"
            "{\"deviation\":\"mtie\",\"tau\":0.5,\"m\":10,\"n\":991,\"value\":7.5,"
            "\"lower\":null,\"upper\":null,\"edf\":null,\"alpha\":-2,\"noise\":\"RWFM\","
            "\"noise_method\":\"b1\"}\n]}\n");
}

TEST(StabilityReportTest, TableAlignsItsColumns) {
  // The table shows values in six-digit scientific form and edf to one decimal, so 135.25 becomes
  // 135.2; the columns are fixed width.
  const std::string table = FormatStabilityReport(kInput, Rows(), TReportFormat::Table);
  EXPECT_EQ(table,
            "# 1000 frequency values (998 usable), tau0 0.05 s, confidence 90.0 %\n"
            "# dev             tau/s            N          value          lower          upper"
            "        edf alpha noise\n"
            "  oadev             0.5          981   9.159953e-02   8.600000e-02   9.800000e-02"
            "      135.2     0 WFM\n"
            "  mtie              0.5          991   7.500000e+00              -              -"
            "          -    -2 RWFM\n");
}

TEST(StabilityReportTest, FormatNames) {
  // The upper-case "CSV" is accepted, so names are matched regardless of case.
  EXPECT_EQ(ReportFormatFromName("CSV"), TReportFormat::Csv);
  EXPECT_EQ(ReportFormatFromName("json"), TReportFormat::Json);
  EXPECT_EQ(ReportFormatFromName("table"), TReportFormat::Table);
  // An unknown name gives an empty result, not a default format.
  EXPECT_FALSE(ReportFormatFromName("xml"));
}

}  // namespace
}  // namespace zyn::stability
