/*
 * Lays down the bytes around the scan data: header segments one at a time, restart markers and the
 * end of the image. JpegNextHeaderMarker gives the order and JpegWriteHeaderSegment works out a
 * segment's size first, so that it goes out whole or can be tried again with more room. The
 * application block differs: its progress is kept in the encoder and it may span buffers. Header
 * and end code advance pOutWrite and nOutFree together, while JpegPutRestart works on a position
 * and bit state owned by its caller.
 */
#include "filter/jpeg/jpeg_markers.h"

#include <cstring>

namespace {

constexpr char kComment[] = "Compressed by Quivane Ind.,Ltd.";
// Leaves out the terminating zero, which must not reach the stream.
constexpr int32_t kCommentLength = static_cast<int32_t>(sizeof(kComment) - 1);
static_assert(kCommentLength == 31);

// The transform byte written after these 11 and the 2 length bytes complete the segment length of
// 14.
constexpr uint8_t kAdobeBody[11] = {'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00};

// Checks no bounds, so the space must be established before the first byte. It moves its own copy
// of the pointer; the encoder changes only when that copy is stored back.
struct SegmentWriter {
  uint8_t* p;
  void Byte(uint32_t n) { *p++ = static_cast<uint8_t>(n); }
  void Word(uint32_t n) {
    Byte(n >> 8);
    Byte(n & 0xFF);
  }
  void Marker(uint8_t nCode, uint32_t nLength) {
    Byte(0xFF);
    Byte(nCode);
    Word(nLength);
  }
  void Bytes(const void* pSrc, int32_t n) {
    std::memcpy(p, pSrc, static_cast<size_t>(n));
    p += n;
  }
};

// Value of the length field, which counts itself. A table costs 17 bytes, an id and 16 counts,
// plus its symbols: one pair with 12 DC and 162 AC symbols gives 2 + 29 + 179 = 210.
int32_t DhtLength(const JpegEncoder* pEnc) {
  int32_t n = 2;
  for (int k = 0; k < pEnc->nHuffTables; ++k) {
    n += 17 + pEnc->aHuffSpec[k].nDcCount + 17 + pEnc->aHuffSpec[k].nAcCount;
  }
  return n;
}

// Bytes the segment takes in all, marker included.
int32_t SegmentBytes(const JpegEncoder* pEnc, uint8_t nMarker) {
  // Must agree with the bytes written later, because nOutFree drops by this figure while the
  // pointer moves by the real count. Three components make SOF 19 bytes: 2 of marker and a length
  // of 17.
  switch (nMarker) {
    case kJpegMarkerSoi: return 2;
    case kJpegMarkerApp14: return 16;
    case kJpegMarkerCom: return 4 + kCommentLength;
    case kJpegMarkerDqt: return 4 + 65 * pEnc->nQuantTables;
    case kJpegMarkerDri: return 6;
    case kJpegMarkerSof0: return 10 + 3 * pEnc->nComponents;
    case kJpegMarkerDht: return 2 + DhtLength(pEnc);
    case kJpegMarkerSos: return 8 + 2 * pEnc->nComponents;
    default: return 0;
  }
}

bool WriteAppBlock(JpegEncoder* pEnc) {
  const int32_t nLeft = pEnc->nAppBlockLength - pEnc->nAppBlockDone;
  int32_t n = nLeft;
  if (nLeft > pEnc->nOutFree) {
    // A block that could never fit into one buffer goes out in pieces; a
    // shorter one waits for a fresh buffer.
    if (nLeft <= kJpegOutputBufferSize) return false;
    n = pEnc->nOutFree;
  }
  std::memcpy(pEnc->pOutWrite, pEnc->pAppBlock + pEnc->nAppBlockDone, static_cast<size_t>(n));
  pEnc->pOutWrite += n;
  pEnc->nOutFree -= n;
  // After a partial copy the result is false but the progress stays, so the next call continues
  // from here.
  pEnc->nAppBlockDone = static_cast<uint16_t>(pEnc->nAppBlockDone + n);
  return n == nLeft;
}

}  // namespace

uint8_t JpegNextHeaderMarker(const JpegEncoder* pEnc, uint8_t nMarker) {
  switch (nMarker) {
    case kJpegMarkerSoi:
      if (pEnc->pAppBlock != nullptr && pEnc->nAppBlockLength > 0) return kJpegMarkerApp0;
      [[fallthrough]];
    case kJpegMarkerApp0:
      if (!pEnc->bOmitAdobe) return kJpegMarkerApp14;
      [[fallthrough]];
    case kJpegMarkerApp14: return kJpegMarkerCom;
    case kJpegMarkerCom: return kJpegMarkerDqt;
    case kJpegMarkerDqt: return kJpegMarkerDri;
    case kJpegMarkerDri: return kJpegMarkerSof0;
    case kJpegMarkerSof0: return kJpegMarkerDht;
    default: return kJpegMarkerSos;
  }
}

bool JpegWriteHeaderSegment(JpegEncoder* pEnc, uint8_t nMarker) {
  if (nMarker == kJpegMarkerApp0) return WriteAppBlock(pEnc);
  const int32_t nBytes = SegmentBytes(pEnc, nMarker);
  if (nBytes > pEnc->nOutFree) return false;

  SegmentWriter w{pEnc->pOutWrite};
  switch (nMarker) {
    case kJpegMarkerSoi:
      w.Byte(0xFF);
      w.Byte(kJpegMarkerSoi);
      break;
    case kJpegMarkerApp14:
      w.Marker(kJpegMarkerApp14, 14);
      w.Bytes(kAdobeBody, sizeof(kAdobeBody));
      w.Byte(pEnc->pfnColorConvert != nullptr ? 1 : 0);
      break;
    case kJpegMarkerCom:
      w.Marker(kJpegMarkerCom, 2 + kCommentLength);
      w.Bytes(kComment, kCommentLength);
      break;
    case kJpegMarkerDqt:
      w.Marker(kJpegMarkerDqt, 65u * pEnc->nQuantTables + 2u);
      for (int k = 0; k < pEnc->nQuantTables; ++k) {
        w.Byte(pEnc->aQuant[k].nId);
        // The entries are already held in zig-zag order, the order DQT uses.
        w.Bytes(pEnc->aQuant[k].abValue, 64);
      }
      break;
    case kJpegMarkerDri:
      w.Marker(kJpegMarkerDri, 4);
      // Written even when 0, which tells the decoder that there are no restart markers.
      w.Word(pEnc->nRestartInterval);
      break;
    case kJpegMarkerSof0:
      w.Marker(pEnc->bExtendedFrame ? kJpegMarkerSof1 : kJpegMarkerSof0, 3u * pEnc->nComponents + 8u);
      w.Byte(pEnc->nPrecision);
      w.Word(pEnc->nHeight);
      w.Word(pEnc->nWidth);
      w.Byte(pEnc->nComponents);
      for (int c = 0; c < pEnc->nComponents; ++c) {
        const JpegComponent& comp = pEnc->aComponent[c];
        w.Byte(comp.nId);
        w.Byte(comp.nHSamp * 16u + comp.nVSamp);
        w.Byte(comp.nQuantTable);
      }
      break;
    case kJpegMarkerDht:
      w.Marker(kJpegMarkerDht, static_cast<uint32_t>(DhtLength(pEnc)));
      for (int k = 0; k < pEnc->nHuffTables; ++k) {
        const JpegHuffSpec& spec = pEnc->aHuffSpec[k];
        w.Byte(static_cast<uint32_t>(k));
        w.Bytes(spec.abDcBits, 16);
        w.Bytes(spec.abDcValues, spec.nDcCount);
        // The high four bits give the table class: 0 for DC above, 1 for AC here.
        w.Byte(16u + static_cast<uint32_t>(k));
        w.Bytes(spec.abAcBits, 16);
        w.Bytes(spec.abAcValues, spec.nAcCount);
      }
      break;
    case kJpegMarkerSos:
      w.Marker(kJpegMarkerSos, 2u * pEnc->nComponents + 6u);
      w.Byte(pEnc->nComponents);
      for (int c = 0; c < pEnc->nComponents; ++c) {
        const JpegComponent& comp = pEnc->aComponent[c];
        w.Byte(comp.nId);
        // nAcTable holds 16 plus the table number, so DC 1 with AC 17 packs to 0x11.
        w.Byte(comp.nDcTable * 16u + (comp.nAcTable - 16u));
      }
      // Coefficients 0 to 63 in one pass, without successive approximation.
      w.Byte(0x00);
      w.Byte(0x3F);
      w.Byte(0x00);
      break;
    default:
      return false;
  }
  pEnc->pOutWrite = w.p;
  pEnc->nOutFree -= nBytes;
  return true;
}

bool JpegWriteEoi(JpegEncoder* pEnc) {
  // 8 free bits mean an empty bit buffer, so no data byte precedes the marker.
  const bool bPending = pEnc->nBitFree < 8;
  const int32_t nBytes = bPending ? 3 : 2;
  if (nBytes > pEnc->nOutFree) return false;
  SegmentWriter w{pEnc->pOutWrite};
  // The pending byte keeps its unused low bits 0, so it is never FF.
  if (bPending) w.Byte(pEnc->bBitBuffer);
  w.Byte(0xFF);
  w.Byte(kJpegMarkerEoi);
  pEnc->pOutWrite = w.p;
  pEnc->nOutFree -= nBytes;
  pEnc->bBitBuffer = 0;
  pEnc->nBitFree = 8;
  return true;
}

uint8_t* JpegPutRestart(uint8_t* pOut, uint8_t* pbBitBuffer, uint8_t* pnBitFree, uint32_t nIndex) {
  if (*pnBitFree < 8) {
    // With 3 bits free the mask is 7, so a pending 0xA0 becomes 0xA7.
    const uint8_t b = static_cast<uint8_t>(*pbBitBuffer | ((1u << *pnBitFree) - 1u));
    *pOut++ = b;
    // A zero after FF keeps the decoder from taking the data byte for a marker.
    if (b == 0xFF) *pOut++ = 0x00;
  }
  *pOut++ = 0xFF;
  *pOut++ = static_cast<uint8_t>(kJpegMarkerRst0 + (nIndex & 7u));
  *pbBitBuffer = 0;
  *pnBitFree = 8;
  return pOut;
}
