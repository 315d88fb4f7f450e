/*
 * Tests report conversion between the binary, text and record forms. CheckHeader and
 * ProcessTxtReport read a header and hand on its content. ProcessBinData and ProcessESPBinData
 * make text lines. ConvertBinReport, ProcessESPreport and the ConvertAscii functions fill a
 * TQV_ReportStruct, and AppendReportText turns a record back into a line. Every call takes a
 * TQV_ConversionState that carries the header and each channel's unwrapping (High, Low, ExpoAlt,
 * NumAlt, PhaseDoubleOld) from one report to the next, so calls must run in report order on one
 * state. Golden vectors from a text file drive the text path and the record path from equal copies
 * of a state, and both must end in the same lines, records and channel state.
 */
#include "device/core/QV_ProcessReport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "base/Hex.h"
#include "base/LogUnit.h"
#include "support/CapturingLogger.h"
#include "support/FakeDevice.h"
#include "support/TempFolder.h"
#include "support/alloc/AllocationCounter.h"

namespace zyn {
namespace {

// ----- Helpers -----

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

std::string FromHex(std::string_view hex) {
  // Text that is not valid hex gives an empty report.
  return HexToBytes(hex).value_or(std::string());
}

// A 7-byte Coldfire value: exponent nibble (16 written as 0) and the low 52 bits of m.
std::string ColdfireGroup(int exponent, std::int64_t mantissa) {
  // Masking to 52 bits turns a negative mantissa into its two's complement low bits. For example,
  // ColdfireGroup(5, 1) is 0x50 followed by five zero bytes and 0x01.
  const auto m = static_cast<std::uint64_t>(mantissa) & ((std::uint64_t{1} << 52) - 1);
  std::string out;
  // The first byte holds the exponent in its high nibble and mantissa bits 48 to 51 in its low
  // nibble. Exponent 16 is written as 0.
  out.push_back(static_cast<char>(((exponent & 0x0F) << 4) | (m >> 48)));
  // The other six bytes are mantissa bits 40 down to 0, most significant first.
  for (int shift = 40; shift >= 0; shift -= 8) out.push_back(static_cast<char>(m >> shift));
  return out;
}

std::string Report(std::uint16_t code, std::string_view content) {
  // The code goes first, high byte then low byte, followed by the content.
  std::string out = Bytes({code >> 8, code & 0xFF});
  out += content;
  return out;
}

std::string HexFloat(double value) {
  char buffer[64];
  // "%a" prints a double exactly, so two doubles match as text only if they are bit-equal.
  std::snprintf(buffer, sizeof buffer, "%a", value);
  return buffer;
}

// The text line of one binary report (the first piece of a packed block).
std::string ColdfireLine(TQV_ConversionState& state, std::string_view report, int logId = -1) {
  const TQV_ReportHead head = CheckHeader(state, report, false, logId);
  std::string line;
  // An invalid header gives an empty line rather than a conversion.
  if (head.Valid) ProcessBinData(state, head.Content, line, logId, nullptr);
  return line;
}

std::string EspValue(double value) {
  std::string bytes(8, '\0');
  // The double's bytes are copied in host order.
  std::memcpy(bytes.data(), &value, 8);
  return bytes;
}

// A field as the program writes it: ";" + the number right-aligned in 26.
std::string Field(std::string_view number) {
  return ";" + std::string(26 - number.size(), ' ') + std::string(number);
}

// ----- Golden vectors -----

struct GoldenVector {
  // Before is the state both paths start from. Lines holds one line per packed piece, with "-"
  // where a piece gave none. Records holds canonical record texts. Expect holds channel texts
  // checked afterwards.
  std::string Name;
  bool Esp = false;
  TQV_ConversionState Before;
  std::string ReportBytes;
  std::vector<std::string> Lines;
  std::vector<std::string> Records;
  std::vector<std::string> Expect;
};

std::filesystem::path VectorsPath() {
  // The vectors are found next to this source file through __FILE__, not relative to the working
  // directory.
  return std::filesystem::path(__FILE__).parent_path() / "golden" / "conversion_vectors.txt";
}

std::string ChannelText(const TQV_ConversionState& s, std::size_t k) {
  // Channel numbers are 1-based in the text, and doubles are written with "%a" so they compare
  // exactly.
  std::ostringstream out;
  out << (k + 1) << " high=" << s.High[k] << " low=" << HexFloat(s.Low[k])
      << " expo=" << s.ExpoAlt[k] << " numalt=" << s.NumAlt[k]
      << " phaseold=" << HexFloat(s.PhaseDoubleOld[k]) << " gtv=" << HexFloat(s.GTVDoubles[k]);
  return out.str();
}

std::string KeyValue(std::istringstream& in, std::string_view key) {
  std::string item;
  in >> item;
  // A wrong or missing key is a non-fatal failure, and the substring is still returned.
  EXPECT_TRUE(item.starts_with(std::string(key) + "=")) << item;
  return item.substr(key.size() + 1);
}

double ParseHexFloat(const std::string& text) {
  // strtod reads the hex-float text that "%a" writes.
  return std::strtod(text.c_str(), nullptr);
}

// Reads "CH high=.. low=.. expo=.. numalt=.. phaseold=.. gtv=.." into the state.
void ReadChannel(std::istringstream& in, TQV_ConversionState& s) {
  int channel = 0;
  in >> channel;
  // Channels are numbered from 1 in the file and from 0 in the state arrays.
  const auto k = static_cast<std::size_t>(channel - 1);
  s.High[k] = std::stoll(KeyValue(in, "high"));
  s.Low[k] = ParseHexFloat(KeyValue(in, "low"));
  s.ExpoAlt[k] = std::stoi(KeyValue(in, "expo"));
  s.NumAlt[k] = std::stoll(KeyValue(in, "numalt"));
  s.PhaseDoubleOld[k] = ParseHexFloat(KeyValue(in, "phaseold"));
  s.GTVDoubles[k] = ParseHexFloat(KeyValue(in, "gtv"));
}

// Record lines of the file with their doubles re-written by "%a", so that both sides compare
// as text.
std::string CanonicalRecord(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::string kind;
  in >> word >> kind;
  std::string out = "record " + kind;
  if (kind == "none") return out;
  std::string header;
  in >> header;
  out += " " + header;
  // A message carries one hex-dump token, which is kept as it stands.
  if (kind == "message") {
    std::string content;
    in >> content;
    return out + " " + content;
  }
  std::string count;
  in >> count;
  out += " " + count;
  for (std::string item; in >> item;) {
    if (kind == "phase") {
      // A phase item is "high:low". Only the low double is rewritten.
      const std::size_t colon = item.find(':');
      out += " " + item.substr(0, colon) + ":" + HexFloat(ParseHexFloat(item.substr(colon + 1)));
    } else if (kind == "double") {
      out += " " + HexFloat(ParseHexFloat(item));
    } else {
      out += " " + item;
    }
  }
  return out;
}

std::string RecordText(const TQV_ReportStruct& r) {
  std::ostringstream out;
  switch (r.GetReportType()) {
    case rt_None:
      return "record none";
    case rt_Message: {
      const std::string content = HexDump(r.GetContentView());
      return "record message " + IntToHex(static_cast<std::uint64_t>(r.GetHeader()), 4) + " " +
             (content.empty() ? "-" : content);
    }
    case rt_Phase: {
      out << "record phase " << IntToHex(static_cast<std::uint64_t>(r.GetHeader()), 4) << " "
          << r.GetChannelCount();
      const TQV_ReportPhases phases = r.GetPhases();
      for (int k = 0; k < r.GetChannelCount(); ++k) {
        out << " " << phases[static_cast<std::size_t>(k)].High << ":"
            << HexFloat(phases[static_cast<std::size_t>(k)].Low);
      }
      return out.str();
    }
    case rt_Double: {
      out << "record double " << IntToHex(static_cast<std::uint64_t>(r.GetHeader()), 4) << " "
          << r.GetChannelCount();
      const TQV_Doubles values = r.GetDoubles();
      for (int k = 0; k < r.GetChannelCount(); ++k) {
        out << " " << HexFloat(values[static_cast<std::size_t>(k)]);
      }
      return out.str();
    }
    case rt_Int32: {
      // The count of an Int32 record is its number of words.
      out << "record int32 " << IntToHex(static_cast<std::uint64_t>(r.GetHeader()), 4) << " "
          << r.GetChannelCount();
      const TQV_Int32 words = r.GetInts32();
      for (int k = 0; k < r.GetChannelCount(); ++k) {
        out << " " << IntToHex(words[static_cast<std::size_t>(k)], 8);
      }
      return out.str();
    }
    // Every other record type is shown by its error text.
    default:
      return "record error " + r.GetErrorText();
  }
}

void ReadOptions(std::istringstream& in, TQV_ConversionState& s) {
  // KeyValue reads tokens in order, so an options line must list sep, raw, gtv, calib and
  // gtvreceived in that order. Only the first character of sep is used.
  s.DecimalSeparator = KeyValue(in, "sep").front();
  s.OptRawData = KeyValue(in, "raw") == "1";
  s.GTV = std::stoi(KeyValue(in, "gtv"));
  s.CalibFactorFloatToInt = std::stoi(KeyValue(in, "calib"));
  s.FGTVReceived = KeyValue(in, "gtvreceived") == "1";
}

// What the reader made of the file: it must have opened it and read every vector to its "end".
struct GoldenFile {
  bool Opened = false;
  bool ReadToTheEnd = false;
  // Started counts "vector" lines. A vector that never reaches "end" leaves the counts unequal.
  int Started = 0;
  std::vector<GoldenVector> Vectors;
};

GoldenFile ReadVectors() {
  std::ifstream file(VectorsPath());
  GoldenFile golden;
  golden.Opened = file.is_open();
  std::vector<GoldenVector>& vectors = golden.Vectors;
  GoldenVector current;
  bool open = false;
  for (std::string text; std::getline(file, text);) {
    // Blank lines and lines starting with '#' are skipped.
    if (text.empty() || text.front() == '#') continue;
    std::istringstream in(text);
    std::string word;
    in >> word;
    // rest is the text after the first word and one space; it is empty for a bare word.
    const std::string rest = text.size() > word.size() ? text.substr(word.size() + 1) : "";
    if (word == "vector") {
      current = GoldenVector{};
      current.Name = rest;
      ++golden.Started;
      open = true;
    } else if (word == "peer") {
      current.Esp = rest == "esp";
    } else if (word == "options") {
      ReadOptions(in, current.Before);
    } else if (word == "state") {
      ReadChannel(in, current.Before);
    } else if (word == "report") {
      current.ReportBytes = FromHex(rest);
    } else if (word == "line") {
      std::string line = rest;
      // The file writes the spaces of a line as underscores, so a line survives being split into
      // words.
      std::replace(line.begin(), line.end(), '_', ' ');
      current.Lines.push_back(line);
    } else if (word == "record") {
      current.Records.push_back(CanonicalRecord(text));
    } else if (word == "expect") {
      TQV_ConversionState s;
      // The expected state goes through ReadChannel and ChannelText, so it is compared in the same
      // canonical form as the result.
      ReadChannel(in, s);
      // The channel number is read again from rest because ReadChannel already consumed it from
      // in.
      std::istringstream again(rest);
      int channel = 0;
      again >> channel;
      current.Expect.push_back(ChannelText(s, static_cast<std::size_t>(channel - 1)));
    } else if (word == "end") {
      vectors.push_back(current);
      open = false;
    }
  }
  // The file must have been read to its end with no vector left open. A file cut short fails here.
  golden.ReadToTheEnd = file.eof() && !open;
  return golden;
}

// Both paths run every piece of the report, each from its own copy of the state.
struct GoldenResult {
  std::vector<std::string> Lines;
  std::vector<std::string> Records;
  TQV_ConversionState TextState;
  TQV_ConversionState RecordState;
};

GoldenResult RunVector(const GoldenVector& v) {
  // Both paths start from copies of the same state, so neither sees what the other changed.
  GoldenResult result{{}, {}, v.Before, v.Before};
  TQV_ReportHead head = CheckHeader(result.TextState, v.ReportBytes, v.Esp, -1);
  std::string_view piece = head.Content;
  // The first piece is the whole content. TakePackedPiece moves piece on for each further piece of
  // a packed block, until it returns false.
  do {
    std::string line;
    const bool made = v.Esp ? ProcessESPBinData(result.TextState, piece, line, -1, nullptr)
                            : ProcessBinData(result.TextState, piece, line, -1, nullptr);
    result.Lines.push_back(made ? line : "-");
  } while (TakePackedPiece(result.TextState, piece));

  // The record path runs CheckHeader on its own state so that its header fields are set as on the
  // text path.
  head = CheckHeader(result.RecordState, v.ReportBytes, v.Esp, -1);
  piece = head.Content;
  do {
    TQV_ReportStruct record;
    if (v.Esp) {
      // The ESP record is filled from the state's header cut to 16 bits and is then converted in
      // place.
      record.SetDoubles(static_cast<std::uint16_t>(result.RecordState.FHeader), piece);
      ProcessESPreport(result.RecordState, record, -1);
    } else {
      ConvertBinReport(result.RecordState, piece, record, -1, nullptr);
    }
    result.Records.push_back(RecordText(record));
  } while (TakePackedPiece(result.RecordState, piece));
  return result;
}

TEST(QV_ProcessReportGoldenTest, EveryVectorGivesItsLinesRecordsAndState) {
  const GoldenFile golden = ReadVectors();
  ASSERT_TRUE(golden.Opened) << VectorsPath();
  ASSERT_TRUE(golden.ReadToTheEnd) << VectorsPath();
  ASSERT_EQ(golden.Vectors.size(), static_cast<std::size_t>(golden.Started));
  // A file with no vectors fails, so a missing or empty file cannot pass silently.
  ASSERT_FALSE(golden.Vectors.empty());
  for (const GoldenVector& v : golden.Vectors) {
    SCOPED_TRACE(v.Name);
    const GoldenResult result = RunVector(v);
    EXPECT_EQ(result.Lines, v.Lines);
    EXPECT_EQ(result.Records, v.Records);
    for (const std::string& expected : v.Expect) {
      const auto k = static_cast<std::size_t>(std::stoi(expected) - 1);
      // Both paths must leave every expected channel in the same state.
      EXPECT_EQ(ChannelText(result.TextState, k), expected) << "text path";
      EXPECT_EQ(ChannelText(result.RecordState, k), expected) << "record path";
    }
  }
}

// The vectors are what their generator writes today: a change to either shows here.
TEST(QV_ProcessReportGoldenTest, VectorsAreWhatTheGeneratorWrites) {
  const std::filesystem::path python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) {
    GTEST_SKIP() << python << " is missing (scripts/install-deps.sh installs it)";
  }
  test::TempFolder folder;
  const std::string regenerated = folder.File("conversion_vectors.txt");
  const std::string script = (VectorsPath().parent_path() / "make_conversion_vectors.py").string();
  // The paths are quoted for the shell, so spaces in them do not split the command.
  const std::string command = python.string() + " '" + script + "' '" + regenerated + "'";
  // A non-zero exit means the generator failed or could not run.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string expected = test::ReadFileBytes(VectorsPath());
  ASSERT_FALSE(expected.empty());
  // Files are compared byte for byte, and only a message is printed on a difference, not the
  // files.
  EXPECT_TRUE(test::ReadFileBytes(regenerated) == expected)
      << "conversion_vectors.txt differs from what make_conversion_vectors.py writes";
}

// ----- Phase differences -----

struct DifferenceCase {
  // The mantissa and exponent of one phase-difference group, the text expected in its field, and
  // the exact double the record must hold.
  std::int64_t Mantissa;
  int Exponent;
  const char* Number;
  double Value;
};

TEST(QV_ProcessReportTest, PhaseDifferenceSignComesFromTheWholeMantissa) {
  // Bit 31 set in a positive mantissa, and negative mantissas whose low 32 bits look positive.
  const DifferenceCase cases[] = {
      {(std::int64_t{1} << 31) + 7, 16, "4096.0000134", 4096.0000133514404296875},
      {-(std::int64_t{1} << 31), 16, "-4096.0000000", -4096.0},
      {-(std::int64_t{1} << 32) - 3, 13, "-1024.0000007", -1024.0000007152557373046875},
      {-1, 16, "-0.0000019", -0.0000019073486328125},
  };
  for (const DifferenceCase& c : cases) {
    SCOPED_TRACE(c.Number);
    TQV_ConversionState state;
    // In these cases the value is the mantissa times 2^(exponent - 35). For example, (2^31 + 7) ·
    // 2^-19 = 4096.0000133514…, which prints with 7 decimals as 4096.0000134.
    const std::string report = Report(0x4910, ColdfireGroup(c.Exponent, c.Mantissa));
    EXPECT_EQ(ColdfireLine(state, report), "4910" + Field(c.Number));
    // NumAlt keeps the whole 64-bit mantissa, sign included.
    EXPECT_EQ(state.NumAlt[0], c.Mantissa);

    TQV_ReportStruct record;
    const TQV_ReportHead head = CheckHeader(state, report, false, -1);
    ConvertBinReport(state, head.Content, record, -1, nullptr);
    // The record path must give the same number as the text path, as a double.
    EXPECT_DOUBLE_EQ(record.GetDoubles()[0], c.Value);
  }
}

// ----- Carry -----

TEST(QV_ProcessReportTest, TextsRoundTheWholeValueAndCarry) {
  TQV_ConversionState state;
  state.ExpoAlt[0] = 10;  // 8 decimals
  TQV_ReportPhases phases{};
  // 3 + 0.999999996 rounds to 4.00000000 at 8 decimals, so the carry reaches the integer part.
  phases[0] = Phase{3, 0.999999996};
  TQV_ReportStruct record;
  record.SetPhases(0x0910, 1, phases);
  std::string line;
  ASSERT_TRUE(AppendReportText(state, record, line));
  EXPECT_EQ(line, "0910" + Field("4.00000000"));

  TQV_Doubles values{};
  // The rounding carries on negative values as well: -0.99999999999999 becomes -1.00000000.
  values[0] = -0.99999999999999;
  record.SetDoubles(0x4910, 1, values);
  line.clear();
  AppendReportText(state, record, line);
  EXPECT_EQ(line, "4910" + Field("-1.00000000"));

  // 0.99999999999998 at 13 decimals.
  values[0] = 999.99999999998;
  // The frequency record holds the value times 1000. The field shows 999.99999999998 / 1000,
  // rounded at 13 decimals, which gives 15 characters behind 11 spaces.
  record.SetDoubles(0x2910, 1, values);
  line.clear();
  AppendReportText(state, record, line);
  EXPECT_EQ(line, "2910;" + std::string(11, ' ') + "1.0000000000000");
}

// ----- Field widths -----

struct WidthCase {
  bool Esp;
  std::uint16_t Code;
  std::string Content;
  std::size_t SeparatorAt;  // position of the decimal mark inside a 27-character field
};

TEST(QV_ProcessReportTest, FieldWidthsAreExactWithPointAndComma) {
  // Same byte copy as EspValue.
  const auto esp = [](double value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);
    return bytes;
  };
  const WidthCase cases[] = {
      {false, 0x0910, ColdfireGroup(5, 0x123456789ABC) + ColdfireGroup(16, 0xFFFFFFFFFFFFF), 0},
      {false, 0x2910, ColdfireGroup(5, 0x123456789ABC) + ColdfireGroup(5, 0xFFFFFFFFFFFFF), 11},
      {false, 0x4910, ColdfireGroup(5, -0x123456789ABC) + ColdfireGroup(1, 5), 0},
      {true, 0x0610, esp(1.5e5) + esp(0.25), 0},
      {true, 0x2610, esp(1.0e10) + esp(-2.5e6), 0},
      {true, 0x4610, esp(-1.0e-9) + esp(3.0), 0},
  };
  for (const char separator : {'.', ','}) {
    for (const WidthCase& c : cases) {
      SCOPED_TRACE(IntToHex(c.Code, 4) + " " + separator);
      TQV_ConversionState state;
      state.DecimalSeparator = separator;
      const std::string report = Report(c.Code, c.Content);
      const TQV_ReportHead head = CheckHeader(state, report, c.Esp, -1);
      std::string line;
      ASSERT_TRUE(c.Esp ? ProcessESPBinData(state, head.Content, line, -1, nullptr)
                        : ProcessBinData(state, head.Content, line, -1, nullptr));
      // A line is the 4-character code plus two fields of 27 characters: the ';' and 26
      // right-aligned characters.
      ASSERT_EQ(line.size(), 4 + 2 * 27u) << line;
      for (std::size_t field = 4; field < line.size(); field += 27) {
        EXPECT_EQ(line[field], ';');
        const std::string_view text = std::string_view(line).substr(field + 1, 26);
        // The separator not chosen must never appear, and the chosen one must appear in every
        // field.
        EXPECT_EQ(text.find(separator == '.' ? ',' : '.'), std::string_view::npos) << text;
        EXPECT_EQ(text.find(separator) == std::string_view::npos, false) << text;
        // Only the frequency row pins where the mark stands, at offset 11 in the field.
        if (c.SeparatorAt != 0) {
          EXPECT_EQ(line[field + c.SeparatorAt], separator) << text;
        }
      }
    }
  }
}

// ----- Invalid averaging index -----

TEST(QV_ProcessReportTest, AveragingIndexOutsideTheTableGivesZeroAndOneLogLine) {
  test::CapturingLogger log;
  // Index 21 (raw 7 of an extended header) and 29; a difference report averages its only
  // channel.
  const std::pair<std::uint16_t, int> cases[] = {
      {0x1712, 2}, {0x3712, 2}, {0x2F12, 3}, {0x5712, 1}};
  for (const auto& [code, channels] : cases) {
    SCOPED_TRACE(IntToHex(code, 4));
    TQV_ConversionState state;
    // DbgTag is the prefix of the log line checked below.
    state.DbgTag = "TSourceItem[1]";
    // A known unwrapping state is set first, so the check at the end shows it was not touched.
    state.Low[0] = 50.0;
    state.High[0] = 9;
    state.ExpoAlt[0] = 5;
    std::string content;
    // Distinct mantissas ensure that a zero field comes from the refused index, not from the data.
    for (int k = 0; k < channels; ++k) content += ColdfireGroup(5, 0x12345678 + k);
    const auto before = log.Lines().size();
    const std::string line = ColdfireLine(state, Report(code, content), log.Id());
    EXPECT_EQ(log.Lines().size() - before, 1u);
    EXPECT_TRUE(log.HasLineStartingWith("TSourceItem[1].ProcessBinData: invalid averaging index"));
    // The line keeps one full-width field per channel.
    EXPECT_EQ(line.size(), 4 + 27u * static_cast<std::size_t>(channels)) << line;
    // Starting after the code and its first ';', no digit 1 to 9 is found, so every field shows
    // zero.
    EXPECT_EQ(line.find_first_of("123456789", 5), std::string::npos) << line;
    // The unwrapping state is left alone.
    EXPECT_EQ(state.Low[0], 50.0);
    EXPECT_EQ(state.High[0], 9);
  }
}

// ----- Round trip text -> record -> text -----

struct RoundTripCase {
  std::uint16_t Code;
  int Exponent;
  char Separator;
  std::vector<std::string> Numbers;
};

// The leading spaces make the field 26 characters: integer part, separator and fraction
// right-aligned.
std::string FrequencyField(std::string_view integer, std::string_view fraction, char separator) {
  return ";" + std::string(25 - fraction.size() - integer.size(), ' ') + std::string(integer) +
         separator + std::string(fraction);
}

TEST(QV_ProcessReportTest, TextLinesSurviveRecordAndBack) {
  const RoundTripCase cases[] = {
      {0x0910, 5, '.', {"4194307.2500000000", "-3.2500000000", "-0.2500000000", "0.0000000001"}},
      {0x0910, 1, ',', {"262143,99999999999", "-12,50000000000"}},
      {0x4910, 16, '.', {"-0.0000019", "123.4567890", "0.0000000"}},
      {0x4910, 3, ',', {"-1,00000000000", "42,12500000000"}},
  };
  for (const RoundTripCase& c : cases) {
    for (const std::string& number : c.Numbers) {
      SCOPED_TRACE(number);
      TQV_ConversionState state;
      state.DecimalSeparator = c.Separator;
      // Both channels get the exponent that sets their decimals. In these rows exponent 5 gives 10
      // decimals for a phase, and exponent 1 or 3 gives 11.
      state.ExpoAlt[0] = c.Exponent;
      state.ExpoAlt[1] = c.Exponent;
      const std::string line = IntToHex(c.Code, 4) + Field(number) + Field(number);
      // ProcessTxtReport reads the hex code of the text line and hands on the rest as content.
      const TQV_ReportHead head = ProcessTxtReport(state, line, -1);
      ASSERT_TRUE(head.Valid);
      TQV_ReportStruct record;
      ConvertAsciiQDMMeasurmentReport(state, head.Content, record, -1);
      ASSERT_EQ(record.GetChannelCount(), 2);
      std::string back;
      ASSERT_TRUE(AppendReportText(state, record, back));
      EXPECT_EQ(back, line);
    }
  }
  // Frequencies: the record holds the value x 1000.
  TQV_ConversionState state;
  // The same exponent 5 gives 15 decimals for a frequency, versus 10 for a phase.
  state.ExpoAlt[0] = 5;  // 15 decimals
  const std::string line = "2910" + FrequencyField("4096", "500000000000000", '.') +
                           FrequencyField("-12", "250000000000000", '.');
  TQV_ReportStruct record;
  ConvertAsciiQDMMeasurmentReport(state, ProcessTxtReport(state, line, -1).Content, record, -1);
  // 4096.5 is held as 4096500 in the record.
  EXPECT_EQ(record.GetDoubles()[0], 4096500.0);
  EXPECT_EQ(record.GetDoubles()[1], -12250.0);
  // Channel 2 gets the exponent only after the conversion. It must be set before the line is made
  // again, so that it prints with the same 15 decimals.
  state.ExpoAlt[1] = 5;
  std::string back;
  AppendReportText(state, record, back);
  EXPECT_EQ(back, line);
}

TEST(QV_ProcessReportTest, NegativePhaseTextKeepsItsSignInLow) {
  TQV_ConversionState state;
  state.DecimalSeparator = ',';
  TQV_ReportStruct record;
  ConvertAsciiQDMMeasurmentReport(
      state, ProcessTxtReport(state, "0910;   -3,25;  -0,25; 17,5", -1).Content, record, -1);
  const TQV_ReportPhases phases = record.GetPhases();
  ASSERT_EQ(record.GetChannelCount(), 3);
  // -3.25 splits into High -3 and Low -0.25, with both parts negative.
  EXPECT_EQ(phases[0].High, -3);
  EXPECT_EQ(phases[0].Low, -0.25);
  // -0.25 has High 0, so its sign survives only in Low.
  EXPECT_EQ(phases[1].High, 0);
  EXPECT_EQ(phases[1].Low, -0.25);
  EXPECT_EQ(phases[2].ToDouble(), 17.5);
}

TEST(QV_ProcessReportTest, BinaryPhaseLineGoesThroughRecordUnchanged) {
  TQV_ConversionState state;
  // The three groups have different exponents, so each channel round-trips at its own number of
  // decimals.
  const std::string report =
      Report(0x0910, ColdfireGroup(5, 0x0123456789ABC) + ColdfireGroup(12, 0x9876543210FED) +
                         ColdfireGroup(1, 0x00000000FFFFF));
  const std::string line = ColdfireLine(state, report);
  TQV_ReportStruct record;
  ConvertAsciiQDMMeasurmentReport(state, ProcessTxtReport(state, line, -1).Content, record, -1);
  std::string back;
  AppendReportText(state, record, back);
  EXPECT_EQ(back, line);
}

// ----- Messages, timestamps, GTV and calibration through the device -----

TEST(QV_ProcessReportTest, MessagesUseTheCatalogueLines) {
  TQV_ConversionState state;
  const auto line = [&state](std::string_view report) { return ColdfireLine(state, report); };
  // 0x3039 = 12345 is a big-endian timestamp.
  EXPECT_EQ(line(Bytes({0x70, 0x15, 0, 0, 0x30, 0x39})), "7015; 12345");
  EXPECT_EQ(line(Bytes({0x70, 0x16, 0, 0, 0, 20})), "7015; 2");
  // 0x7016 with 20 prints under 7015, while 21 prints as an empty 7000 line.
  EXPECT_EQ(line(Bytes({0x70, 0x16, 0, 0, 0, 21})), "7000;");
  EXPECT_EQ(line(Bytes({0x70, 0x20, 0x0A, 0x10})), "7020; $0A10");
  // A 0x7021 report with three content bytes gives no text.
  EXPECT_EQ(line(Bytes({0x70, 0x21, 1, 2, 3})), "");
  // Mode 6 (raw data) has no conversion, so the line reports an unsupported mode under 7FF0.
  EXPECT_EQ(line(Report(0x6910, ColdfireGroup(1, 1))), "7FF0; unsupported mode");
}

TEST(QV_ProcessReportTest, MessageRecordsGiveTheirLines) {
  TQV_ConversionState state;
  struct Case {
    std::uint16_t Code;
    std::string Content;
    const char* Line;
  };
  // Each code has its own layout: "; " for numbers, ": " for some texts, and nothing at all
  // between 7001 and its text.
  const Case cases[] = {
      {0x7020, Bytes({0x0A, 0x10}), "7020; $0A10"},
      {0x7019, "QDM1", "7019: QDM1"},
      {0x7015, Bytes({0, 0, 0x30, 0x39}), "7015; 12345"},
      {0x7016, Bytes({0, 0, 0x30, 0x3A}), "7016; 12346"},
      {0x7001, "VERSION ESP / SW: 1.0", "7001VERSION ESP / SW: 1.0"},
      {0x7F90, "Sync Error with GTV data", "7F90: Sync Error with GTV data"},
      {0x7902, "WBR 1 2 3", "7902; WBR 1 2 3"},
      {0x7A77, "private", "7A77: private"},
  };
  for (const Case& c : cases) {
    TQV_ReportStruct record;
    record.SetMessage(c.Code, c.Content);
    std::string line;
    ASSERT_TRUE(AppendReportText(state, record, line));
    EXPECT_EQ(line, c.Line);
  }
  TQV_ReportStruct none;
  std::string line;
  // A record of type none gives no line and returns false.
  EXPECT_FALSE(AppendReportText(state, none, line));
}

TEST(QV_ProcessReportTest, TextMessagesBecomeRecords) {
  TQV_ConversionState state;
  TQV_ReportStruct record;
  ConvertAsciiMessageReport(state, ProcessTxtReport(state, "7015; 12345", -1).Content, record, -1);
  EXPECT_EQ(record.GetTimeStamp(), 12345);
  ConvertAsciiMessageReport(
      state, ProcessTxtReport(state, "7901;      1.500;     -2.000;", -1).Content, record, -1);
  ASSERT_EQ(record.GetChannelCount(), 2);
  EXPECT_EQ(record.GetDoubles()[1], -2.0);
  ConvertAsciiMessageReport(state, ProcessTxtReport(state, "7040; hello", -1).Content, record, -1);
  EXPECT_EQ(record.GetContent(), "hello");
  // A GTV measurement text leaves the record of type none.
  ConvertAsciiGTVMeasurmentReport(state, "500.80;", record);
  EXPECT_EQ(record.GetReportType(), rt_None);
}

TEST(QV_ProcessReportTest, GTVTellsTheDeviceThatDataFlows) {
  test::FakeDevice device;
  TQV_ConversionState state;
  const std::string report = Bytes({0x79, 0x00, 0x10, 0x00, 0x00, 0x05, 0x00, 0x00});
  const TQV_ReportHead head = CheckHeader(state, report, false, -1);
  std::string line;
  // The text path tells the device that data flows: ReceivedSec becomes 1 and FGTVReceived is set.
  ASSERT_TRUE(ProcessBinData(state, head.Content, line, -1, &device));
  EXPECT_EQ(line, "7900;       500.80;");
  EXPECT_EQ(device.ReceivedSec(), 1u);
  EXPECT_TRUE(state.FGTVReceived);

  // The record path must not touch ReceivedSec. A preset 77 shows this if it stays 77.
  device.SetReceivedSec(77);
  TQV_ReportStruct record;
  ConvertBinReport(state, head.Content, record, -1, &device);
  EXPECT_EQ(device.ReceivedSec(), 77u);
  std::string back;
  // Its record still gives the same line back.
  AppendReportText(state, record, back);
  EXPECT_EQ(back, line);
}

// Saved report files, the TCP data stream and the message window are line-based: a report line
// never breaks, whatever the device put into its text.
TEST(QV_ProcessReportTest, ReportLinesNeverContainLineBreaks) {
  test::FakeDevice device;
  // The device is a CDC device with an ESP peer, and the USB entry is the one marked "(me)".
  device.SetDeviceType(QV_CDC);
  device.SetPeer(ptESP);
  TQV_ConversionState state;
  // Four users: USB (this connection), an address, CAN, serial; ESP tables are little-endian.
  const std::string table = Bytes({2, 0, 0, 0, 20, 1, 168, 192, 3, 0, 0, 0, 4, 0, 0, 0});
  std::string line;
  const std::string users = Report(0x7030, table);
  ASSERT_TRUE(
      ProcessESPBinData(state, CheckHeader(state, users, true, -1).Content, line, -1, &device));
  // The address is printed byte by byte in the order the table holds it: 20.1.168.192.
  EXPECT_EQ(line, "7030; Connected users:  1: usb (me)  2: 20.1.168.192  3: can  4: serial");

  // CR LF, and lone LF or CR, in a message's text must all disappear from the line.
  for (const std::string& text : {std::string("first\r\nsecond"), std::string("a\nb\rc")}) {
    line.clear();
    const std::string message = Report(0x7A77, text);
    ASSERT_TRUE(
        ProcessBinData(state, CheckHeader(state, message, false, -1).Content, line, -1, &device));
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
}

TEST(QV_ProcessReportTest, FlashReadOutGoesThroughTheDevice) {
  test::FakeDevice device;
  TQV_ConversionState state;
  const std::string report = Bytes({0x79, 0x02});
  const TQV_ReportHead head = CheckHeader(state, report, false, -1);
  std::string line;
  ASSERT_TRUE(ProcessBinData(state, head.Content, line, -1, &device));
  // The line is what the device's Check7902Report gives for empty content.
  EXPECT_EQ(line, device.Check7902Report(""));
  TQV_ReportStruct record;
  ConvertBinReport(state, head.Content, record, -1, &device);
  std::string back;
  AppendReportText(state, record, back);
  // The record path is checked only on the code and its separator, "7902;".
  EXPECT_EQ(back.substr(0, 5), line.substr(0, 5));
}

TEST(QV_ProcessReportTest, CalibrationRecordHas24ValuesAndItsLineTheGivenOnes) {
  TQV_ConversionState state;
  state.DecimalSeparator = ',';
  const std::string report = Bytes({0x79, 0x01, 0, 0, 0x04, 0xD2, 0xFF, 0xFF, 0xFF, 0xFF});
  // 0x000004D2 = 1234 is printed as 1,234 in thousandths, with the ',' separator.
  EXPECT_EQ(ColdfireLine(state, report), "7901;         1,234;         0,000;");
  TQV_ReportStruct record;
  ConvertBinReport(state, CheckHeader(state, report, false, -1).Content, record, -1, nullptr);
  // The record always has 24 values, however many the report carries.
  EXPECT_EQ(record.GetChannelCount(), 24);
  EXPECT_EQ(record.GetDoubles()[0], 1.234);
}

// ----- Header check and packed blocks -----

TEST(QV_ProcessReportTest, LostDataIsFlaggedAndLogged) {
  test::CapturingLogger log;
  TQV_ConversionState state;
  const TQV_ReportHead head =
      CheckHeader(state, Report(0x8910, ColdfireGroup(5, 1)), false, log.Id());
  EXPECT_TRUE(head.LostData);
  // FHeader keeps the lost bit, and FDataHeader is the same header without it.
  EXPECT_EQ(state.FHeader, 0x8910u);
  EXPECT_EQ(state.FDataHeader, 0x0910u);
  EXPECT_TRUE(log.HasLine(".CheckHeader: Device reports lost data -> reset data/timestamp checks"));

  // The text code A910 is 0x2910 with the lost bit, and it is flagged the same way.
  const TQV_ReportHead text = ProcessTxtReport(state, "A910;   1.5", log.Id());
  EXPECT_TRUE(text.LostData);
  EXPECT_TRUE(
      log.HasLine(".ProcessTxtReport: Device reports lost data -> reset data/timestamp checks"));
}

TEST(QV_ProcessReportTest, TooShortReportsAreRefused) {
  TQV_ConversionState state;
  // The checks refuse, in order: no bytes; a partial header; a packed-block marker with nothing
  // behind it; a text code with a non-hex digit; and a text line shorter than a code.
  EXPECT_FALSE(CheckHeader(state, "", false, -1).Valid);
  EXPECT_FALSE(CheckHeader(state, Bytes({0x09}), false, -1).Valid);
  EXPECT_FALSE(CheckHeader(state, Bytes({0xF2, 0x09, 0x10}), false, -1).Valid);
  EXPECT_FALSE(ProcessTxtReport(state, "7G15; 1", -1).Valid);
  EXPECT_FALSE(ProcessTxtReport(state, "70", -1).Valid);
}

TEST(QV_ProcessReportTest, PackedBlockIsHandedOutInBinaryPieces) {
  TQV_ConversionState state;
  // 0xF2 marks a packed block. The header 0x8910 is followed by three value groups, one per piece.
  std::string block = Bytes({0xF2, 0x89, 0x10});
  for (int i = 0; i < 3; ++i) block += ColdfireGroup(5, 1000 + i);
  std::string out;
  ASSERT_TRUE(ProcessBinReportBinOutput(state, block, false, out, -1));
  // The first piece keeps the lost bit of the block's header.
  EXPECT_EQ(out, Report(0x8910, ColdfireGroup(5, 1000)));
  EXPECT_TRUE(state.FdasSindGepackteDaten);
  ASSERT_TRUE(ProcessPackedReportBinOutput(state, out));
  // Later pieces carry the header without the lost bit.
  EXPECT_EQ(out, Report(0x0910, ColdfireGroup(5, 1001)));
  ASSERT_TRUE(ProcessPackedReportBinOutput(state, out));
  EXPECT_EQ(out, Report(0x0910, ColdfireGroup(5, 1002)));
  // After the last piece there is nothing left, and the call returns false.
  EXPECT_FALSE(ProcessPackedReportBinOutput(state, out));
  // A plain report ends what is left of a block.
  ASSERT_TRUE(ProcessBinReportBinOutput(state, block, false, out, -1));
  // A plain report after a block start drops the rest of that block, so no piece follows.
  ASSERT_TRUE(ProcessBinReportBinOutput(state, Report(0x0910, ""), false, out, -1));
  EXPECT_FALSE(ProcessPackedReportBinOutput(state, out));
}

// ----- ESP values -----

TEST(QV_ProcessReportTest, NegativeEspPhaseIsLoggedAndZeroOnBothPaths) {
  test::CapturingLogger log;
  TQV_ConversionState state;
  state.High[0] = 11;
  state.PhaseDoubleOld[0] = 20.0;
  const std::string report = Report(0x0610, EspValue(-7.5));
  std::string line;
  // The negative phase is printed as a zero field and logged with its value.
  ProcessESPBinData(state, CheckHeader(state, report, true, -1).Content, line, log.Id(), nullptr);
  EXPECT_EQ(line, "0610;" + std::string(13, ' ') + "0.00000000000");
  EXPECT_TRUE(log.HasLine("ReadESPPhase[1] Double < 0 =-7.5"));

  TQV_ReportStruct record;
  record.SetDoubles(0x0610, std::string_view(report).substr(2));
  ProcessESPreport(state, record, log.Id());
  EXPECT_TRUE(log.HasLine("ProcessESPreport Phase[1] Double < 0 =-7.5"));
  // The record path clears the phase and leaves High and PhaseDoubleOld as they were.
  EXPECT_TRUE(record.GetPhases()[0].IsCleared());
  EXPECT_EQ(state.High[0], 11);
  EXPECT_EQ(state.PhaseDoubleOld[0], 20.0);
}

TEST(QV_ProcessReportTest, EspPhaseDifferenceRecordKeepsTheDevicesDoubles) {
  TQV_ConversionState state;
  TQV_ReportStruct record;
  record.SetDoubles(0x4610, EspValue(-0.125) + EspValue(3.5));
  const TQV_ReportStruct before = record;
  ProcessESPreport(state, record, -1);
  // Phase-difference doubles pass through unchanged, down to the raw buffer.
  EXPECT_EQ(record.Intern().Buffer()[0], before.Intern().Buffer()[0]);
  EXPECT_EQ(record.GetDoubles(), before.GetDoubles());
  record.SetDoubles(0x2610, EspValue(5.0e9));
  ProcessESPreport(state, record, -1);
  // An ESP frequency of 5.0e9 comes out of the record as 5.0e6.
  EXPECT_EQ(record.GetDoubles()[0], 5.0e6);
}

// ----- Hot path -----

TEST(QV_ProcessReportTest, LinesAllocateNothingAndAnOffLogBuildsNoText) {
  // A new logger starts inactive, so nothing may be built for it.
  const int quietLog = LoggerNew();
  ASSERT_FALSE(LoggerActive(quietLog));
  std::string phases;
  std::string esp;
  std::string frequencies = Report(0x2610, "");
  // 24 channels with exponents 5 to 12 fill a whole report.
  for (int k = 0; k < 24; ++k) phases += ColdfireGroup(5 + k % 8, 0x123456789ABC + 977 * k);
  // Every fifth ESP phase is negative, so that path logs as well.
  for (int k = 0; k < 24; ++k) esp += EspValue(k % 5 == 0 ? -1.5 : 1000.25 * k);
  for (int k = 0; k < 24; ++k) frequencies += EspValue(1.0e10 + k);
  // With an averaging index outside the table and a partial value at the end: both logged.
  const std::string reports[] = {Report(0x0910, phases), Report(0x1712, phases + "xyz"),
                                 Report(0x0610, esp + "x"), frequencies};
  TQV_ConversionState state;
  std::string line;
  // The line is reserved up front, so appending to it needs no allocation.
  line.reserve(1024);
  const auto allocationsFor = [&](int logId) {
    const std::size_t before = test::ThreadAllocations();
    for (int round = 0; round < 50; ++round) {
      for (const std::string& report : reports) {
        // The first code byte tells the peer: 0x09 and 0x17 are the Coldfire reports here, and the
        // others are ESP.
        const bool espPeer = report[0] != 0x09 && report[0] != 0x17;
        const TQV_ReportHead head = CheckHeader(state, report, espPeer, logId);
        line.clear();
        espPeer ? ProcessESPBinData(state, head.Content, line, logId, nullptr)
                : ProcessBinData(state, head.Content, line, logId, nullptr);
      }
    }
    // Allocations are counted for this thread only, from before the rounds to after them.
    return test::ThreadAllocations() - before;
  };
  EXPECT_EQ(allocationsFor(quietLog), 0u);
  // The same reports with a log that keeps its lines: their texts are built.
  test::CapturingLogger log;
  // With a logger that keeps lines, the same reports must allocate for their log texts.
  EXPECT_GT(allocationsFor(log.Id()), 0u);
}

TEST(QV_ProcessReportTest, ResetPhaseDataForgetsTheUnwrapping) {
  TQV_ConversionState state;
  ColdfireLine(state, Report(0x0910, ColdfireGroup(5, 1) + ColdfireGroup(5, 2)));
  state.High[1] = 5;
  state.PhaseDoubleOld[2] = 3.0;
  state.GTVDoubles[0] = 1.5;
  // ResetPhaseData clears the data header and each channel's unwrapping, but keeps GTVDoubles.
  state.ResetPhaseData();
  EXPECT_EQ(state.FDataHeader, kQV_NoHeader);
  EXPECT_EQ(state.Low[0], 0.0);
  EXPECT_EQ(state.High[1], 0);
  EXPECT_EQ(state.ExpoAlt[0], 0);
  EXPECT_EQ(state.PhaseDoubleOld[2], 0.0);
  EXPECT_EQ(state.GTVDoubles[0], 1.5);
}

}  // namespace
}  // namespace zyn
