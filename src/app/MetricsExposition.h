#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zyn {

// Latest values of one channel; a NaN value is not exported.
struct TMetricsChannel {
  int Channel = 0;
  double FrequencyHz = 0.0;
  double PhaseDifferenceSeconds = 0.0;
  double RelativeFrequency = 0.0;
};

struct TMetricsAllan {
  int Channel = 0;
  double TauSeconds = 0.0;
  std::string_view Mode;
  double Deviation = 0.0;
};

struct TMetricsSource {
  char Letter = 'A';
  std::string Name;
  bool Up = false;
  std::uint64_t Reports = 0;
  std::uint64_t ReportErrors = 0;
  // NaN before the first report.
  double LastReportAgeSeconds = 0.0;
  std::vector<TMetricsChannel> Channels;
  std::vector<TMetricsAllan> Allan;
  std::vector<std::string> ActiveAlarms;
};

struct TMetricsLogFile {
  std::string Config;
  bool Open = false;
  std::uint64_t Lines = 0;
};

// Messages counted by severity: error, warning, info.
using TMessageCounts = std::array<std::uint64_t, 3>;

struct TMetricsProcess {
  double ResidentMemoryBytes = 0.0;
  double CpuSeconds = 0.0;
  double StartTimeSeconds = 0.0;
};

// Everything one scrape exports, already copied out of the stores.
struct TMetricsState {
  std::string Version;
  std::vector<TMetricsSource> Sources;
  std::vector<TMetricsLogFile> LogFiles;
  TMessageCounts Messages{};
  TMetricsProcess Process;
};

// The content type of the exposition.
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label value with backslash, double quote and newline escaped.
void AppendEscapedLabelValue(std::string& out, std::string_view value);
// Sample value: shortest round-trip decimal, "NaN", "+Inf", "-Inf".
void AppendSampleValue(std::string& out, double value);

// Appends the exposition of `state` in the Prometheus text format 0.0.4 to `out`.
void AppendExposition(const TMetricsState& state, std::string& out);

}  // namespace zyn
