// The output writer and the hold-back of page tails.
#include "filter/output/writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kOutputBufferBytes = 64 * 1024;
constexpr uint8_t kAnotherPageMarker = 't';

FILE* g_pOutStream = nullptr;
bool g_bStdoutBuffered = false;
char g_abStdoutBuffer[kOutputBufferBytes];
size_t g_nPageBufferLimit = 0;

FILE* OutStream() {
  if (g_pOutStream != nullptr) return g_pOutStream;
  if (!g_bStdoutBuffered) {
    // Set once, before the first byte of the job reaches standard output.
    std::setvbuf(stdout, g_abStdoutBuffer, _IOFBF, sizeof(g_abStdoutBuffer));
    g_bStdoutBuffered = true;
  }
  return stdout;
}

bool WriteStream(const void* pBytes, size_t nLength) {
  if (nLength == 0) return true;
  FILE* pStream = OutStream();
  // A buffered stream still takes bytes after one of its flushes failed; its
  // error flag says that they will never reach the printer.
  return std::fwrite(pBytes, 1, nLength, pStream) == nLength && std::ferror(pStream) == 0;
}

size_t HeldBytes(const PrintContext* pCtx) {
  if (pCtx->pPageBuffer == nullptr || pCtx->pPageBufferPos == nullptr) return 0;
  return static_cast<size_t>(pCtx->pPageBufferPos - pCtx->pPageBuffer);
}

// Makes room for nMore further bytes, doubling the buffer as needed.
bool ReservePageBuffer(PrintContext* pCtx, size_t nMore) {
  const size_t nUsed = HeldBytes(pCtx);
  if (nMore > std::numeric_limits<size_t>::max() - nUsed) return false;
  const size_t nNeeded = nUsed + nMore;
  if (nNeeded <= pCtx->nPageBufCapacity) return true;
  if (g_nPageBufferLimit != 0 && nNeeded > g_nPageBufferLimit) return false;
  size_t nCapacity = pCtx->nPageBufCapacity < 4096 ? size_t{4096} : pCtx->nPageBufCapacity;
  while (nCapacity < nNeeded) {
    if (nCapacity > std::numeric_limits<size_t>::max() / 2) {
      nCapacity = nNeeded;
      break;
    }
    nCapacity *= 2;
  }
  if (g_nPageBufferLimit != 0 && nCapacity > g_nPageBufferLimit) nCapacity = g_nPageBufferLimit;
  auto* pGrown = static_cast<uint8_t*>(std::realloc(pCtx->pPageBuffer, nCapacity));
  if (pGrown == nullptr) return false;
  pCtx->pPageBuffer = pGrown;
  pCtx->pPageBufferPos = pGrown + nUsed;
  pCtx->nPageBufCapacity = nCapacity;
  return true;
}

// The tail cannot be held any longer: what is held goes out now (without the
// marker) and the rest of this page is written straight through.  The next
// page start sets a new hold-back position.
void GiveUpHoldBack(PrintContext* pCtx) {
  pCtx->nPageBufFlags = static_cast<uint8_t>(pCtx->nPageBufFlags & ~kPageBufCollecting);
  pCtx->nPageBufStartPos = std::numeric_limits<int32_t>::max();
  WriteStream(pCtx->pPageBuffer, HeldBytes(pCtx));
  pCtx->pPageBufferPos = pCtx->pPageBuffer;
}

}  // namespace

void SetOutputStream(FILE* pStream) { g_pOutStream = pStream; }

void SetPageBufferLimit(size_t nBytes) { g_nPageBufferLimit = nBytes; }

bool WriteOutput(PrintContext* pCtx, const void* pBytes, size_t nLength) {
  if (nLength == 0) return true;
  if (pBytes == nullptr) return false;
  if (pCtx != nullptr && (pCtx->nPageBufFlags & kPageBufCollecting) != 0 && pCtx->pPageBuffer != nullptr) {
    if (ReservePageBuffer(pCtx, nLength)) {
      std::memcpy(pCtx->pPageBufferPos, pBytes, nLength);
      pCtx->pPageBufferPos += nLength;
      return true;
    }
    GiveUpHoldBack(pCtx);
  }
  return WriteStream(pBytes, nLength);
}

void FlushOutput(PrintContext* /*pCtx*/) { std::fflush(g_pOutStream != nullptr ? g_pOutStream : stdout); }

bool OutputFailed() { return std::ferror(g_pOutStream != nullptr ? g_pOutStream : stdout) != 0; }

void FlushPageBuffer(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  pCtx->nPageBufFlags = static_cast<uint8_t>(pCtx->nPageBufFlags & ~kPageBufCollecting);
  if ((pCtx->nPageBufFlags & kPageBufJobEnd) == 0) WriteOutput(pCtx, &kAnotherPageMarker, 1);
  WriteOutput(pCtx, pCtx->pPageBuffer, HeldBytes(pCtx));
  pCtx->pPageBufferPos = pCtx->pPageBuffer;
}

void ComputePageBufStart(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  // Hold back the last 282/150 inch of the printable height (in 1/24000 inch
  // from the top of the page's raster).
  const uint64_t nQuarterDots = static_cast<uint32_t>(pCtx->nPrintHeightDots) / 4u;
  if (nQuarterDots > 281) {
    const uint64_t nPos = (nQuarterDots * 24000u - 6768000u) / 150u;
    pCtx->nPageBufStartPos = nPos > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                                 ? std::numeric_limits<int32_t>::max()
                                 : static_cast<int32_t>(nPos);
  } else {
    pCtx->nPageBufStartPos = 0;
  }
}
