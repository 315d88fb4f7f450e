/*
 * Loads a CAN library through PcanLibraryBackend::Load and drives one channel: its status before
 * set-up, initializing it, reading back a written frame, finding the queue empty, the error text
 * and the channel condition. Loading an incomplete library or an absent file fails with the same
 * message.
 */
#include "platform/PcanLibraryBackend.h"

#include <gtest/gtest.h>

#include <string>

namespace zyn {
namespace {

TEST(PcanLibraryBackendTest, CompleteLibraryIsUsedAndAnIncompleteOneIsMissing) {
  std::string error;
  auto backend = PcanLibraryBackend::Load(ZYN_FAKE_PCAN_COMPLETE, error);
  ASSERT_TRUE(backend) << error;
  EXPECT_EQ(backend->GetStatus(kCanUsbChannel), kCanNotInitialized);
  EXPECT_EQ(backend->Initialize(kCanUsbChannel, kCanBaud125k), kCanOk);
  TCanMessage sent;
  sent.Id = 0x03203FC1;
  sent.Length = 3;
  sent.Data = {1, 2, 3};
  EXPECT_EQ(backend->Write(kCanUsbChannel, sent), kCanOk);
  TCanMessage got;
  // What is written comes back on this channel, so the first read returns the sent frame and the
  // second finds the queue empty.
  ASSERT_EQ(backend->Read(kCanUsbChannel, got), kCanOk);
  EXPECT_EQ(got.Id, sent.Id);
  EXPECT_EQ(got.Length, 3);
  EXPECT_EQ(got.Data[2], 3);
  EXPECT_EQ(backend->Read(kCanUsbChannel, got), kCanQueueEmpty);
  EXPECT_EQ(backend->GetErrorText(kCanQueueEmpty), "fake: queue empty");
  std::uint32_t condition = 0;
  EXPECT_EQ(backend->GetValue(kCanUsbChannel, kCanChannelCondition, condition), kCanOk);
  EXPECT_EQ(condition, kCanChannelAvailable);

  for (const char* path : {ZYN_FAKE_PCAN_INCOMPLETE, "/no/such/libpcanbasic.so"}) {
    error.clear();
    EXPECT_FALSE(PcanLibraryBackend::Load(path, error));
    EXPECT_EQ(error, "Library libpcanbasic.so missing");
  }
}

}  // namespace
}  // namespace zyn
