// Bit writer of the entropy-coded scan: codes and value bits most significant
// bit first, every FF byte followed by a 00 byte.
//
// The encoder's persistent bit buffer holds at most 7 pending bits between
// blocks.  While one block is coded the bits gather in a 64-bit accumulator and
// leave it four bytes at a time; the bytes come out exactly as a one-byte
// buffer filled bit by bit would write them.
#pragma once

#include <cstdint>
#include <cstring>

struct JpegBitWriter {
  uint64_t qwAcc;   // the low nBits bits are pending, oldest first
  int32_t nBits;
  uint8_t* pOut;
};

// Worst case of one coded block in bytes, stuffing included: 7 pending bits,
// a DC code of at most 16 bits with 11 value bits, 63 AC codes of at most 16
// bits with 10 value bits, an end-of-block code, every byte stuffed, plus a
// restart marker with its padding byte (stuffed) in front.
constexpr int32_t kJpegBlockWorstCase = 2 * ((7 + 16 + 11 + 63 * (16 + 10) + 16 + 7) / 8) + 4;

inline void BitWriterBegin(JpegBitWriter* pWriter, uint8_t bBitBuffer, uint8_t nBitFree, uint8_t* pOut) {
  pWriter->nBits = 8 - nBitFree;
  pWriter->qwAcc = static_cast<uint64_t>(bBitBuffer >> nBitFree);
  pWriter->pOut = pOut;
}

inline void BitWriterByte(JpegBitWriter* pWriter, uint8_t b) {
  *pWriter->pOut++ = b;
  if (b == 0xFF) *pWriter->pOut++ = 0x00;
}

// Appends the low nCount bits of dwBits (nCount <= 27, higher bits must be 0).
inline void BitWriterPut(JpegBitWriter* pWriter, uint32_t dwBits, int32_t nCount) {
  pWriter->qwAcc = (pWriter->qwAcc << nCount) | dwBits;
  pWriter->nBits += nCount;
  if (pWriter->nBits >= 32) {
    pWriter->nBits -= 32;
    const uint32_t dw = static_cast<uint32_t>(pWriter->qwAcc >> pWriter->nBits);
    // A byte of dw is FF exactly when the same byte of ~dw is zero.
    const uint32_t dwInv = ~dw;
    if (((dwInv - 0x01010101u) & dw & 0x80808080u) == 0) {
      const uint8_t ab[4] = {static_cast<uint8_t>(dw >> 24), static_cast<uint8_t>(dw >> 16),
                             static_cast<uint8_t>(dw >> 8), static_cast<uint8_t>(dw)};
      std::memcpy(pWriter->pOut, ab, 4);
      pWriter->pOut += 4;
    } else {
      BitWriterByte(pWriter, static_cast<uint8_t>(dw >> 24));
      BitWriterByte(pWriter, static_cast<uint8_t>(dw >> 16));
      BitWriterByte(pWriter, static_cast<uint8_t>(dw >> 8));
      BitWriterByte(pWriter, static_cast<uint8_t>(dw));
    }
  }
}

// BitWriterPut without a branch and without stuffing: the top four bytes
// are stored after every put and the pointer moves on only when they are
// whole.  It stores up to 4 bytes past the pointer (overwritten by what
// follows), which the caller leaves room for; the caller puts a 00 byte
// after every FF byte written (JpegStuffBytes) before the bytes are used.
[[gnu::always_inline]] inline void BitWriterPutUnstuffed(JpegBitWriter* pWriter, uint32_t dwBits, int32_t nCount) {
  const uint64_t qwAcc = (pWriter->qwAcc << nCount) | dwBits;
  pWriter->qwAcc = qwAcc;
  const int32_t nBits = pWriter->nBits + nCount;  // below 59
  const int32_t nLeft = nBits & 31;
  const uint32_t dwOut = __builtin_bswap32(static_cast<uint32_t>(qwAcc >> nLeft));
  std::memcpy(pWriter->pOut, &dwOut, 4);
  pWriter->pOut += (nBits >> 5) << 2;
  pWriter->nBits = nLeft;
}

// Puts a 00 byte after every FF byte of pFirst .. pEnd - 1, moving the bytes
// behind it; returns the new end.  The room behind pEnd must take them.
inline uint8_t* JpegStuffBytes(uint8_t* pFirst, uint8_t* pEnd) {
  int32_t nFf = 0;
  for (const uint8_t* p = pFirst; p < pEnd; ++p) nFf += *p == 0xFF;
  uint8_t* pDest = pEnd + nFf;
  uint8_t* const pNewEnd = pDest;
  for (const uint8_t* p = pEnd; nFf > 0;) {
    const uint8_t b = *--p;
    if (b == 0xFF) {
      *--pDest = 0x00;
      --nFf;
    }
    *--pDest = b;
  }
  return pNewEnd;
}

// Bytes that BitWriterEnd may store past the last byte it writes (they are
// overwritten by what follows, or never handed over).
constexpr int32_t kJpegBitWriterOverrun = 3;

// Writes the whole bytes and leaves the remaining 0..7 bits in the one-byte
// bit buffer (its unused low bits 0).
inline void BitWriterEnd(JpegBitWriter* pWriter, uint8_t* pbBitBuffer, uint8_t* pnBitFree) {
  // A put leaves fewer than 32 bits pending: at most 3 whole bytes.
  const int32_t nWhole = pWriter->nBits >> 3;
  const int32_t nBits = pWriter->nBits & 7;
  if (nWhole > 0) {
    // The whole bytes at the top, zeros below them.
    const uint32_t dw = static_cast<uint32_t>(pWriter->qwAcc >> nBits) << (32 - 8 * nWhole);
    const uint32_t dwInv = ~dw;
    if (((dwInv - 0x01010101u) & dw & 0x80808080u) == 0) {
      const uint8_t ab[4] = {static_cast<uint8_t>(dw >> 24), static_cast<uint8_t>(dw >> 16),
                             static_cast<uint8_t>(dw >> 8), static_cast<uint8_t>(dw)};
      std::memcpy(pWriter->pOut, ab, 4);
      pWriter->pOut += nWhole;
    } else {
      for (int32_t i = 0; i < nWhole; ++i) BitWriterByte(pWriter, static_cast<uint8_t>(dw >> (24 - 8 * i)));
    }
  }
  pWriter->nBits = nBits;
  const uint32_t dwRest = static_cast<uint32_t>(pWriter->qwAcc) & ((1u << nBits) - 1u);
  *pbBitBuffer = static_cast<uint8_t>(dwRest << (8 - nBits));
  *pnBitFree = static_cast<uint8_t>(8 - nBits);
}
