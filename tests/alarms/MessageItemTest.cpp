/*
 * Checks how TMessageItem compares and formats itself, how source indexes become letters, and the
 * shape of the notification catalogue. Given the previous item, ItemToString blanks the leading
 * columns that repeat, so a listing reads in columns.
 */
#include "alarms/MessageItem.h"

#include <gtest/gtest.h>

#include <string>

#include "alarms/NotificationCatalogue.h"

namespace zyn {
namespace {

// Only the seconds vary, so two items can differ in time alone.
TMessageItem Item(int source, TMsgType type, int code, const char* text, int second = 7) {
  TMessageItem item;
  item.sIndex = source;
  item.MsgType = type;
  item.Code = code;
  item.Text = text;
  item.Time = EncodeDateTime({2026, 3, 4, 5, 6, second, 0});
  return item;
}

// IsSame ignores Time but compares Text; IsSameCodes ignores Text but tells source, type, code and
// SubCode apart.
TEST(MessageItemTest, SameMessagesCompareTheirTextExceptFpgaFormatErrors) {
  const TMessageItem a = Item(0, TMsgType::mtError, 31, "Data loss 5");
  EXPECT_TRUE(a.IsSame(Item(0, TMsgType::mtError, 31, "Data loss 5", 9)));
  EXPECT_FALSE(a.IsSame(Item(0, TMsgType::mtError, 31, "Data loss 6")));
  EXPECT_TRUE(a.IsSameCodes(Item(0, TMsgType::mtError, 31, "Data loss 6")));
  EXPECT_FALSE(a.IsSameCodes(Item(1, TMsgType::mtError, 31, "Data loss 5")));
  EXPECT_FALSE(a.IsSameCodes(Item(0, TMsgType::mtWarning, 31, "Data loss 5")));
  TMessageItem sub = a;
  sub.SubCode = 2;
  EXPECT_FALSE(a.IsSameCodes(sub));
  // For code 32756, IsSame holds even though the texts differ.
  EXPECT_TRUE(
      Item(0, TMsgType::mtError, 32756, "x").IsSame(Item(0, TMsgType::mtError, 32756, "y")));
}

TEST(MessageItemTest, ALineBlanksWhatEqualsThePreviousLine) {
  TMessageItem first = Item(0, TMsgType::mtError, 31, "Data loss");
  first.Count = 3;
  // The prefix is date, time, type padded to six characters and source letter, each followed by a
  // space: 10 + 1 + 8 + 1 + 6 + 1 + 1 = 28 characters. The count follows the text in brackets.
  EXPECT_EQ(first.ItemToString(), "2026-03-04 05:06:07 ERR   A Data loss (3)");

  const TMessageItem same = Item(0, TMsgType::mtError, 21, "Read failed");
  // Date, time, type and source all repeat, so all 28 characters are blank.
  EXPECT_EQ(same.ItemToString(&first), std::string(28, ' ') + "Read failed");

  TMessageItem next = Item(1, TMsgType::mtInfo, 71, "Connected", 8);
  next.ViaThread = true;
  // Only the date repeats, giving 11 blanks; ViaThread inserts "via thread " before the letter.
  EXPECT_EQ(next.ItemToString(&same),
            std::string(11, ' ') + "05:06:08 INFO  via thread B Connected");

  const TMessageItem logger = Item(kLoggerSource, TMsgType::mtWarning, 92, "Logfile closed", 8);
  // kLoggerSource has no letter, so its column stays blank and the prefix keeps its width of 28.
  EXPECT_EQ(logger.ItemToString(), "2026-03-04 05:06:08 WARN    Logfile closed");
  EXPECT_EQ(logger.ItemToString(&logger), std::string(28, ' ') + "Logfile closed");
}

TEST(MessageItemTest, SourceLettersRunFromA) {
  // Indexes 0 to 25 give A to Z, higher ones their decimal number, and negative ones nothing.
  EXPECT_EQ(MessageSourceLetter(0), "A");
  EXPECT_EQ(MessageSourceLetter(25), "Z");
  EXPECT_EQ(MessageSourceLetter(26), "26");
  EXPECT_EQ(MessageSourceLetter(-2), "");
}

TEST(NotificationCatalogueTest, EachClassHasItsAllRowFirstAndItsNumberOfCodes) {
  struct ClassCase {
    TNotifyClass Class;
    int AllCode;
    std::size_t Codes;
    const char* Caption;
  };
  const ClassCase cases[] = {{TNotifyClass::ncErrorWarning, -1, 14, "Error, Warning"},
                             {TNotifyClass::ncInfo, -2, 17, "Info"},
                             {TNotifyClass::ncHW, -3, 9, "Internal Hardware Error"},
                             {TNotifyClass::ncSW, -4, 12, "Internal Software Error"}};
  for (const ClassCase& c : cases) {
    const auto table = CatalogueOf(c.Class);
    EXPECT_EQ(table.front().Code, c.AllCode);
    EXPECT_EQ(ClassCodeCount(c.Class), c.Codes);
    EXPECT_EQ(NotifyClassText(c.Class), c.Caption);
    for (const TCatalogueEntry& entry : table.subspan(1)) {
      EXPECT_GT(entry.Code, 0) << entry.Text;
      const char expectedType = entry.MsgType == TMsgType::mtError     ? 'E'
                                : entry.MsgType == TMsgType::mtWarning ? 'W'
                                                                       : 'I';
      EXPECT_EQ(entry.Text.front(), expectedType) << entry.Text;
    }
  }
  EXPECT_EQ(FindCatalogueEntry(TNotifyClass::ncErrorWarning, 41)->Text,
            "W - Clock Supervisor Warning");
  EXPECT_EQ(FindCatalogueEntry(TNotifyClass::ncInfo, 32760)->Text, "I - 10MHz Reference Clock Ok");
  // Lookup is per class, so code 41 in the info class gives nullptr.
  EXPECT_EQ(FindCatalogueEntry(TNotifyClass::ncInfo, 41), nullptr);
  EXPECT_FALSE(IsInAnyCatalogue(111)) << "the mail failure must never mail itself";
  EXPECT_EQ(ClassOfCode(524065), TNotifyClass::ncHW);
}

}  // namespace
}  // namespace zyn
