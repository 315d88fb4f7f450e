#include <cstdio>
#include <string_view>

#include "base/Version.h"

namespace {

constexpr int kUsageError = 2;

void PrintUsage(std::FILE* stream) {
  std::fprintf(stream,
               "usage: zyn-source --version\n"
               "  --version   print the program version and exit\n"
               "  --help      print this text and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("zyn-source %.*s\n", static_cast<int>(zyn::ProgramVersion().size()),
                zyn::ProgramVersion().data());
    return 0;
  }
  if (argc == 2 && std::string_view(argv[1]) == "--help") {
    PrintUsage(stdout);
    return 0;
  }
  PrintUsage(stderr);
  return kUsageError;
}
