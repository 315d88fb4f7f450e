/*
 * Maps errno values to transport meanings, and meanings to the older platform's numbers, through
 * two tables searched in order; the first match wins. A value missing from the errno table means
 * Other. Other is missing from the number table, so LegacyErrorNumber returns the caller's error
 * for it. Example: EIO gives DeviceGone, and DeviceGone gives 1167.
 */
#include "platform/OsError.h"

#include <cerrno>

#include "base/SystemError.h"

namespace zyn {

namespace {

struct TErrnoMeaning {
  int Errno;
  TOsErrorMeaning Meaning;
};

// Several errno values share one meaning, so a meaning cannot be turned back into a single errno.
constexpr TErrnoMeaning kErrnoMeanings[] = {
    {0, TOsErrorMeaning::None},
    {EIO, TOsErrorMeaning::DeviceGone},
    {ENXIO, TOsErrorMeaning::DeviceGone},
    {EPIPE, TOsErrorMeaning::DeviceGone},
    {ESHUTDOWN, TOsErrorMeaning::DeviceGone},
    {ETIME, TOsErrorMeaning::TimedOut},
    {EWOULDBLOCK, TOsErrorMeaning::InUse},
    {EBUSY, TOsErrorMeaning::InUse},
    {EACCES, TOsErrorMeaning::AccessDenied},
    {EPERM, TOsErrorMeaning::AccessDenied},
    {ENOENT, TOsErrorMeaning::NotFound},
    {ENODEV, TOsErrorMeaning::NotFound},
    {ECANCELED, TOsErrorMeaning::Stopped},
    {EBADF, TOsErrorMeaning::InvalidHandle},
    {ECONNRESET, TOsErrorMeaning::ConnectionReset},
    {ECONNABORTED, TOsErrorMeaning::ConnectionReset},
    {ECONNREFUSED, TOsErrorMeaning::ConnectionRefused},
    {ETIMEDOUT, TOsErrorMeaning::ConnectTimedOut},
    {ENETUNREACH, TOsErrorMeaning::NetworkUnreachable},
    {EHOSTUNREACH, TOsErrorMeaning::NetworkUnreachable},
    {ENETDOWN, TOsErrorMeaning::NetworkUnreachable},
};

struct TMeaningNumber {
  TOsErrorMeaning Meaning;
  int Number;
};

// InUse and AccessDenied both give 5, so that number alone does not tell them apart.
constexpr TMeaningNumber kLegacyNumbers[] = {
    {TOsErrorMeaning::None, 0},
    {TOsErrorMeaning::DeviceGone, 1167},
    {TOsErrorMeaning::TimedOut, 1460},
    {TOsErrorMeaning::InUse, 5},
    {TOsErrorMeaning::AccessDenied, 5},
    {TOsErrorMeaning::NotFound, 2},
    {TOsErrorMeaning::Stopped, 995},
    {TOsErrorMeaning::InvalidHandle, 6},
    {TOsErrorMeaning::ConnectionReset, 10054},
    {TOsErrorMeaning::ConnectionRefused, 10061},
    {TOsErrorMeaning::ConnectTimedOut, 10060},
    {TOsErrorMeaning::NetworkUnreachable, 10065},
};

}  // namespace

TOsErrorMeaning MeaningOfErrno(int error) {
  for (const TErrnoMeaning& entry : kErrnoMeanings) {
    if (entry.Errno == error) return entry.Meaning;
  }
  return TOsErrorMeaning::Other;
}

int LegacyErrorNumber(TOsErrorMeaning meaning, int error) {
  for (const TMeaningNumber& entry : kLegacyNumbers) {
    if (entry.Meaning == meaning) return entry.Number;
  }
  return error;
}

std::string OsErrorText(int error) {
  // For example, 2 gives "(2) " followed by SystemErrorText's text for 2.
  return "(" + std::to_string(error) + ") " + SystemErrorText(error);
}

}  // namespace zyn
