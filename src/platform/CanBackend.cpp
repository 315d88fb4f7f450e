/*
 * Chooses the CAN backend: SocketCAN when the kernel has CAN and the interface exists, else the
 * vendor library, else none with a reason.
 */
#include "platform/CanBackend.h"

#include "platform/PcanLibraryBackend.h"
#include "platform/SocketCanBackend.h"

namespace zyn {

std::unique_ptr<CanBackend> OpenSystemCanBackend(std::string& missingText) {
  const std::string interfaceName = SocketCanBackend::DefaultInterface();
  if (SocketCanBackend::KernelHasCan() && SocketCanBackend::InterfaceExists(interfaceName)) {
    return std::make_unique<SocketCanBackend>(interfaceName);
  }
  std::string libraryError;
  if (auto library = PcanLibraryBackend::Load(kPcanLibraryName, libraryError)) return library;
  // Reached only when both fail; libraryError is dropped, and the text depends only on kernel CAN
  // support.
  missingText = SocketCanBackend::KernelHasCan() ? "No PCAN-USB device connected"
                                                 : "No PCAN devices installed";
  return nullptr;
}

}  // namespace zyn
