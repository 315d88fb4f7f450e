#include "support/wire/CdcBlockBuilder.h"

#include <algorithm>

#include "device/core/QV_Frame.h"

namespace zyn::test {

std::string CdcHeaderBytes(const TQV_CDCBlockHeader& header) {
  std::string bytes;
  for (const std::uint32_t word :
       {header.Magic, header.Size, header.ByteCount, header.Offset, header.Flags, header.WritePtr,
        header.ReadPtr, header.Reserved}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>(word >> shift));
  }
  return bytes;
}

std::string CdcBlock(const TCdcBlockSpec& spec) {
  std::uint32_t size = spec.Size;
  if (size == 0) {
    size = 64;
    while (size < spec.Offset + spec.Payload.size()) size *= 2;
  }
  TQV_CDCBlockHeader header;
  header.Magic = spec.Magic;
  header.Size = size;
  header.ByteCount = static_cast<std::uint32_t>(spec.Payload.size());
  header.Offset = spec.Offset;
  header.Flags = spec.Flags;
  header.WritePtr = spec.WritePtr;
  header.ReadPtr = spec.ReadPtr;
  // A block made invalid on purpose may not hold its payload: the body keeps its size.
  const std::size_t start = size == 0 ? 0 : spec.Offset & (size - 1);
  std::string body(std::max<std::size_t>(size, start + spec.Payload.size()), '\0');
  body.replace(start, spec.Payload.size(), spec.Payload);
  body.resize(size);
  return CdcHeaderBytes(header) + body;
}

std::string CdcFrames(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

}  // namespace zyn::test
