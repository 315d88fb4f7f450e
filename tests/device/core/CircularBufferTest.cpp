/*
 * Checks TCircularBuffer one rule at a time and then against a deque model driven by random
 * operations. The rules covered are the exact capacity limit, peeks that wrap past the ring end,
 * which failures reset the event, and the cleared flag. That flag blocks every peek and read until
 * BufferCleared has reported it once. The insertion of reports behind the last frame terminator
 * (bytes 0xBD or 0xBF, as the model treats them) is also covered, along with reports held pending
 * until a later chunk brings a terminator, the diagnostic log lines, and the received time taken
 * from an injected FakeClock.
 */
#include "device/core/CircularBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/LogUnit.h"
#include "support/FakeClock.h"
#include "support/TempFolder.h"

namespace zyn {
namespace {

using namespace std::string_literals;

constexpr std::uint32_t kSize = TCircularBuffer::kSize;

using Bytes = std::vector<std::uint8_t>;

class CircularBufferTest : public ::testing::Test {
 protected:
  // Peeks everything without consuming. A refused peek, for example while the cleared flag is set,
  // returns an empty string, and the expectation then fails.
  std::string Stored() {
    std::string bytes = Buffer.PeekAnsiString(Buffer.Amount());
    EXPECT_EQ(bytes.size(), Buffer.Amount()) << "peek refused";
    return bytes;
  }

  test::FakeClock Clock;
  // A manual-reset event stays set until reset, so IsSet shows whether an operation signalled it
  // or reset it.
  std::shared_ptr<TQV_Event> Event = std::make_shared<TQV_Event>(TQV_Event::ResetMode::Manual);
  TCircularBuffer Buffer{-1, Event, Clock};
};

TEST_F(CircularBufferTest, ExactlyFullIsAllowedAndOneMoreByteChangesNothing) {
  const std::string full(kSize, 'x');
  EXPECT_TRUE(Buffer.WriteAnsiString(full));
  EXPECT_EQ(Buffer.Amount(), kSize);
  EXPECT_EQ(Buffer.AvailableSpace(), 0u);

  // The event is reset first, so IsSet afterwards proves that none of the three refused writes
  // signalled it.
  Event->Reset();
  EXPECT_FALSE(Buffer.WriteAnsiString("y"));
  EXPECT_FALSE(Buffer.Write(Bytes{1}));
  // The offset is 1-based, as the model test's substr(offset - 1, len) shows. This is therefore
  // the whole "y", refused only for lack of space.
  EXPECT_FALSE(Buffer.WriteAnsiString("y", 1, 1));
  EXPECT_FALSE(Event->IsSet());
  EXPECT_EQ(Buffer.Amount(), kSize);
  EXPECT_EQ(Stored(), full);

  std::uint32_t amount = 0;
  std::uint32_t high = 0;
  Buffer.GetAmounts(amount, high);
  EXPECT_EQ(amount, kSize);
  EXPECT_EQ(high, kSize);
}

TEST_F(CircularBufferTest, PeekAcrossTheRingEndKeepsTheOrder) {
  // Writing kSize - 3 bytes and consuming them leaves the read position 3 bytes before the ring
  // end. The six bytes below then split into 3 at the end and 3 at the start.
  ASSERT_TRUE(Buffer.WriteAnsiString(std::string(kSize - 3, 'a')));
  ASSERT_TRUE(Buffer.ConfirmPeekedData(kSize - 3));
  ASSERT_TRUE(Buffer.WriteAnsiString("012345"));

  std::uint8_t first = 0;
  ASSERT_TRUE(Buffer.PeekChar(first));
  EXPECT_EQ(first, '0');
  Bytes peeked;
  ASSERT_TRUE(Buffer.PeekData(6, peeked));
  EXPECT_EQ(peeked, (Bytes{'0', '1', '2', '3', '4', '5'}));
  std::array<std::uint8_t, 5> into{};
  ASSERT_TRUE(Buffer.PeekData(into));
  EXPECT_EQ(std::string(into.begin(), into.end()), "01234");
  EXPECT_EQ(Buffer.ReadAnsiString(4), "0123");
  EXPECT_EQ(Buffer.ReadAnsiString(2), "45");
  EXPECT_EQ(Buffer.Amount(), 0u);
}

TEST_F(CircularBufferTest, ShortPeeksDeliverNothingAndResetTheEvent) {
  ASSERT_TRUE(Buffer.WriteAnsiString("ab"));
  EXPECT_TRUE(Event->IsSet());

  // A length of zero yields an empty string without counting as a refusal, so the event stays set.
  EXPECT_EQ(Buffer.PeekAnsiString(0), "");
  EXPECT_TRUE(Event->IsSet()) << "a peek of nothing is no failure";

  Bytes data{9};
  // Only 2 of the 3 bytes are stored. The peek is refused, it empties the output vector, and it
  // resets the event.
  EXPECT_FALSE(Buffer.PeekData(3, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(Event->IsSet());

  // With resetting switched off, a refused read leaves the event set, as the check below shows.
  Buffer.SetDoResetEvent(false);
  ASSERT_TRUE(Buffer.WriteAnsiString("c"));
  EXPECT_EQ(Buffer.ReadAnsiString(4), "");
  EXPECT_TRUE(Event->IsSet());
  EXPECT_EQ(Buffer.Amount(), 3u) << "a refused read consumes nothing";
}

TEST_F(CircularBufferTest, ConfirmBeyondTheStoredAmountChangesNothing) {
  ASSERT_TRUE(Buffer.WriteAnsiString("abcd"));
  EXPECT_FALSE(Buffer.ConfirmPeekedData(5));
  EXPECT_EQ(Stored(), "abcd");
  EXPECT_TRUE(Buffer.ConfirmPeekedData(1));
  // A partial confirm keeps the high mark at 4. Only emptying the buffer resets it.
  EXPECT_EQ(Buffer.HighAmount(), 4u);
  EXPECT_TRUE(Buffer.ConfirmPeekedData(3));
  EXPECT_EQ(Buffer.HighAmount(), 0u) << "an empty buffer starts a new high mark";
}

TEST_F(CircularBufferTest, ClearedBufferDeliversNothingUntilTheFlagWasRead) {
  ASSERT_TRUE(Buffer.WriteAnsiString("old"));
  // Clearing a non-empty buffer drops the bytes, resets the high mark and the event, and sets the
  // cleared flag.
  Buffer.Clear();
  EXPECT_EQ(Buffer.Amount(), 0u);
  EXPECT_EQ(Buffer.HighAmount(), 0u);
  EXPECT_FALSE(Event->IsSet());

  ASSERT_TRUE(Buffer.WriteAnsiString("new"));
  std::uint8_t byte = 0;
  // While the flag is set, the new data is held back from every peek and read.
  EXPECT_FALSE(Buffer.PeekChar(byte));
  EXPECT_EQ(Buffer.ReadAnsiString(3), "");
  // BufferCleared reports the flag once and resets it. Only then is the data delivered.
  EXPECT_TRUE(Buffer.BufferCleared());
  EXPECT_FALSE(Buffer.BufferCleared());
  EXPECT_EQ(Buffer.ReadAnsiString(3), "new");

  Buffer.Clear();
  EXPECT_FALSE(Buffer.BufferCleared()) << "clearing an empty buffer loses nothing";
}

TEST_F(CircularBufferTest, IgnoredDataBlocksTheReaderButKeepsTheBytes) {
  ASSERT_TRUE(Buffer.WriteAnsiString("kept"));
  // This sets the same flag without discarding any bytes.
  Buffer.SetReceivedDataIgnored();
  EXPECT_EQ(Buffer.PeekAnsiString(4), "");
  EXPECT_TRUE(Buffer.BufferCleared());
  EXPECT_EQ(Buffer.ReadAnsiString(4), "kept");
}

TEST_F(CircularBufferTest, WriteTakesTheTimeOfTheInjectedClock) {
  Clock.AdvanceMs(1234);
  ASSERT_TRUE(Buffer.WriteAnsiString("a"));
  EXPECT_EQ(Buffer.ReceivedTime(), Clock.LocalNow());
  Clock.AdvanceMs(10);
  // Offset 3 is past the end of "bc", so the write is refused and the received time stays at the
  // earlier write.
  EXPECT_FALSE(Buffer.WriteAnsiString("bc", 3, 1));
  EXPECT_NE(Buffer.ReceivedTime(), Clock.LocalNow()) << "a refused write is no reception";
}

TEST_F(CircularBufferTest, WriteWithOffsetTakesOnlyARangeInsideTheString) {
  constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
  const struct {
    std::size_t offset;
    std::size_t len;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {1, 5, "abcde"}, {2, 2, "bc"},    {5, 1, "e"},     {0, 1, nullptr},
      {1, 0, nullptr}, {6, 1, nullptr}, {4, 3, nullptr}, {2, kHuge, nullptr},
  };
  for (const auto& c : cases) {
    // A buffer without an event works as well.
    TCircularBuffer buffer(-1, nullptr, Clock);
    const bool written = buffer.WriteAnsiString("abcde", c.offset, c.len);
    EXPECT_EQ(written, c.expected != nullptr) << c.offset << "/" << c.len;
    EXPECT_EQ(buffer.ReadAnsiString(buffer.Amount()), c.expected ? c.expected : "");
  }
}

// Insertion of a device's own report at the last frame boundary.
TEST_F(CircularBufferTest, InsertionLandsAtTheLastFrameBoundary) {
  const struct {
    const char* name;
    std::string stored;
    bool noEOL;
    std::string inserted;
    std::string nextChunk;
    std::string expected;
  } cases[] = {
      {"behind the terminator, before the incomplete frame", "\x01\xBF\x00\x05\x41"s, false,
       "\x77\x78", "", "\x01\xBF\x77\x78\x00\x05\x41"s},
      {"last of several terminators", "\xBD\x01\xBF\x02"s, false, "\x77", "",
       "\xBD\x01\xBF\x77\x02"},
      {"terminator as last byte", "\x01\xBD", false, "\x77", "", "\x01\xBD\x77"},
      {"empty buffer", "", false, "\x77", "", "\x77"},
      {"stream without terminators", "\x01\xBF\x02", true, "\x77", "", "\x01\xBF\x02\x77"},
      {"pending until the next terminator", "\x41", false, "\x99", "\x42\xBF\x00"s,
       "\x41\x42\xBF\x99\x00"s},
      {"pending after a chunk without terminator", "\x41", false, "\x99", "\x42\x43",
       "\x41\x42\x43"},
      {"pending behind the first terminator of the chunk", "\x41", false, "\x99",
       "\xBD\x01\xBF\x02", "\x41\xBD\x99\x01\xBF\x02"},
  };
  // Once from the start of the ring and once with the frame running across its end.
  for (const std::uint32_t start : {0u, kSize - 3}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " from " + std::to_string(start));
      TCircularBuffer buffer(-1, nullptr, Clock);
      // The filler bytes are consumed at once, so they count as no frame. They only move the start
      // of the stored data to ring offset start.
      ASSERT_TRUE(buffer.WriteAnsiString(std::string(start, '\xBF')));
      ASSERT_TRUE(buffer.ConfirmPeekedData(start));
      if (c.noEOL) buffer.SetNoEOL();
      ASSERT_TRUE(buffer.WriteAnsiString(c.stored));
      EXPECT_TRUE(buffer.InsertAnsiString(c.inserted));
      // An empty nextChunk must be accepted as a successful write of nothing.
      ASSERT_TRUE(buffer.WriteAnsiString(c.nextChunk));
      EXPECT_EQ(buffer.ReadAnsiString(buffer.Amount()), c.expected);
    }
  }
}

TEST_F(CircularBufferTest, PendingReportsKeepTheirOrderAndSurviveAClear) {
  ASSERT_TRUE(Buffer.WriteAnsiString("\x41"));
  // Insert "\x91" finds no terminator in "\x41", so the report waits as pending. A second report
  // joins the first in the same order.
  ASSERT_TRUE(Buffer.InsertAnsiString("\x91"));
  ASSERT_TRUE(Buffer.InsertAnsiString("\x92"));
  ASSERT_TRUE(Buffer.WriteAnsiString("\x42\xBF\x43"));
  EXPECT_EQ(Buffer.ReadAnsiString(Buffer.Amount()), "\x41\x42\xBF\x91\x92\x43");

  ASSERT_TRUE(Buffer.WriteAnsiString("\x45"));
  ASSERT_TRUE(Buffer.InsertAnsiString("\x93"));
  Buffer.Clear();
  // The flag must be read here, or Stored would be refused.
  ASSERT_TRUE(Buffer.BufferCleared());
  ASSERT_TRUE(Buffer.Write(Bytes{0x44}));
  EXPECT_EQ(Stored(), "\x93\x44") << "an empty buffer is a frame boundary";
}

TEST_F(CircularBufferTest, PendingReportAndChunkAreStoredTogetherOrNotAtAll) {
  ASSERT_TRUE(Buffer.WriteAnsiString("\x41"));
  ASSERT_TRUE(Buffer.InsertAnsiString("\x99\x98"));
  const std::string chunk = "\xBF" + std::string(kSize - 2, 'c');
  // The chunk is kSize - 1 bytes and fits next to "\x41", but the 2 pending bytes on top would
  // exceed kSize. So nothing is stored and the report stays pending.
  EXPECT_FALSE(Buffer.WriteAnsiString(chunk)) << "chunk fits, chunk and report do not";
  EXPECT_EQ(Stored(), "\x41");

  Buffer.Clear();
  ASSERT_TRUE(Buffer.BufferCleared());
  // In an empty buffer, pending and chunk must fit together: 2 + (kSize - 1) exceeds kSize, while
  // 2 + (kSize - 2) fits exactly.
  EXPECT_FALSE(Buffer.WriteAnsiString(std::string(kSize - 1, 'c')));
  ASSERT_TRUE(Buffer.WriteAnsiString(std::string(kSize - 2, 'c')));
  EXPECT_EQ(Stored().substr(0, 3), "\x99\x98"s + "c");
}

TEST_F(CircularBufferTest, InsertionThatDoesNotFitIsRefused) {
  ASSERT_TRUE(Buffer.WriteAnsiString(std::string(kSize - 2, '\xBF')));
  EXPECT_FALSE(Buffer.InsertAnsiString("abc"));
  EXPECT_EQ(Buffer.Amount(), kSize - 2);

  TCircularBuffer waiting(-1, nullptr, Clock);
  ASSERT_TRUE(waiting.WriteAnsiString("a"));
  // "a" has no terminator, so this whole report becomes pending.
  ASSERT_TRUE(waiting.InsertAnsiString(std::string(kSize - 4, 'p')));
  // The pending total would be kSize - 4 + 5 = kSize + 1. With 4 bytes it is exactly kSize and is
  // accepted.
  EXPECT_FALSE(waiting.InsertAnsiString("12345")) << "pending data must fit an empty ring";
  EXPECT_TRUE(waiting.InsertAnsiString("1234"));
}

TEST_F(CircularBufferTest, DiagnosticLinesGoToTheBufferLog) {
  test::TempFolder folder;
  const int logId = LoggerNew(Clock);
  LoggerSetFile(logId, folder.File("buffer.log"), false);
  {
    TCircularBuffer buffer(logId, nullptr, Clock);
    buffer.Clear();
    buffer.SetNoEOL();
    ASSERT_TRUE(buffer.WriteAnsiString("abc"));
    buffer.Clear();
    std::uint8_t byte = 0;
    Bytes data;
    buffer.PeekChar(byte);
    buffer.PeekData(1, data);
    buffer.PeekAnsiString(1);
    ASSERT_TRUE(buffer.BufferCleared());
    buffer.SetReceivedDataIgnored();
    buffer.SetReceivedDataIgnored();
  }
  LoggerSetFile(logId, "", false);

  std::vector<std::string> texts;
  std::istringstream lines(test::ReadFileBytes(folder.File("buffer.log")));
  for (std::string line; std::getline(lines, line);) {
    // Only the text from "CircularBuffer." onward is kept, so whatever the logger puts in front of
    // it does not enter the comparison.
    const auto start = line.find("CircularBuffer.");
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (start != std::string::npos) texts.push_back(line.substr(start));
  }
  const std::vector<std::string> expected = {
      "CircularBuffer.Clear: without set BufferCleared",
      "CircularBuffer.SetNoEOL",
      "CircularBuffer.Clear: set BufferCleared",
      "CircularBuffer.PeekChar nichts liefern, BufferCleared",
      "CircularBuffer.PeekData nichts liefern, BufferCleared",
      "CircularBuffer.PeekAnsiString nichts liefern, BufferCleared",
      "CircularBuffer.SetReceivedDataIgnored: set BufferCleared",
  };
  // The first Clear found nothing and so logs "without set". Of the two SetReceivedDataIgnored
  // calls, only the first, after BufferCleared had reset the flag, logs a line.
  EXPECT_EQ(texts, expected);
}

// The ring against a plain std::deque that follows the same rules without any index arithmetic.
class BufferModel {
 public:
  // While a report is pending, a chunk with a terminator is stored all or nothing. The model
  // stores the bytes up to and including the first terminator, then the report, then the rest. A
  // chunk without a terminator is appended and the report keeps waiting.
  bool Write(const std::string& chunk) {
    if (Pending.empty()) return Append(chunk);
    // An empty buffer counts as a frame boundary, so the report goes first, in front of the chunk.
    if (Data.empty()) {
      if (Pending.size() + chunk.size() > kSize) return false;
      Append(std::exchange(Pending, {}));
      return Append(chunk);
    }
    const auto terminator = chunk.find_first_of("\xBD\xBF");
    if (terminator == std::string::npos) return Append(chunk);
    if (Data.size() + Pending.size() + chunk.size() > kSize) return false;
    Append(chunk.substr(0, terminator + 1));
    Append(std::exchange(Pending, {}));
    return Append(chunk.substr(terminator + 1));
  }

  // The report must fit beside the stored data even when it only becomes pending.
  bool Insert(const std::string& report) {
    if (Data.size() + report.size() > kSize) return false;
    if (!Pending.empty()) {
      if (Pending.size() + report.size() > kSize) return false;
      Pending += report;
      return true;
    }
    if (Data.empty() || NoEOL) return Append(report);
    // The search runs from the back and finds the last terminator. last.base() then points just
    // behind it, which is where the report is inserted.
    const auto last = std::find_if(Data.rbegin(), Data.rend(), IsTerminator);
    if (last == Data.rend()) {
      // With no terminator stored, the report waits for the next write.
      Pending = report;
      return true;
    }
    Data.insert(last.base(), report.begin(), report.end());
    High = std::max(High, Data.size());
    return true;
  }

  std::string Peek(std::size_t len) const {
    // Peeks are all or nothing, and nothing at all is delivered while the cleared flag is set.
    if (len == 0 || Cleared || Data.size() < len) return {};
    return std::string(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(len));
  }

  bool Confirm(std::size_t len) {
    if (len > Data.size()) return false;
    Data.erase(Data.begin(), Data.begin() + static_cast<std::ptrdiff_t>(len));
    if (Data.empty()) High = 0;
    return true;
  }

  void Clear() {
    // The flag marks only lost data, so clearing an empty buffer does not set it. Pending reports
    // are kept.
    if (!Data.empty()) Cleared = true;
    Data.clear();
    High = 0;
  }

  static bool IsTerminator(char byte) { return byte == '\xBD' || byte == '\xBF'; }

  std::deque<char> Data;
  std::string Pending;
  std::size_t High = 0;
  bool Cleared = false;
  bool NoEOL = false;

 private:
  bool Append(const std::string& bytes) {
    if (Data.size() + bytes.size() > kSize) return false;
    Data.insert(Data.end(), bytes.begin(), bytes.end());
    High = std::max(High, Data.size());
    return true;
  }
};

TEST(CircularBufferModelTest, RandomOperationsAgreeWithADeque) {
  // A fixed seed makes a failure repeat at the same step number.
  std::mt19937 random(20240611);
  const auto uniform = [&random](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  // Mostly small sizes, now and then one that fills a good part of the ring.
  const auto size = [&] { return uniform(0, 99) < 4 ? uniform(1, 400000) : uniform(0, 300); };
  const auto bytes = [&](std::size_t len) {
    const bool framed = uniform(0, 1) == 0;
    std::string result(len, '\0');
    for (auto& byte : result) {
      byte = static_cast<char>(uniform(0, 255));
      // Half of the strings carry no terminators, so reports often stay pending across several
      // writes.
      if (!framed && BufferModel::IsTerminator(byte)) byte = 0x42;
    }
    return result;
  };

  TCircularBuffer buffer(-1, nullptr);
  BufferModel model;
  // Half of the consuming operations take a good part of what is stored.
  const auto consumeSize = [&] {
    // The upper end, one past the stored amount, includes lengths that must be refused.
    return uniform(0, 1) == 0 ? uniform(0, 300) : uniform(0, model.Data.size() + 1);
  };
  for (int step = 0; step < 6000; ++step) {
    const std::size_t op = uniform(0, 99);
    if (op < 25) {
      const std::string chunk = bytes(size());
      ASSERT_EQ(buffer.WriteAnsiString(chunk), model.Write(chunk)) << step;
    } else if (op < 35) {
      // The two extra bytes keep the text non-empty. Offset and len are drawn so that the 1-based
      // range always stays inside the text.
      const std::string text = bytes(size() + 2);
      const std::size_t offset = uniform(1, text.size());
      const std::size_t len = uniform(1, text.size() - offset + 1);
      ASSERT_EQ(buffer.WriteAnsiString(text, offset, len),
                model.Write(text.substr(offset - 1, len)))
          << step;
    } else if (op < 43) {
      const std::string report = bytes(uniform(1, 40));
      ASSERT_EQ(buffer.InsertAnsiString(report), model.Insert(report)) << step;
    } else if (op < 55) {
      const std::size_t len = size();
      ASSERT_EQ(buffer.PeekAnsiString(len), model.Peek(len)) << step;
    } else if (op < 70) {
      const std::size_t len = consumeSize();
      ASSERT_EQ(buffer.ConfirmPeekedData(len), model.Confirm(len)) << step;
    } else if (op < 88) {
      const std::size_t len = op < 85 ? consumeSize() : model.Data.size();
      const std::string expected = model.Peek(len);
      // The model consumes only when the read delivers, because a refused read consumes nothing.
      if (!expected.empty()) model.Confirm(len);
      ASSERT_EQ(buffer.ReadAnsiString(len), expected) << step;
    } else if (op < 90) {
      buffer.Clear();
      model.Clear();
    } else if (op < 91) {
      buffer.SetReceivedDataIgnored();
      // The flag is set even on an empty buffer, unlike with Clear.
      model.Cleared = true;
    } else {
      // std::exchange returns the flag and clears it, just as BufferCleared reports it once.
      ASSERT_EQ(buffer.BufferCleared(), std::exchange(model.Cleared, false)) << step;
    }
    if (step == 5000) {
      // From here on insertions are appended at the end. The last 1000 steps test that path.
      buffer.SetNoEOL();
      model.NoEOL = true;
    }
    std::uint32_t amount = 0;
    std::uint32_t high = 0;
    buffer.GetAmounts(amount, high);
    ASSERT_EQ(amount, model.Data.size()) << step;
    ASSERT_EQ(high, model.High) << step;
    // While the flag is set, a peek of everything is refused, so the full content is compared only
    // when it is not set.
    if (step % 50 == 0 && !model.Cleared) {
      ASSERT_EQ(buffer.PeekAnsiString(amount), model.Peek(amount)) << step;
    }
  }
}

}  // namespace
}  // namespace zyn
