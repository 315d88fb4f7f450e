/*
 * Turns a TMetricsState snapshot into the Prometheus text format. AppendExposition walks the fixed
 * kFamilies table in order, writes the HELP and TYPE header lines of each family and then calls
 * that family's Samples function, which appends zero or more sample lines through AppendSample.
 * Per-source and per-channel families go through SourceSamples and ChannelSamples, which skip NaN
 * values, so a family can have its header but no samples. Label values pass through
 * AppendEscapedLabelValue, sample values through AppendSampleValue, and numeric labels are
 * rendered into stack buffers by TNumberText. No state survives between calls; the only effect is
 * text appended to `out`.
 */
#include "app/MetricsExposition.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <system_error>

namespace zyn {
namespace {

// Holds views only, so the key and value must outlive the AppendSample call that reads them; here
// they point into the state's strings, string literals or TNumberText locals declared before the
// call.
struct TLabel {
  std::string_view Key;
  std::string_view Value;
};

// Small numbers as label text without a heap allocation.
class TNumberText {
 public:
  // to_chars with no format gives the shortest text that reads back to the same double, e.g. 0.1
  // gives "0.1" and 10.0 gives "10". If the 32-character buffer were too small, ec is set and the
  // length becomes 0, so View() yields an empty text rather than a partial one.
  explicit TNumberText(double value) {
    const auto result = std::to_chars(FBuffer.data(), FBuffer.data() + FBuffer.size(), value);
    FLength = result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - FBuffer.data()) : 0;
  }
  // An int needs at most 11 characters, e.g. "-2147483648", well inside the buffer.
  explicit TNumberText(int value) {
    const auto result = std::to_chars(FBuffer.data(), FBuffer.data() + FBuffer.size(), value);
    FLength = result.ec == std::errc() ? static_cast<std::size_t>(result.ptr - FBuffer.data()) : 0;
  }
  // The view points into this object's own buffer, so it is valid only while this TNumberText
  // lives.
  std::string_view View() const { return {FBuffer.data(), FLength}; }

 private:
  std::array<char, 32> FBuffer{};
  std::size_t FLength = 0;
};

// Writes one line `name{k="v",...} value` ending in a newline, with labels in the order given;
// with no labels the braces are left out, e.g. "process_cpu_seconds_total 12.5".
void AppendSample(std::string& out, std::string_view name, std::initializer_list<TLabel> labels,
                  double value) {
  out += name;
  if (labels.size() > 0) {
    out += '{';
    bool first = true;
    for (const TLabel& label : labels) {
      // The comma goes only between labels, never before the first.
      if (!first) out += ',';
      first = false;
      out += label.Key;
      out += "=\"";
      AppendEscapedLabelValue(out, label.Value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  AppendSampleValue(out, value);
  out += '\n';
}

// A one-character view into the source's Letter field; it stays valid because the source outlives
// each AppendSample call that uses it.
std::string_view LetterOf(const TMetricsSource& source) {
  return {&source.Letter, 1};
}

// A sample per source; `valueOf` gives NaN for a source without a value.
template <typename ValueOf>
void SourceSamples(const TMetricsState& state, std::string_view name, std::string& out,
                   ValueOf valueOf) {
  for (const TMetricsSource& source : state.Sources) {
    const double value = valueOf(source);
    // NaN stands for "no value", e.g. LastReportAgeSeconds before the first report, so that source
    // gets no line in this family for this scrape.
    if (std::isnan(value)) continue;
    AppendSample(out, name, {{"source", LetterOf(source)}, {"name", source.Name}}, value);
  }
}

// Like SourceSamples, but one sample per channel of each source, with a third "channel" label;
// e.g. channel 2 of source B named "Lab" gives {source="B",name="Lab",channel="2"}.
template <typename ValueOf>
void ChannelSamples(const TMetricsState& state, std::string_view name, std::string& out,
                    ValueOf valueOf) {
  for (const TMetricsSource& source : state.Sources) {
    for (const TMetricsChannel& channel : source.Channels) {
      const double value = valueOf(channel);
      if (std::isnan(value)) continue;
      // Declared before AppendSample because the "channel" label is a view into this buffer.
      const TNumberText number(channel.Channel);
      AppendSample(
          out, name,
          {{"source", LetterOf(source)}, {"name", source.Name}, {"channel", number.View()}}, value);
    }
  }
}

using TSamples = void (*)(const TMetricsState&, std::string_view, std::string&);

// One metric family: Name, Type and Help go into the header lines, and Samples writes its sample
// lines. The capture-less lambdas below convert to the TSamples function pointer.
struct TFamily {
  std::string_view Name;
  std::string_view Type;
  std::string_view Help;
  TSamples Samples;
};

// The order of this table is the order of families in the output, and each family is written once
// per scrape, so no family header repeats.
const TFamily kFamilies[] = {
    {"zyn_build_info", "gauge", "Version of the running program; always 1.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       AppendSample(out, name, {{"version", state.Version}}, 1.0);
     }},
    {"zyn_source_up", "gauge", "1 while the source is open and delivering reports, 0 otherwise.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       SourceSamples(state, name, out,
                     [](const TMetricsSource& source) { return source.Up ? 1.0 : 0.0; });
     }},
    {"zyn_source_reports_total", "counter", "Reports received since the source opened.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       SourceSamples(state, name, out, [](const TMetricsSource& source) {
         // The uint64 count becomes a double, which is exact only up to 2^53.
         return static_cast<double>(source.Reports);
       });
     }},
    {"zyn_source_report_errors_total", "counter", "Reports lost since the source opened.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       SourceSamples(state, name, out, [](const TMetricsSource& source) {
         return static_cast<double>(source.ReportErrors);
       });
     }},
    {"zyn_source_last_report_age_seconds", "gauge", "Seconds since the source's last report.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       SourceSamples(state, name, out,
                     [](const TMetricsSource& source) { return source.LastReportAgeSeconds; });
     }},
    {"zyn_channel_frequency_hz", "gauge", "Latest frequency of the channel in hertz.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       ChannelSamples(state, name, out,
                      [](const TMetricsChannel& channel) { return channel.FrequencyHz; });
     }},
    {"zyn_channel_phase_difference_seconds", "gauge",
     "Latest phase difference of the channel in seconds.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       ChannelSamples(state, name, out, [](const TMetricsChannel& channel) {
         return channel.PhaseDifferenceSeconds;
       });
     }},
    {"zyn_channel_relative_frequency", "gauge",
     "Latest frequency of the channel relative to its nominal frequency.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       ChannelSamples(state, name, out,
                      [](const TMetricsChannel& channel) { return channel.RelativeFrequency; });
     }},
    {"zyn_allan_deviation", "gauge", "Allan deviation of the channel at the averaging time tau.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       // Each Allan entry with a non-NaN deviation is labelled with its channel, its tau as
       // shortest decimal text (e.g. 100.0 gives "100", 0.5 gives "0.5") and its mode.
       for (const TMetricsSource& source : state.Sources) {
         for (const TMetricsAllan& allan : source.Allan) {
           if (std::isnan(allan.Deviation)) continue;
           const TNumberText channel(allan.Channel);
           const TNumberText tau(allan.TauSeconds);
           AppendSample(out, name,
                        {{"source", LetterOf(source)},
                         {"name", source.Name},
                         {"channel", channel.View()},
                         {"tau_seconds", tau.View()},
                         {"mode", allan.Mode}},
                        allan.Deviation);
         }
       }
     }},
    {"zyn_alarm_active", "gauge", "1 for each alarm that is active now.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       // Only active alarms appear; an alarm that is not active has no line at all rather than a
       // 0.
       for (const TMetricsSource& source : state.Sources) {
         for (const std::string& code : source.ActiveAlarms) {
           AppendSample(out, name,
                        {{"source", LetterOf(source)}, {"name", source.Name}, {"code", code}}, 1.0);
         }
       }
     }},
    {"zyn_log_file_open", "gauge", "1 while the log configuration writes its file, 0 otherwise.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       for (const TMetricsLogFile& log : state.LogFiles) {
         AppendSample(out, name, {{"config", log.Config}}, log.Open ? 1.0 : 0.0);
       }
     }},
    {"zyn_log_lines_total", "counter", "Data lines the log configuration wrote in this run.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       for (const TMetricsLogFile& log : state.LogFiles) {
         AppendSample(out, name, {{"config", log.Config}}, static_cast<double>(log.Lines));
       }
     }},
    {"zyn_messages_total", "counter", "Messages of the message list by severity.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       // Index i of Messages maps to error, warning, info, the order of TMessageCounts; both have
       // three entries.
       static constexpr std::string_view kSeverities[] = {"error", "warning", "info"};
       for (std::size_t i = 0; i < state.Messages.size(); ++i) {
         AppendSample(out, name, {{"severity", kSeverities[i]}},
                      static_cast<double>(state.Messages[i]));
       }
     }},
    {"process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       // A NaN process value means it could not be read, and its line is left out.
       if (!std::isnan(state.Process.ResidentMemoryBytes)) {
         AppendSample(out, name, {}, state.Process.ResidentMemoryBytes);
       }
     }},
    {"process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       if (!std::isnan(state.Process.CpuSeconds)) {
         AppendSample(out, name, {}, state.Process.CpuSeconds);
       }
     }},
    {"process_start_time_seconds", "gauge",
     "Start time of the process since unix epoch in seconds.",
     [](const TMetricsState& state, std::string_view name, std::string& out) {
       if (!std::isnan(state.Process.StartTimeSeconds)) {
         AppendSample(out, name, {}, state.Process.StartTimeSeconds);
       }
     }},
};

}  // namespace

// Each character is handled on its own, e.g. a"b followed by a newline becomes a\"b\n; every other
// character, other control characters included, is copied unchanged.
void AppendEscapedLabelValue(std::string& out, std::string_view value) {
  for (const char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
}

// NaN and infinities are spelled out here because to_chars would write "nan" and "inf", which the
// text format does not use.
void AppendSampleValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
  } else {
    const TNumberText text(value);
    out += text.View();
  }
}

// Appends without clearing `out`; a caller wanting only this exposition passes an empty string.
void AppendExposition(const TMetricsState& state, std::string& out) {
  for (const TFamily& family : kFamilies) {
    out += "# HELP ";
    out += family.Name;
    out += ' ';
    out += family.Help;
    out += "\n# TYPE ";
    out += family.Name;
    out += ' ';
    out += family.Type;
    out += '\n';
    // The family's name is passed in so the sample writers need not repeat it.
    family.Samples(state, family.Name, out);
  }
}

}  // namespace zyn
