// JPEG decoding through libjpeg, with errors turned into a status.
#include "tools/streamview/jpeg_page.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "tools/streamview/stream_reader.h"

namespace {

// Largest picture we decode (bytes of RGB).
constexpr uint64_t kMaxJpegRgbBytes = 1ull << 30;

// mgr has to stay the first member: libjpeg hands the callbacks only a pointer to it, and they
// cast that back to the whole trap.
struct JpegErrorTrap {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  char szMessage[JMSG_LENGTH_MAX];
};

// libjpeg does not allow error_exit to return, so the text is stored, replacing any warning kept
// earlier, and control jumps back to DecodeJpegImage.
void OnJpegError(j_common_ptr pInfo) {
  JpegErrorTrap* pTrap = reinterpret_cast<JpegErrorTrap*>(pInfo->err);
  (*pInfo->err->format_message)(pInfo, pTrap->szMessage);
  std::longjmp(pTrap->jump, 1);
}

// Warnings (corrupt or cut-off data that libjpeg papers over) are kept,
// not printed: the first one is handed back to the caller.
void OnJpegMessage(j_common_ptr pInfo) {
  JpegErrorTrap* pTrap = reinterpret_cast<JpegErrorTrap*>(pInfo->err);
  if (!pTrap->szMessage[0]) (*pInfo->err->format_message)(pInfo, pTrap->szMessage);
}

}  // namespace

int DecodeJpegImage(std::span<const uint8_t> spanJpeg, uint8_t** ppRgb, int32_t* pnWidth,
                    int32_t* pnHeight, char* pszError, size_t nErrorSize) {
  *ppRgb = nullptr;
  *pnWidth = *pnHeight = 0;
  if (nErrorSize) pszError[0] = '\0';
  if (spanJpeg.empty()) {
    std::snprintf(pszError, nErrorSize, "no JPEG data");
    return kStreamBadData;
  }
  // Everything the jump may cross is plain data declared before setjmp.
  jpeg_decompress_struct info;
  JpegErrorTrap trap;
  // Zeroing also empties szMessage, which OnJpegMessage tests to tell the first warning from later
  // ones.
  std::memset(&trap, 0, sizeof(trap));
  info.err = jpeg_std_error(&trap.mgr);
  trap.mgr.error_exit = OnJpegError;
  trap.mgr.output_message = OnJpegMessage;
  // Both are volatile because pRgb is assigned after setjmp; a plain local changed there has an
  // indeterminate value after longjmp, and the error path frees it.
  uint8_t* volatile pRgb = nullptr;
  volatile int nStatus = kStreamBadData;
  if (setjmp(trap.jump)) {
    std::snprintf(pszError, nErrorSize, "%s", trap.szMessage);
    jpeg_destroy_decompress(&info);
    std::free(pRgb);
    return nStatus;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, spanJpeg.data(), static_cast<unsigned long>(spanJpeg.size()));
  jpeg_read_header(&info, TRUE);
  // The colour space has to be set between these two calls: reading the header fills in the
  // default and starting the decompression acts on it.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  const uint64_t nRowBytes = static_cast<uint64_t>(info.output_width) * 3;
  // The size is tested in 64 bits before the buffer is requested, so the header alone cannot cause
  // a huge allocation here.
  if (info.output_components != 3 || nRowBytes * info.output_height > kMaxJpegRgbBytes) {
    std::snprintf(pszError, nErrorSize, "JPEG image of %u x %u is too large or not RGB",
                  info.output_width, info.output_height);
    jpeg_destroy_decompress(&info);
    return kStreamTooLarge;
  }
  pRgb = static_cast<uint8_t*>(std::malloc(nRowBytes * info.output_height + 1));
  if (!pRgb) {
    jpeg_destroy_decompress(&info);
    std::snprintf(pszError, nErrorSize, "out of memory");
    return kStreamNoMemory;
  }
  // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter of its own.
  while (info.output_scanline < info.output_height) {
    JSAMPROW pRow = pRgb + nRowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &pRow, 1);
  }
  jpeg_finish_decompress(&info);
  if (trap.mgr.num_warnings) std::snprintf(pszError, nErrorSize, "%s", trap.szMessage);
  *pnWidth = static_cast<int32_t>(info.output_width);
  *pnHeight = static_cast<int32_t>(info.output_height);
  jpeg_destroy_decompress(&info);
  *ppRgb = pRgb;
  nStatus = kStreamOk;
  return nStatus;
}
