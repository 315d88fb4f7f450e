/*
 * Runs built tools for tests. BuiltToolPath resolves a tool two folders above the running test
 * program. RunCommand captures a shell line's standard output through a pipe and its standard
 * error through a file in a temporary folder.
 */
#include "support/ToolRun.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "support/TempFolder.h"

namespace zyn::test {

std::string BuiltToolPath(const std::string& name) {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  return (self.parent_path().parent_path() / "apps" / name / name).string();
}

TToolRun RunCommand(const std::string& commandLine) {
  TempFolder folder;
  const std::string errors = folder.File("stderr.txt");
  // The braces group the whole line, so its own redirections stay inside and only the group's
  // standard error goes to the file.
  const std::string command = "{ " + commandLine + " ; } 2>'" + errors + "'";
  TToolRun run;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    run.Out.append(buffer.data(), n);
  }
  const int status = pclose(pipe);
  run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Err = ReadFileBytes(errors);
  return run;
}

}  // namespace zyn::test
