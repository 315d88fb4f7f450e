/*
 * Checks three things. MeaningOfErrno sorts errno values into TOsErrorMeaning kinds,
 * LegacyErrorNumber turns a kind into the number the device rules expect, and OsErrorText puts the
 * number in front of the system text.
 */
#include "platform/OsError.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace zyn {
namespace {

TEST(OsErrorTest, ErrnoValuesMapToTheNumbersTheDeviceRulesUse) {
  const struct {
    int Errno;
    TOsErrorMeaning Meaning;
    int Number;
  } cases[] = {
      {0, TOsErrorMeaning::None, 0},
      {EIO, TOsErrorMeaning::DeviceGone, 1167},
      {ETIME, TOsErrorMeaning::TimedOut, 1460},
      {EWOULDBLOCK, TOsErrorMeaning::InUse, 5},
      {EBUSY, TOsErrorMeaning::InUse, 5},
      {EACCES, TOsErrorMeaning::AccessDenied, 5},
      {ENOENT, TOsErrorMeaning::NotFound, 2},
      {ENODEV, TOsErrorMeaning::NotFound, 2},
      {ECANCELED, TOsErrorMeaning::Stopped, 995},
      {EBADF, TOsErrorMeaning::InvalidHandle, 6},
      {ECONNRESET, TOsErrorMeaning::ConnectionReset, 10054},
      {ECONNREFUSED, TOsErrorMeaning::ConnectionRefused, 10061},
      {ETIMEDOUT, TOsErrorMeaning::ConnectTimedOut, 10060},
      {ENETUNREACH, TOsErrorMeaning::NetworkUnreachable, 10065},
      {EINVAL, TOsErrorMeaning::Other, EINVAL},
  };
  // Different errno values can share a number: EWOULDBLOCK and EBUSY are both InUse, and
  // AccessDenied also gives 5. Other passes the errno through unchanged, as EINVAL shows.
  for (const auto& c : cases) {
    EXPECT_EQ(MeaningOfErrno(c.Errno), c.Meaning) << c.Errno;
    EXPECT_EQ(LegacyErrorNumber(MeaningOfErrno(c.Errno), c.Errno), c.Number) << c.Errno;
  }
}

TEST(OsErrorTest, TextShowsTheNumberAndTheSystemText) {
  const std::string text = OsErrorText(ENOENT);
  // ENOENT is 2 here, hence the (2) prefix. The system wording can vary, so it is only checked to
  // be present.
  EXPECT_TRUE(text.starts_with("(2) ")) << text;
  EXPECT_GT(text.size(), 4u);
}

}  // namespace
}  // namespace zyn
