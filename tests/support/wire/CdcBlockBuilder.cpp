/*
 * Builds Coldfire CDC blocks as raw bytes. CdcHeaderBytes writes the eight header words
 * big-endian, and CdcBlock fills a header from a layout and places the payload in a zero body.
 * CdcFrames wraps a report in the USB/CDC frame form.
 */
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

std::string CdcBlock(const TCdcBlockLayout& layout) {
  std::uint32_t size = layout.Size;
  if (size == 0) {
    size = 64;
    while (size < layout.Offset + layout.Payload.size()) size *= 2;
  }
  TQV_CDCBlockHeader header;
  header.Magic = layout.Magic;
  header.Size = size;
  header.ByteCount = static_cast<std::uint32_t>(layout.Payload.size());
  header.Offset = layout.Offset;
  header.Flags = layout.Flags;
  header.WritePtr = layout.WritePtr;
  header.ReadPtr = layout.ReadPtr;
  // A block made invalid on purpose may not hold its payload: the body keeps its size.
  const std::size_t start = size == 0 ? 0 : layout.Offset & (size - 1);
  std::string body(std::max<std::size_t>(size, start + layout.Payload.size()), '\0');
  body.replace(start, layout.Payload.size(), layout.Payload);
  body.resize(size);
  return CdcHeaderBytes(header) + body;
}

std::string CdcFrames(std::string_view report) {
  std::string frame;
  QV_BuildFrame(report, TQV_FrameForm::UsbCdc, frame);
  return frame;
}

}  // namespace zyn::test
