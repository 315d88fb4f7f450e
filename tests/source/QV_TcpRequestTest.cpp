/*
 * Checks the request-line protocol as pure functions: parsing of request lines and subscription
 * data, mode names, measurement modes of report lines, and building request lines. Each table case
 * goes through one parser and is compared with a one-line text, so a failure names its input.
 */
#include "source/QV_TcpRequest.h"

#include <gtest/gtest.h>

#include <string>

#include "source/QV_ConnectionString.h"

namespace zyn {
namespace {

// What a parse gives, in one text: the refusal, or word, address, port and data.
std::string Describe(const TTcpRequestParse& parse) {
  // A refused parse shows only its response. A valid one shows word, address, port and the
  // remaining data in brackets, so doubled or trailing blanks in the data stay visible.
  if (!parse.Valid) return "refused: " + parse.Response;
  const TTcpRequest& r = parse.Request;
  return std::string(TcpRequestWordText(r.Word)) + " " + r.Address + " " + std::to_string(r.Port) +
         " [" + r.Data + "]";
}

// Checks run in this order. The word must be seven characters followed by a blank. Then the
// address must parse, with octets up to 255 and a port up to 65535. Only then is the word looked
// up, case-sensitively, as FOOBARX and connect show.
TEST(QV_TcpRequestTest, RequestLinesAreTakenApartOrRefusedInTheirOrder) {
  const struct {
    const char* Line;
    const char* Expected;
  } cases[] = {
      {"CONNECT 10.0.0.2:5000", "CONNECT 10.0.0.2 5000 []"},
      {"CONNECT 10.0.0.2:5000 MODE=FREQLOG UTC-Time=hh:nn:ss",
       "CONNECT 10.0.0.2 5000 [MODE=FREQLOG UTC-Time=hh:nn:ss]"},
      {"DISCONN 0.0.0.0:0", "DISCONN 0.0.0.0 0 []"},
      {"TRYBABY 255.255.255.255:65535", "TRYBABY 255.255.255.255 65535 []"},
      {"ARCHIVE 127.0.0.1:7 20240102_030405", "ARCHIVE 127.0.0.1 7 [20240102_030405]"},
      {"GETDATA 127.0.0.1:7 20240102_030405", "GETDATA 127.0.0.1 7 [20240102_030405]"},
      {"APPDATA 127.0.0.1:7 a b  c", "APPDATA 127.0.0.1 7 [a b  c]"},
      // The blank must be the eighth character.
      {"CONNEC 10.0.0.2:5000", "refused: ERR unknown request: CONNEC 10.0.0.2:5000"},
      {"CONNECTX 10.0.0.2:5000", "refused: ERR unknown request: CONNECTX 10.0.0.2:5000"},
      {"CONNECT", "refused: ERR unknown request: CONNECT"},
      {"", "refused: ERR unknown request: "},
      // Then the address, before the word is known.
      {"CONNECT 10.0.0.2", "refused: ERR bad format (IP:Port): 10.0.0.2"},
      {"CONNECT :5000", "refused: ERR bad format (IP:Port): :5000"},
      {"CONNECT 10.0.0.256:5000", "refused: ERR bad format (IP:Port): 10.0.0.256:5000"},
      {"CONNECT 10.0.0.2:65536", "refused: ERR bad format (IP:Port): 10.0.0.2:65536"},
      {"CONNECT 10.0.0.2:x MODE=A", "refused: ERR bad format (IP:Port): 10.0.0.2:x MODE=A"},
      {"FOOBARX junk", "refused: ERR bad format (IP:Port): junk"},
      {"FOOBARX 1.2.3.4:5", "refused: ERR request not supported: FOOBARX"},
      {"connect 1.2.3.4:5", "refused: ERR request not supported: connect"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Describe(ParseTcpRequest(c.Line)), c.Expected) << c.Line;
  }
}

// Empty data selects mode 7 without a stamp. A name after MODE= must match exactly in upper case.
// UTC-Time= turns the stamp on and takes its value as the format.
TEST(QV_TcpRequestTest, SubscriptionsSelectLogModesAndTimeStamps) {
  const struct {
    const char* Data;
    bool Valid;
    int Mode;
    bool Stamp;
    const char* FormatOrResponse;
  } cases[] = {
      {"", true, 7, false, ""},
      {"MODE=PHASELOG", true, 16, false, ""},
      {"MODE=FREQLOG", true, 17, false, ""},
      {"MODE=PHASEDIFFLOG", true, 18, false, ""},
      {"MODE=GTVLOG", true, 19, false, ""},
      {"MODE=GTVDIFFLOG", true, 20, false, ""},
      {"MODE=PHASEPREDECESSORLOG", true, 21, false, ""},
      {"MODE=USERLOG1", true, 22, false, ""},
      {"MODE=USERLOG2 UTC-Time=hh:nn:ss.zzz", true, 23, true, "hh:nn:ss.zzz"},
      {" UTC-Time=yyyy", true, 7, true, "yyyy"},
      {"MODE=PHASE", false, 0, false, "ERR bad format (MODE=): MODE=PHASE"},
      {"MODE=freqlog", false, 0, false, "ERR bad format (MODE=): MODE=freqlog"},
      {"FREQLOG", false, 0, false, "ERR bad format (MODE=): FREQLOG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Data);
    const TTcpSubscriptionParse parse = ParseTcpSubscription(c.Data);
    ASSERT_EQ(parse.Valid, c.Valid);
    if (!c.Valid) {
      EXPECT_EQ(parse.Response, c.FormatOrResponse);
      continue;
    }
    EXPECT_EQ(parse.Subscription.Mode, c.Mode);
    EXPECT_EQ(parse.Subscription.WithTimeStamp, c.Stamp);
    EXPECT_EQ(parse.Subscription.FormatStr, c.FormatOrResponse);
  }
}

TEST(QV_TcpRequestTest, ModeNamesAndMeasurementModesOfLines) {
  // Unknown numbers come back as two upper-case hex digits: 24 is 0x18, 255 is 0xFF.
  EXPECT_EQ(TcpClientModeName(7), "all Reports");
  EXPECT_EQ(TcpClientModeName(16), "PHASELOG");
  EXPECT_EQ(TcpClientModeName(23), "USERLOG2");
  EXPECT_EQ(TcpClientModeName(0), "PHASE");
  EXPECT_EQ(TcpClientModeName(2), "FREQ");
  EXPECT_EQ(TcpClientModeName(4), "PHASEDIFF");
  EXPECT_EQ(TcpClientModeName(255), "FF");
  EXPECT_EQ(TcpClientModeName(24), "18");
  const struct {
    const char* Line;
    int Mode;
  } lines[] = {{"0900; 1", 1}, {"1900; 1", 1}, {"8900; 1", 1}, {"9900; 1", 1},
               {"2900; 1", 2}, {"3900; 1", 2}, {"A900; 1", 2}, {"B900; 1", 2},
               {"4900; 1", 4}, {"5900; 1", 4}, {"C900; 1", 4}, {"D900; 1", 4},
               {"7015; 1", 0}, {"6900; 1", 0}, {"E900", 0},    {"", 0}};
  // Only the first character matters in these cases. 0, 1, 8 and 9 give 1; 2, 3, A and B give 2;
  // 4, 5, C and D give 4; 6, 7, E and the empty line give 0.
  for (const auto& l : lines) EXPECT_EQ(ReportMeasurementMode(l.Line), l.Mode) << l.Line;
}

TEST(QV_TcpRequestTest, RequestLinesAndStampsReadBackByTheServerSide) {
  // A leap-day stamp is built into an ARCHIVE line and parsed back unchanged, the extra data
  // included.
  const std::string line =
      TcpRequestLine(TTcpRequestWord::Archive, "10.1.2.3:4000",
                     ArchiveStamp(*ParseArchiveTime("20240229_235958")) + " MODE=GTVLOG");
  EXPECT_EQ(line, "ARCHIVE 10.1.2.3:4000 20240229_235958 MODE=GTVLOG");
  EXPECT_EQ(Describe(ParseTcpRequest(line)), "ARCHIVE 10.1.2.3 4000 [20240229_235958 MODE=GTVLOG]");
  // Without data, no trailing blank is added.
  EXPECT_EQ(TcpRequestLine(TTcpRequestWord::Disconn, "0.0.0.0:1"), "DISCONN 0.0.0.0:1");
  EXPECT_EQ(kTcpServerIdentification.size(), 13u);
}

}  // namespace
}  // namespace zyn
