#pragma once

#include <string>

namespace zyn::test {

// A program of this build, next to the test programs: <build>/apps/<name>/<name>.
std::string BuiltToolPath(const std::string& name);

struct TToolRun {
  // The exit status, -1 when the program did not end normally.
  int Status = -1;
  std::string Out;
  std::string Err;
};

// Runs a shell command line (redirections allowed); standard output and error are kept apart.
TToolRun RunCommand(const std::string& commandLine);

}  // namespace zyn::test
