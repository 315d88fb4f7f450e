/*
 * Forwards each log line, with its source id and log type, to Multi_TcpReportLog.
 */
#include "data/MultiTcpLogOutput.h"

#include "source/MultiSource.h"

namespace zyn {

void TMultiTcpLogOutput::ReportLog(int sourceId, std::string_view text, int logType) {
  Multi_TcpReportLog(sourceId, text, logType);
}

}  // namespace zyn
