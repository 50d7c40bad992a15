// A plane buffer of a given size with the line coder's state beside it,
// for tests that append records with EncodeLine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "filter/output/band_output.h"
#include "filter/output/line_code.h"

struct EncodeRig {
  BandEmitState* pState = static_cast<BandEmitState*>(std::calloc(1, sizeof(BandEmitState)));
  std::vector<uint8_t> codeBuf = std::vector<uint8_t>(kLineCodeBufBytes);
  std::vector<uint8_t> storage;  // the plane buffer, 0xEE where nothing was written
  PlaneBuffer buffer{};

  explicit EncodeRig(size_t nBufferBytes) : storage(nBufferBytes, 0xEE) {
    if (pState != nullptr) pState->pCodeBuf = codeBuf.data();
    buffer.pStart = buffer.pWrite = storage.data();
    buffer.pEnd = storage.data() + storage.size();
  }
  EncodeRig(const EncodeRig&) = delete;
  EncodeRig& operator=(const EncodeRig&) = delete;
  ~EncodeRig() { std::free(pState); }

  // A record that does not fit is refused (a debug build stops on it) and
  // leaves the buffer where it was.
  void ExpectRefused(const uint8_t* pLine, int nLength) {
    uint8_t* const pBefore = buffer.pWrite;
    if constexpr (kAssertOnTableFault) {
      EXPECT_DEATH(EncodeLine(&buffer, pLine, nLength, pState), "plane buffer");
    } else {
      EXPECT_EQ(EncodeLine(&buffer, pLine, nLength, pState), 0);
      EXPECT_TRUE(pState->bOverflow);
    }
    EXPECT_EQ(buffer.pWrite, pBefore);
  }
};
