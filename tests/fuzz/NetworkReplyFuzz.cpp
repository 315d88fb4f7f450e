// A network module's answers on the management connection, as arbitrary bytes: the CONNECT
// answer parser and the reply words. The text never carries a line end, a user table is exactly
// four addresses, and a complete answer stays complete with more bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/remote/QV_NetworkRequest.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zyn::TQV_ConnectReply reply = zyn::QV_ParseConnectReply(bytes);
  Require(reply.Text.find("\r\n") == std::string::npos);
  Require(reply.UserTable.empty() || reply.UserTable.size() == zyn::kQV_UserTableBytes);
  Require(reply.Word == zyn::QV_ClassifyReply(reply.Text));
  Require(reply.Text.empty() == (reply.Word == zyn::TQV_ReplyWord::Empty));
  if (zyn::QV_ConnectReplyComplete(bytes)) {
    Require(zyn::QV_ConnectReplyComplete(std::string(bytes) + "x"));
  }
  Require(zyn::QV_SingleLine(bytes).find_first_of("\r\n") == std::string::npos);
  return 0;
}
