/*
 * Checks the mail-building helpers: address validation, recipient parsing, CheckMail's field
 * checks and the exact bytes RenderMailData produces for header and body. Cases compare exact
 * error strings or rendered text, so a changed message or header layout must be changed here too;
 * Stamp() keeps Date and Message-ID reproducible.
 */
#include "alarms/MailMessage.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/DateTime.h"

namespace zyn {
namespace {

struct AddressCase {
  const char* Text;
  bool Valid;
};

// A valid address has one '@' with text on both sides, and a domain without a dot passes. A space,
// quote, angle bracket, comma, semicolon, CR LF or byte above 0x7F rejects it.
TEST(MailMessageTest, AnAddressIsLocalAtDomainInPrintableAsciiWithoutSeparators) {
  const AddressCase cases[] = {
      {"ops@lab.example", true},
      {"a.b+c@x", true},
      {"", false},
      {"ops", false},
      {"@lab.example", false},
      {"ops@", false},
      {"o@p@lab", false},
      {"ops @lab", false},
      {"\"ops\"@lab", false},
      {"<ops@lab>", false},
      {"ops,x@lab", false},
      {"ops;x@lab", false},
      {"ops@lab\r\nBcc: x", false},
      {"\xC3\xA4@lab.example", false},
  };
  for (const AddressCase& c : cases) EXPECT_EQ(IsValidEmailAddress(c.Text), c.Valid) << c.Text;
}

TEST(MailMessageTest, RecipientListsSplitAtCommasAndSemicolons) {
  // Spaces are trimmed and empty items between doubled separators are skipped, leaving two
  // addresses and no error.
  const TRecipientList two = ParseRecipients(" a@x.org; b@y.org ,, ");
  EXPECT_EQ(two.Error, "");
  EXPECT_EQ(two.Addresses, (std::vector<std::string>{"a@x.org", "b@y.org"}));

  struct ErrorCase {
    const char* Text;
    const char* Error;
  };
  // Any error empties Addresses, and separators alone count as missing. A control character is
  // reported as such even where the text would also be an invalid address, and a trailing tab is
  // not trimmed.
  const ErrorCase errors[] = {
      {"", "Email Address missing"},
      {" ; , ", "Email Address missing"},
      {"a@x.org, nobody", "Invalid email address: nobody"},
      {"a@x.org\r\nRCPT TO:<b@y.org>", "Invalid character in Email Address"},
      {"a@x.org\t", "Invalid character in Email Address"},
  };
  for (const ErrorCase& c : errors) {
    const TRecipientList list = ParseRecipients(c.Text);
    EXPECT_EQ(list.Error, c.Error) << c.Text;
    EXPECT_TRUE(list.Addresses.empty()) << c.Text;
  }
}

// CheckMail returns an empty string when all fields pass and otherwise one error; each variant
// copies the good mail and breaks one field.
TEST(MailMessageTest, EveryHeaderFieldIsCheckedBeforeAMailIsQueued) {
  const TMailMessage good{"zyn@lab.example", "ops@lab.example", "Clock warning", {"text"}};
  EXPECT_EQ(CheckMail(good), "");
  TMailMessage mail = good;
  // A CR LF in the subject would begin a new header line, so it is refused.
  mail.Subject = "Clock\r\nBcc: victim@x.org";
  EXPECT_EQ(CheckMail(mail), "Invalid character in Email Subject");
  mail = good;
  mail.From = "zyn@lab.example\n";
  EXPECT_EQ(CheckMail(mail), "Invalid character in Email Sender");
  mail = good;
  mail.From = "zyn";
  EXPECT_EQ(CheckMail(mail), "Invalid email address: zyn");
  mail = good;
  mail.Recipients = "";
  EXPECT_EQ(CheckMail(mail), "Email Address missing");
  // Each control character becomes one space rather than being dropped: CR LF gives two spaces and
  // the tab one, so the length is kept.
  EXPECT_EQ(WithoutControlCharacters("7FF9; PLL\r\nunlocked\t!"), "7FF9; PLL  unlocked !");
}

TMailStamp Stamp() {
  TMailStamp stamp;
  stamp.LocalTime = EncodeDateTime({2026, 1, 1, 12, 3, 4, 0});
  stamp.UtcOffsetMinutes = 60;
  stamp.MessageId = "20260101110304000.1.1@lab.example";
  return stamp;
}

// find locates the blank line ending the header; +2 keeps the CR LF of the last header line and
// drops the body.
std::string HeaderOf(const std::string& data) {
  return data.substr(0, data.find("\r\n\r\n") + 2);
}

TEST(MailMessageTest, TheHeaderCarriesDateMessageIdAndPlainTextUtf8) {
  const TMailMessage mail{"zyn@lab.example", "a@x.org;b@y.org", "Clock warning", {"line"}};
  const std::string data = RenderMailData(mail, {"a@x.org", "b@y.org"}, Stamp());
  // The recipients passed in are joined with ", " in To, Message-ID gets angle brackets, and an
  // offset of 60 minutes prints as +0100.
  EXPECT_EQ(HeaderOf(data),
            "Date: Thu, 01 Jan 2026 12:03:04 +0100\r\n"
            "From: zyn@lab.example\r\n"
            "To: a@x.org, b@y.org\r\n"
            "Subject: Clock warning\r\n"
            "Message-ID: <20260101110304000.1.1@lab.example>\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=UTF-8\r\n"
            "Content-Transfer-Encoding: 8bit\r\n");
  // A negative offset keeps its sign: 330 minutes is 5 h 30, printed as -0530.
  TMailStamp west = Stamp();
  west.UtcOffsetMinutes = -330;
  EXPECT_NE(RenderMailData(mail, {"a@x.org"}, west).find("12:03:04 -0530\r\n"), std::string::npos);
}

TEST(MailMessageTest, ANonAsciiSubjectGoesAsEncodedWordsThatDoNotCutCharacters) {
  const std::string subject =
      "Uhr \xC3\xBC"
      "berpr\xC3\xBC"
      "fung: Kanal 3 au\xC3\x9F"
      "erhalb " +
      std::string(60, 'x');
  const TMailMessage mail{"zyn@lab.example", "a@x.org", subject, {}};
  const std::string header = HeaderOf(RenderMailData(mail, {"a@x.org"}, Stamp()));
  // Each subject line is one base64 UTF-8 encoded word of at most 52 characters, carrying 39
  // bytes. The first line is then at most 9 + 10 + 52 + 2 = 73 characters.
  const std::regex encodedLine(R"(^(Subject:)? ?=\?UTF-8\?B\?[A-Za-z0-9+/=]{1,52}\?=$)");
  std::size_t words = 0;
  std::size_t start = header.find("Subject: ");
  const std::size_t end = header.find("\r\nMessage-ID");
  while (start < end) {
    const std::size_t lineEnd = header.find("\r\n", start);
    const std::string line = header.substr(start, lineEnd - start);
    EXPECT_TRUE(std::regex_match(line, encodedLine)) << line;
    EXPECT_LE(line.size(), 76U);
    ++words;
    start = lineEnd + 2;
  }
  // The subject is 98 bytes, more than two 39-byte words hold, so at least three words show it was
  // split.
  EXPECT_GE(words, 3U);
}

TEST(MailMessageTest, BodyLinesEndInCrLfAndAreAtMost998BytesLong) {
  const std::string longLine(2000, 'a');
  const TMailMessage mail{"zyn@lab.example",
                          "a@x.org",
                          "s",
                          {"first\nsecond\r\nthird\rfourth", ".", longLine, "nul\x01here"}};
  const std::string data = RenderMailData(mail, {"a@x.org"}, Stamp());
  const std::string body = data.substr(data.find("\r\n\r\n") + 4);
  // Bare LF, CR LF and bare CR each end a line and come out as CR LF, and a lone dot stays as it
  // is. The 2000-byte line is cut into 998 + 998 + 4, and the 0x01 byte becomes a space.
  EXPECT_EQ(body, "first\r\nsecond\r\nthird\r\nfourth\r\n.\r\n" + std::string(998, 'a') + "\r\n" +
                      std::string(998, 'a') + "\r\n" + std::string(4, 'a') + "\r\nnul here\r\n");
  // Every LF in header and body must follow a CR; the first LF is never at index 0 because the
  // data begins with Date.
  for (std::size_t i = data.find('\n'); i != std::string::npos; i = data.find('\n', i + 1)) {
    ASSERT_EQ(data[i - 1], '\r') << "bare line feed at " << i;
  }
}

}  // namespace
}  // namespace zyn
