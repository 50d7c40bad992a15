// Quantisation and Huffman coding of one block.
#pragma once

#include <bit>
#include <cstdint>

#include "filter/jpeg/jpeg_bitwriter.h"
#include "filter/jpeg/jpeg_state.h"
#include "filter/jpeg/jpeg_tables.h"

// Code and code length of every symbol from 16 counts and the symbols
// (T.81 Annex C); symbols not in the table get length 0.  False when the
// counts do not describe a valid table of at most nTableSize symbols.
bool JpegBuildHuffCodes(const uint8_t* pbBits, const uint8_t* pbValues, int32_t nTableSize,
                        JpegHuffCode* pCodes);

// Fills in a table's exact reciprocals from its entries.
void JpegPrepareQuantTable(JpegQuantTable* pTable);

// Divides the coefficients by the table's entries, truncating toward zero;
// the quotients stay in natural order.  Returns the mask of the non-zero AC
// terms in zig-zag order (bit k for zig-zag index k), the order of coding.
uint64_t JpegQuantize(const int16_t* psCoef, const JpegQuantTable* pTable, int16_t* psQuot);

// The transform of a block of samples followed by the quantisation: the
// same quotients and mask as JpegForwardDct and JpegQuantize.
uint64_t JpegTransformQuantize(const int16_t* psSamples, const JpegQuantTable* pTable, int16_t* psQuot);

// Category of a value and its value bits: the low n bits of v, of v - 1 when
// negative.
inline void JpegCategory(int32_t v, int32_t* pnCat, uint32_t* pdwBits) {
  const int32_t nSign = v >> 31;
  const uint32_t dwAbs = static_cast<uint32_t>((v ^ nSign) - nSign);
  const int32_t nCat = static_cast<int32_t>(std::bit_width(dwAbs));
  *pnCat = nCat;
  *pdwBits = static_cast<uint32_t>(v + nSign) & ((1u << nCat) - 1u);
}

// Codes the DC difference, the AC runs and the end of block (T.81 F.1.2) of
// the quotients psQuot (natural order) whose non-zero AC terms qwNonZero
// marks in zig-zag order.  Inline, so that the bit writer stays in registers
// for the whole block.
inline void JpegEncodeBlock(JpegBitWriter* pWriter, const int16_t* psQuot, uint64_t qwNonZero,
                            int16_t* psLastDc, const JpegHuffCode* pDcCodes, const JpegHuffCode* pAcCodes) {
  const int32_t nDiff = psQuot[0] - *psLastDc;
  *psLastDc = psQuot[0];
  int32_t nCat;
  uint32_t dwBits;
  JpegCategory(nDiff, &nCat, &dwBits);
  const JpegHuffCode dc = pDcCodes[nCat];
  BitWriterPut(pWriter, (static_cast<uint32_t>(dc.wCode) << nCat) | dwBits, dc.nLength + nCat);

  // Walk the non-zero AC positions; the gaps between them are the zero runs.
  const uint8_t* pbNatural = kJpegZigzagToNatural.data();
  int32_t nPrev = 0;
  uint64_t qw = qwNonZero;
  while (qw != 0) {
    const int32_t k = std::countr_zero(qw);
    qw &= qw - 1;
    int32_t nRun = k - nPrev - 1;
    nPrev = k;
    if (nRun >= 16) [[unlikely]] {
      const JpegHuffCode zrl = pAcCodes[0xF0];
      do {
        BitWriterPut(pWriter, zrl.wCode, zrl.nLength);
        nRun -= 16;
      } while (nRun >= 16);
    }
    // The term is not 0: its category is the bit width of its magnitude.
    const int32_t v = psQuot[pbNatural[k]];
    const int32_t nSign = v >> 31;
    const uint32_t dwAbs = static_cast<uint32_t>((v ^ nSign) - nSign);
    const int32_t nAcCat = 32 - __builtin_clz(dwAbs);
    const uint32_t dwAcBits = static_cast<uint32_t>(v + nSign) & ((1u << nAcCat) - 1u);
    const JpegHuffCode ac = pAcCodes[((nRun << 4) + nAcCat) & 0xFF];
    BitWriterPut(pWriter, (static_cast<uint32_t>(ac.wCode) << nAcCat) | dwAcBits, ac.nLength + nAcCat);
  }
  if (nPrev < 63) {
    const JpegHuffCode eob = pAcCodes[0];
    BitWriterPut(pWriter, eob.wCode, eob.nLength);
  }
}
