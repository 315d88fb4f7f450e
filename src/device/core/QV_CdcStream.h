#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "device/core/QV_CDCBlockHeader.h"

// The CDC blocks of a Coldfire peer, cut out of the bytes a USB link reads. Nothing here reads
// or writes a port.

namespace zyn {

enum class TQV_CdcStepKind : std::uint8_t {
  NeedMore,  // the kept bytes end inside a header or a block
  Block,     // a whole block
  Invalid,   // the header is bad: the bytes up to the next magic were dropped
};

struct TQV_CdcStep {
  TQV_CdcStepKind Kind = TQV_CdcStepKind::NeedMore;
  // NeedMore: bytes still missing for the header or the block.
  std::size_t Missing = 0;
  // Block: the block; Invalid: its header. The views stay valid until the next Append or Clear.
  TQV_CDCBlockCut Cut;
  // Block: header and body.
  std::string_view Bytes;
  std::string_view Dropped;
};

class TQV_CdcStream {
 public:
  TQV_CdcStream();

  void Append(std::string_view bytes);
  void Clear();
  std::string_view Kept() const { return std::string_view(FData).substr(FStart); }
  // Bytes missing for the header, or for the whole block once a valid header is there.
  std::size_t Missing() const;
  // The next step over the kept bytes; a Block leaves them.
  TQV_CdcStep Next();
  // A read ended before the missing bytes came: the bytes up to the next magic behind the
  // first byte are dropped (a magic cut at the end is kept); they come back.
  std::string_view DropToNextMagic();

 private:
  std::string FData;
  std::size_t FStart = 0;
};

}  // namespace zyn
