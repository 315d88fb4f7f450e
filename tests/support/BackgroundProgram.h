#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace zyn::test {

// A program started by a test, standard output and error into files; stopped with SIGTERM
// (SIGKILL after a grace time) when the object goes.
class BackgroundProgram {
 public:
  BackgroundProgram(const std::vector<std::string>& argv, const std::string& outFile,
                    const std::string& errFile);
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool Started() const { return FPid > 0; }
  // The exit status after SIGTERM, -1 when it had to be killed or did not end normally.
  int Stop(int graceMs = 5000);

 private:
  pid_t FPid = -1;
};

// A loopback TCP or UDP port that was free a moment ago.
int FreeLoopbackPort();
int FreeLoopbackUdpPort();

// The port of the "metrics: http://127.0.0.1:<port>/metrics" line a program printed into
// `outFile`, waiting up to `waitMs` for it; 0 when it did not come.
int PrintedMetricsPort(const std::string& outFile, int waitMs);

}  // namespace zyn::test
