#pragma once
// The benchmarks' --help: asked for anywhere among the arguments (or -h), the usage is printed
// and nothing is run, so that no option is ever taken for a file or a count.
#include <cstdio>
#include <cstring>

inline bool PrintUsageIfAsked(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}
