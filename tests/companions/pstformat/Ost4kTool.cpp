// Writes the sample store as a Unicode PST and as a 4 KiB-page OST with its data blocks stored
// deflated, for looking at with other tools: pstformat_ost4k PST OST
#include "tests/companions/pstformat/Ost4kWriter.h"

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PST OST\n", argv[0]);
    return 2;
  }
  using namespace pstformat::test;
  QString error;
  Ost4kResult result;
  if (!WriteSampleStore(QString::fromLocal8Bit(argv[1]), &error) ||
      !WriteOst4k(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                  {[](uint64_t) { return true; }}, &result, &error)) {
    std::fprintf(stderr, "%s\n", qPrintable(error));
    return 1;
  }
  std::printf("%d nodes, %d blocks, %zu deflated\n", result.nodes, result.blocks, result.compressed.size());
  return 0;
}
