// Helpers of the encoder tests: feeding a whole image the way the band driver
// does, decoding with libjpeg and measuring the match.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "filter/jpeg/jpeg_encoder.h"

namespace jpegtest {

// The application block the filter passes: JFIF 1.00, dots per inch.
inline std::vector<uint8_t> JfifApp0(uint16_t nDpi) {
  return {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x00, 0x01,
          static_cast<uint8_t>(nDpi >> 8), static_cast<uint8_t>(nDpi & 0xFF),
          static_cast<uint8_t>(nDpi >> 8), static_cast<uint8_t>(nDpi & 0xFF), 0x00, 0x00};
}

inline constexpr uint8_t kFactorsH[3] = {2, 1, 1};
inline constexpr uint8_t kFactorsV[3] = {2, 1, 1};

// The filter's configuration for an image of the given size.
inline JpegParams FilterParams(uint16_t nWidth, uint16_t nHeight, const std::vector<uint8_t>& app0,
                               int16_t nColorSelector = 2, float fQuality = 0.5f) {
  JpegParams p{};
  p.nWidth = nWidth;
  p.nHeight = nHeight;
  p.nComponents = 3;
  p.pHSampling = kFactorsH;
  p.pVSampling = kFactorsV;
  p.ppQuantTables = nullptr;
  p.fQuality = fQuality;
  p.pHuffTables = nullptr;
  p.bColorTransform = 1;
  p.bOmitAdobe = 1;
  p.nRestartInterval = -1;
  p.bChromaAverage = 0;
  p.bExtendedFrame = 0;
  p.pAppBlock = app0.data();
  p.nAppBlockLength = static_cast<uint16_t>(app0.size());
  p.nColorSelector = nColorSelector;
  return p;
}

struct Encoded {
  bool bOk = false;                  // the protocol ran to result 1
  std::vector<uint8_t> stream;       // every handed-over byte in order
  std::vector<uint8_t> results;      // every result code in order
  std::vector<int32_t> lengths;      // length of every buffer handed over
};

// Feeds the image in MCU rows as the band driver does and collects the
// output: each row copied into the encoder's row buffer first (converted
// there in place), or with bFromSource read where it lies in rgb (which
// stays as it is) and converted into the row buffer.
inline Encoded EncodeImage(const JpegParams& params, const std::vector<uint8_t>& rgb, bool bFromSource = false) {
  Encoded out;
  JpegEncoder* pEnc = JpegCreate(&params);
  if (pEnc == nullptr) return out;
  const int32_t nRowBytes = params.nWidth * params.nComponents;
  const int32_t nLines = JpegMcuRowLines(pEnc);
  std::vector<uint8_t> row(static_cast<size_t>(JpegInputRowBytes(pEnc)));
  int32_t nRow = 0;
  for (int nGuard = 0; nGuard < 10000000; ++nGuard) {
    const int32_t n = std::min(nLines, params.nHeight - nRow);
    const uint8_t* pSource = n > 0 ? rgb.data() + static_cast<size_t>(nRow) * nRowBytes : nullptr;
    if (n > 0 && !bFromSource) std::memcpy(row.data(), pSource, static_cast<size_t>(n) * nRowBytes);
    JpegResult r;
    do {
      r = bFromSource ? JpegCompressFrom(pEnc, pSource, row.data(), n * nRowBytes)
                      : JpegCompress(pEnc, row.data(), n * nRowBytes);
      out.results.push_back(r.nJpegResult);
      if (r.nJpegResult == kJpegBufferReady) {
        out.lengths.push_back(r.nJpegLength);
        out.stream.insert(out.stream.end(), r.pJpegData, r.pJpegData + r.nJpegLength);
        JpegFreeBuffer(r.pJpegData);
      }
    } while (r.nJpegResult != kJpegComplete && r.nJpegResult != kJpegRowNeeded &&
             r.nJpegResult != kJpegNoMemory && out.results.size() < 10000000);
    if (r.nJpegResult != kJpegRowNeeded) {
      out.bOk = r.nJpegResult == kJpegComplete;
      break;
    }
    nRow += n;
  }
  JpegRelease(pEnc);
  return out;
}

struct Decoded {
  bool bOk = false;
  int nWidth = 0, nHeight = 0, nComponents = 0;
  std::vector<uint8_t> pixels;  // RGB
};

struct ErrorManager {
  jpeg_error_mgr mgr;
  bool bFailed;
};

inline void OnError(j_common_ptr pInfo) {
  reinterpret_cast<ErrorManager*>(pInfo->err)->bFailed = true;
}
inline void OnMessage(j_common_ptr, int) {}

// libjpeg as the judge: the stream decodes without error or warning.
inline Decoded Decode(const std::vector<uint8_t>& stream) {
  Decoded d;
  jpeg_decompress_struct info;
  ErrorManager err{};
  info.err = jpeg_std_error(&err.mgr);
  // Errors are recorded and decoding stops at the next check; libjpeg's
  // default handler would exit the process.
  err.mgr.error_exit = OnError;
  err.mgr.emit_message = OnMessage;
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, stream.data(), static_cast<unsigned long>(stream.size()));
  if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && !err.bFailed) {
    info.out_color_space = JCS_RGB;
    info.dct_method = JDCT_ISLOW;
    if (jpeg_start_decompress(&info) && !err.bFailed) {
      d.nWidth = static_cast<int>(info.output_width);
      d.nHeight = static_cast<int>(info.output_height);
      d.nComponents = info.num_components;
      d.pixels.resize(static_cast<size_t>(d.nWidth) * d.nHeight * 3);
      while (info.output_scanline < info.output_height && !err.bFailed) {
        JSAMPROW pRow = d.pixels.data() + static_cast<size_t>(info.output_scanline) * d.nWidth * 3;
        if (jpeg_read_scanlines(&info, &pRow, 1) != 1) break;
      }
      if (!err.bFailed && info.output_scanline == info.output_height) {
        jpeg_finish_decompress(&info);
        d.bOk = !err.bFailed && err.mgr.num_warnings == 0;
      }
    }
  }
  jpeg_destroy_decompress(&info);
  return d;
}

inline double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0.0;
  double fSum = 0.0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double f = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    fSum += f * f;
  }
  if (fSum == 0.0) return 99.0;
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / fSum);
}

// Photo-like content: smooth gradients under a few soft-edged shapes.  The
// features have fixed sizes in pixels (not relative to the image), so small
// images are as smooth as large ones.
inline std::vector<uint8_t> PhotoLike(int nWidth, int nHeight, uint32_t nSeed = 1) {
  std::vector<uint8_t> rgb(static_cast<size_t>(nWidth) * nHeight * 3);
  struct Blob {
    double fX, fY, fRadius, fR, fG, fB;
  };
  Blob aBlob[6];
  uint32_t n = nSeed * 2654435761u + 12345u;
  auto next = [&n]() {
    n = n * 1664525u + 1013904223u;
    return static_cast<double>(n >> 8) / 16777216.0;
  };
  for (Blob& b : aBlob) {
    b = Blob{next() * nWidth, next() * nHeight, 30.0 + 90.0 * next(), 255 * next(), 255 * next(), 255 * next()};
  }
  for (int y = 0; y < nHeight; ++y) {
    for (int x = 0; x < nWidth; ++x) {
      double fR = 128 + 90 * std::sin(x / 97.0 + 0.3), fG = 128 + 80 * std::cos(y / 83.0),
             fB = 128 + 70 * std::sin((x + y) / 131.0);
      for (const Blob& b : aBlob) {
        const double fD = std::hypot(x - b.fX, y - b.fY) / b.fRadius;
        // Soft edge: full inside, fading out over the outer half of the radius.
        const double fW = 0.7 * std::clamp((1.0 - fD) * 2.0, 0.0, 1.0);
        fR += fW * (b.fR - fR);
        fG += fW * (b.fG - fG);
        fB += fW * (b.fB - fB);
      }
      uint8_t* p = &rgb[(static_cast<size_t>(y) * nWidth + x) * 3];
      p[0] = static_cast<uint8_t>(std::lround(std::clamp(fR, 0.0, 255.0)));
      p[1] = static_cast<uint8_t>(std::lround(std::clamp(fG, 0.0, 255.0)));
      p[2] = static_cast<uint8_t>(std::lround(std::clamp(fB, 0.0, 255.0)));
    }
  }
  return rgb;
}

// Noise: the hardest content for the coder (most bytes per block).
inline std::vector<uint8_t> Noise(int nWidth, int nHeight, uint32_t nSeed = 7) {
  std::vector<uint8_t> rgb(static_cast<size_t>(nWidth) * nHeight * 3);
  uint32_t n = nSeed;
  for (uint8_t& b : rgb) {
    n = n * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(n >> 24);
  }
  return rgb;
}

}  // namespace jpegtest
