#pragma once

#include "data/DataStoreOutputs.h"

namespace zyn {

// The production TCP output: hands each line to the source layer's data server.
class TMultiTcpLogOutput final : public TTcpLogOutput {
 public:
  void ReportLog(int sourceId, std::string_view text, int logType) override;
};

}  // namespace zyn
