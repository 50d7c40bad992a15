// libjpeg decodes every stream the encoder makes, and the picture survives.
#include <gtest/gtest.h>

#include "tests/jpeg/jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Luminance of each pixel, as the encoder computes it, repeated three times
// (what a decoder gives back for a luminance-only job).
std::vector<uint8_t> GrayOf(const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> gray(rgb.size());
  for (size_t i = 0; i < rgb.size(); i += 3) {
    const int32_t nY = (19595 * rgb[i] + 38470 * rgb[i + 1] + 7471 * rgb[i + 2] + 32768) >> 16;
    gray[i] = gray[i + 1] = gray[i + 2] = static_cast<uint8_t>(nY);
  }
  return gray;
}

struct Size {
  uint16_t nWidth, nHeight;
};

// From one pixel to a 600-dpi A4 width; odd widths and heights, partial
// MCUs in both directions.
constexpr Size kSizes[] = {{1, 1},   {2, 3},    {7, 9},   {8, 8},   {15, 17}, {16, 16},
                           {17, 20}, {18, 4},   {31, 33}, {33, 31}, {100, 37}, {255, 65},
                           {640, 48}, {4960, 20}, {4960, 1}};

TEST(JpegDecode, ColourStreamsDecodeAtEverySize) {
  const std::vector<uint8_t> app0 = JfifApp0(600);
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.nWidth << " x " << s.nHeight);
    const std::vector<uint8_t> rgb = PhotoLike(s.nWidth, s.nHeight, s.nWidth + s.nHeight);
    const Encoded enc = EncodeImage(FilterParams(s.nWidth, s.nHeight, app0), rgb);
    ASSERT_TRUE(enc.bOk);
    const Decoded d = Decode(enc.stream);
    ASSERT_TRUE(d.bOk);
    EXPECT_EQ(d.nWidth, s.nWidth);
    EXPECT_EQ(d.nHeight, s.nHeight);
    EXPECT_EQ(d.nComponents, 3);
    // Smooth content at quality 0.5 comes back at 30 dB or better.
    EXPECT_GE(Psnr(d.pixels, rgb), 30.0);
  }
}

TEST(JpegDecode, LuminanceOnlyStreamsDecodeToTheGrayImage) {
  const std::vector<uint8_t> app0 = JfifApp0(300);
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.nWidth << " x " << s.nHeight);
    const std::vector<uint8_t> rgb = PhotoLike(s.nWidth, s.nHeight, 3u * s.nWidth + s.nHeight);
    const Encoded enc = EncodeImage(FilterParams(s.nWidth, s.nHeight, app0, 1), rgb);
    ASSERT_TRUE(enc.bOk);
    const Decoded d = Decode(enc.stream);
    ASSERT_TRUE(d.bOk);
    // The chrominance is flat 128, so the decoder gives gray pixels.
    for (size_t i = 0; i < d.pixels.size(); i += 3) {
      ASSERT_LE(std::abs(d.pixels[i] - d.pixels[i + 1]), 1) << i;
      ASSERT_LE(std::abs(d.pixels[i] - d.pixels[i + 2]), 1) << i;
    }
    EXPECT_GE(Psnr(d.pixels, GrayOf(rgb)), 33.0);
  }
}

TEST(JpegDecode, FinestQuantisationIsNearlyLossless) {
  // Gray noise keeps the chrominance flat, so only the transform's
  // rounding is left.
  std::vector<uint8_t> rgb = Noise(96, 40, 11);
  for (size_t i = 0; i < rgb.size(); i += 3) rgb[i + 1] = rgb[i + 2] = rgb[i];
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const Encoded enc = EncodeImage(FilterParams(96, 40, app0, 2, 0.001f), rgb);
  ASSERT_TRUE(enc.bOk);
  const Decoded d = Decode(enc.stream);
  ASSERT_TRUE(d.bOk);
  EXPECT_GE(Psnr(d.pixels, rgb), 40.0);
}

TEST(JpegDecode, OptionalSegmentsAndRestartsStayDecodable) {
  // Beyond the filter's configuration: restart markers, the Adobe segment,
  // an application block longer than one output buffer, an extended frame
  // and no application block at all.
  std::vector<uint8_t> longApp(1500, 0x41);
  longApp[0] = 0xFF;
  longApp[1] = 0xE1;
  longApp[2] = static_cast<uint8_t>((1500 - 2) >> 8);
  longApp[3] = static_cast<uint8_t>((1500 - 2) & 0xFF);
  const std::vector<uint8_t> app0 = JfifApp0(600);
  struct Case {
    const char* pszWhat;
    void (*pfnSet)(JpegParams*, const std::vector<uint8_t>*);
  };
  const Case aCase[] = {
      {"restart every MCU", [](JpegParams* p, const std::vector<uint8_t>*) { p->nRestartInterval = 1; }},
      {"restart every 3 MCUs", [](JpegParams* p, const std::vector<uint8_t>*) { p->nRestartInterval = 3; }},
      {"Adobe segment", [](JpegParams* p, const std::vector<uint8_t>*) { p->bOmitAdobe = 0; }},
      {"long application block",
       [](JpegParams* p, const std::vector<uint8_t>* pApp) {
         p->pAppBlock = pApp->data();
         p->nAppBlockLength = static_cast<uint16_t>(pApp->size());
       }},
      {"no application block", [](JpegParams* p, const std::vector<uint8_t>*) { p->pAppBlock = nullptr; }},
      {"extended frame", [](JpegParams* p, const std::vector<uint8_t>*) { p->bExtendedFrame = 1; }},
  };
  const std::vector<uint8_t> rgb = PhotoLike(90, 50, 5);
  for (const Case& c : aCase) {
    JpegParams params = FilterParams(90, 50, app0);
    c.pfnSet(&params, &longApp);
    const Encoded enc = EncodeImage(params, rgb);
    ASSERT_TRUE(enc.bOk) << c.pszWhat;
    for (int32_t n : enc.lengths) EXPECT_LE(n, kJpegOutputBufferSize) << c.pszWhat;
    const Decoded d = Decode(enc.stream);
    ASSERT_TRUE(d.bOk) << c.pszWhat;
    EXPECT_GE(Psnr(d.pixels, rgb), 30.0) << c.pszWhat;
  }
}

TEST(JpegDecode, OtherComponentLayoutsDecode) {
  const uint8_t abOne[4] = {1, 1, 1, 1};
  const uint8_t abTwo[3] = {2, 1, 1};
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const std::vector<uint8_t> rgb = PhotoLike(45, 27, 9);
  // 4:4:4 and 4:2:2 colour.
  for (const uint8_t* pV : {abOne, abOne + 1}) {
    JpegParams params = FilterParams(45, 27, app0);
    params.pVSampling = pV;
    params.pHSampling = (pV == abOne) ? abOne : abTwo;
    const Encoded enc = EncodeImage(params, rgb);
    ASSERT_TRUE(enc.bOk);
    const Decoded d = Decode(enc.stream);
    ASSERT_TRUE(d.bOk);
    EXPECT_GE(Psnr(d.pixels, rgb), 30.0);
  }
  // One component: gray bytes in, a gray picture out, whatever the factors.
  std::vector<uint8_t> gray(45 * 27);
  for (size_t i = 0; i < gray.size(); ++i) gray[i] = rgb[3 * i + 1];
  JpegParams params = FilterParams(45, 27, app0);
  params.nComponents = 1;
  const Encoded enc = EncodeImage(params, gray);
  ASSERT_TRUE(enc.bOk);
  const Decoded d = Decode(enc.stream);
  ASSERT_TRUE(d.bOk);
  EXPECT_EQ(d.nComponents, 1);
  std::vector<uint8_t> grayRgb(gray.size() * 3);
  for (size_t i = 0; i < gray.size(); ++i) grayRgb[3 * i] = grayRgb[3 * i + 1] = grayRgb[3 * i + 2] = gray[i];
  EXPECT_GE(Psnr(d.pixels, grayRgb), 30.0);
}

}  // namespace
