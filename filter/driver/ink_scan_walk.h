// The walk of the ink scans over a row part, shared by their plain and SSE2
// forms (ink_scan.cpp, ink_scan_sse2.cpp), each with its own steps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ink_scan_walk {

// The ink scans read white paper 64 bytes a step (two steps at once over
// long white stretches); a row part shorter than a step is read a word,
// then a byte at a time.  Steps gives AllWhite64, AllWhite128 and the first
// and last byte that is not white in a step known to have one.

// Index of the first byte that is not 0xFF, or nBytes.
template <typename Steps>
size_t FirstNonWhiteWalk(const uint8_t* pBytes, size_t nBytes) {
  size_t i = 0;
  if (nBytes >= 64) {
    while (i + 128 <= nBytes && Steps::AllWhite128(pBytes + i)) i += 128;
    for (; i + 64 <= nBytes; i += 64) {
      if (!Steps::AllWhite64(pBytes + i)) return i + Steps::FirstInStep(pBytes + i);
    }
    // The last step ends at the row part's end; its bytes before i are
    // white already.
    i = nBytes - 64;
    return Steps::AllWhite64(pBytes + i) ? nBytes : i + Steps::FirstInStep(pBytes + i);
  }
  for (; i + 8 <= nBytes; i += 8) {
    uint64_t nWord;
    std::memcpy(&nWord, pBytes + i, sizeof(nWord));
    if (nWord != ~uint64_t{0}) break;
  }
  for (; i < nBytes; ++i) {
    if (pBytes[i] != 0xFF) return i;
  }
  return nBytes;
}

// Index of the last byte that is not 0xFF, or nBytes when all are white.
template <typename Steps>
size_t LastNonWhiteWalk(const uint8_t* pBytes, size_t nBytes) {
  size_t i = nBytes;
  if (nBytes >= 64) {
    while (i >= 128 && Steps::AllWhite128(pBytes + i - 128)) i -= 128;
    for (; i >= 64; i -= 64) {
      if (!Steps::AllWhite64(pBytes + i - 64)) return i - 64 + Steps::LastInStep(pBytes + i - 64);
    }
    // The first step starts at the row part's start; its bytes from i on
    // are white already.
    return Steps::AllWhite64(pBytes) ? nBytes : Steps::LastInStep(pBytes);
  }
  for (; i >= 8; i -= 8) {
    uint64_t nWord;
    std::memcpy(&nWord, pBytes + i - 8, sizeof(nWord));
    if (nWord != ~uint64_t{0}) break;
  }
  while (i > 0) {
    --i;
    if (pBytes[i] != 0xFF) return i;
  }
  return nBytes;
}

}  // namespace ink_scan_walk
