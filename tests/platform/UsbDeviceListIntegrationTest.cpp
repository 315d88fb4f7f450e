#include "platform/UsbDeviceList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace zyn {
namespace {

// Whatever USB devices this machine has: the enumeration runs, and every node it names is a
// character device below a USB device with ids.
TEST(UsbDeviceListIntegrationTest, ListsNodesOfUsbDevicesOnly) {
  std::string error = "old";
  const std::vector<TUsbDeviceRecord> records = NewUsbDeviceList()->Enumerate(error);
  EXPECT_EQ(error, "");
  for (const TUsbDeviceRecord& record : records) {
    SCOPED_TRACE(record.DevNode);
    struct stat status {};
    ASSERT_EQ(stat(record.DevNode.c_str(), &status), 0);
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_FALSE(record.SysPath.empty());
    EXPECT_NE(record.VendorId, 0);
  }
}

}  // namespace
}  // namespace zyn
