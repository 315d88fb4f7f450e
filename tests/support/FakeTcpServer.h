#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source/QV_Source.h"

namespace zyn::test {

// A source's data server without sockets: it keeps every line the source gives it and hands
// the source one piece of application data when the test has set one.
class FakeTcpServer final : public TSourceTcpServer {
 public:
  explicit FakeTcpServer(std::vector<std::string>& lines) : FLines(lines) {}
  bool Start(std::uint16_t&) override { return true; }
  bool Stop() override { return false; }
  std::string Error() const override { return {}; }
  int ClientCount() const override { return 0; }
  std::string ClientsRemainingDataCounts() const override { return {}; }
  std::string ClientsTimeString() const override { return {}; }
  void TakeDllData(std::string_view line) override { FLines.emplace_back(line); }
  bool TakeAppData(std::string& data) override {
    if (appData.empty()) return false;
    data = std::exchange(appData, {});
    return true;
  }
  void OfferToArchive(std::string_view) override {}
  void ReportLog(std::string_view, int) override {}
  void SaveLogData(std::string_view, int, int, int) override {}
  void ClearLogData(int, int, int) override {}
  void SetAppDataCallback(TQV_OnAppData) override {}
  void EnableArchive(bool) override {}
  std::string SetArchivePath(const std::string&) override { return {}; }

  std::string appData;

 private:
  std::vector<std::string>& FLines;
};

}  // namespace zyn::test
