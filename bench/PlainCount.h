#pragma once
// The baseline of the reader benchmarks: a pipe read in the reader's blocks,
// only its line feeds counted.
#include <algorithm>
#include <cstddef>
#include <vector>

#include "PsPlatform.h"
#include "uPsRunner.h"

inline std::size_t CountLinesPlain(psplat::TOsHandle ARead, long AWatchedPid) {
  std::size_t lines = 0;
  auto reader = psplat::CreatePipeReader(ARead, AWatchedPid);
  std::vector<char> buffer(TPsReader::kBlockSize);
  char* block = buffer.data();
  for (;;) {
    long n = reader->Read(block, TPsReader::kBlockSize);
    if (n <= 0) break;
    lines += static_cast<std::size_t>(std::count(block, block + n, '\n'));
  }
  return lines;
}
