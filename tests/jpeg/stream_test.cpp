// The encoder's stream: marker segments byte for byte and the call protocol.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/jpeg/jpeg_test_support.h"

using namespace jpegtest;

namespace {

// Reference tables from libjpeg's own defaults: an independent copy of
// T.81 Annex K.  Quality 50 leaves the base quantisation tables unscaled.
struct ReferenceTables {
  uint8_t abQuant[2][64];  // natural order
  std::vector<uint8_t> dht;  // DC 0, AC 0, DC 1, AC 1 as DHT carries them
};

ReferenceTables LoadReference() {
  ReferenceTables ref{};
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  info.in_color_space = JCS_RGB;
  info.input_components = 3;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 50, TRUE);
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 64; ++i) ref.abQuant[t][i] = static_cast<uint8_t>(info.quant_tbl_ptrs[t]->quantval[i]);
  }
  for (int t = 0; t < 2; ++t) {
    for (int nAc = 0; nAc < 2; ++nAc) {
      const JHUFF_TBL* pTable = nAc ? info.ac_huff_tbl_ptrs[t] : info.dc_huff_tbl_ptrs[t];
      ref.dht.push_back(static_cast<uint8_t>(nAc * 16 + t));
      int nCount = 0;
      for (int i = 1; i <= 16; ++i) {
        ref.dht.push_back(pTable->bits[i]);
        nCount += pTable->bits[i];
      }
      for (int i = 0; i < nCount; ++i) ref.dht.push_back(pTable->huffval[i]);
    }
  }
  jpeg_destroy_compress(&info);
  return ref;
}

// T.81 Figure A.6: the natural index of each zig-zag position.
constexpr int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void Append(std::vector<uint8_t>* p, std::initializer_list<uint8_t> bytes) { p->insert(p->end(), bytes); }

// The first bytes of an encoded stream (headers fit into the first buffer).
std::vector<uint8_t> FirstBuffer(const JpegParams& params, const std::vector<uint8_t>& rgb) {
  JpegEncoder* pEnc = JpegCreate(&params);
  EXPECT_NE(pEnc, nullptr);
  if (pEnc == nullptr) return {};
  std::vector<uint8_t> row(rgb);
  row.resize(static_cast<size_t>(JpegInputRowBytes(pEnc)));
  std::vector<uint8_t> out;
  JpegResult r = JpegCompress(pEnc, row.data(), static_cast<int32_t>(rgb.size()));
  if (r.nJpegResult == kJpegLastRowDone) r = JpegCompress(pEnc, nullptr, 0);
  if (r.nJpegResult == kJpegBufferReady) {
    out.assign(r.pJpegData, r.pJpegData + r.nJpegLength);
    JpegFreeBuffer(r.pJpegData);
  }
  JpegRelease(pEnc);
  return out;
}

// Offset of the DQT segment's first table entry in the filter's headers.
constexpr size_t kDqtOffset = 2 + 18 + 35;

}  // namespace

TEST(JpegStream, FilterHeadersAndWhiteMcuByteForByte) {
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const std::vector<uint8_t> white(16 * 16 * 3, 255);
  const Encoded enc = EncodeImage(FilterParams(16, 16, app0), white);
  ASSERT_TRUE(enc.bOk);

  const ReferenceTables ref = LoadReference();
  std::vector<uint8_t> expected = {0xFF, 0xD8};
  Append(&expected, {0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x00, 0x01, 0x02, 0x58, 0x02, 0x58, 0x00, 0x00});
  Append(&expected, {0xFF, 0xFE, 0x00, 0x21});
  for (char c : std::string("Compressed by Quivane Ind.,Ltd.")) expected.push_back(static_cast<uint8_t>(c));
  Append(&expected, {0xFF, 0xDB, 0x00, 0x84});
  for (int t = 0; t < 2; ++t) {
    expected.push_back(static_cast<uint8_t>(t));
    // Quality 0.5: half of each base entry, rounded half up.
    for (int k = 0; k < 64; ++k) expected.push_back(static_cast<uint8_t>((ref.abQuant[t][kZigzag[k]] + 1) / 2));
  }
  Append(&expected, {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00});
  Append(&expected, {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
  Append(&expected, {0xFF, 0xC4, 0x01, 0xA2});
  expected.insert(expected.end(), ref.dht.begin(), ref.dht.end());
  Append(&expected, {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
  ASSERT_EQ(expected.size(), 648u);

  // One MCU of white: the first luminance block codes the DC difference 126
  // (category 7: 11110, then 1111110) and the end of block 1010; the other
  // three code 00 1010; each chrominance block 00 00.  Six zero bits pad the
  // last byte.
  Append(&expected, {0xF7, 0xEA, 0x28, 0xA2, 0x80, 0x00, 0xFF, 0xD9});
  EXPECT_EQ(enc.stream, expected);
  EXPECT_EQ(enc.results, (std::vector<uint8_t>{kJpegLastRowDone, kJpegBufferReady, kJpegComplete}));
}

TEST(JpegStream, QualityScalesEveryQuantisationEntry) {
  const std::vector<uint8_t> app0 = JfifApp0(300);
  const std::vector<uint8_t> rgb(16 * 16 * 3, 90);
  struct Case {
    float fQuality;
    std::vector<uint8_t> luma8, chroma8;  // first entries of each table; empty = all equal to nAll
    uint8_t nAll;
  };
  const Case aCase[] = {
      {0.5f, {0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08, 0x07}, {0x09, 0x09, 0x09, 0x0C, 0x0B, 0x0C, 0x18, 0x0D}, 0},
      {300.0f, {}, {}, 0xFF},
      {255.0f, {}, {}, 0xFF},
      {0.001f, {}, {}, 0x01},
      {0.005f, {}, {}, 0x01},
  };
  for (const Case& c : aCase) {
    SCOPED_TRACE(c.fQuality);
    const std::vector<uint8_t> out = FirstBuffer(FilterParams(16, 16, app0, 2, c.fQuality), rgb);
    ASSERT_GT(out.size(), kDqtOffset + 134);
    ASSERT_EQ(out[kDqtOffset + 4], 0x00);
    ASSERT_EQ(out[kDqtOffset + 4 + 65], 0x01);
    const uint8_t* pLuma = &out[kDqtOffset + 5];
    const uint8_t* pChroma = &out[kDqtOffset + 5 + 65];
    if (c.luma8.empty()) {
      for (int k = 0; k < 64; ++k) {
        EXPECT_EQ(pLuma[k], c.nAll);
        EXPECT_EQ(pChroma[k], c.nAll);
      }
    } else {
      EXPECT_EQ(std::vector<uint8_t>(pLuma, pLuma + 8), c.luma8);
      EXPECT_EQ(std::vector<uint8_t>(pChroma, pChroma + 8), c.chroma8);
    }
  }
  // Quality 2 doubles and limits to 255: chrominance 99 becomes FF.
  const std::vector<uint8_t> out = FirstBuffer(FilterParams(16, 16, app0, 2, 2.0f), rgb);
  ASSERT_GT(out.size(), kDqtOffset + 134);
  EXPECT_EQ(out[kDqtOffset + 5], 32);
  EXPECT_EQ(out[kDqtOffset + 5 + 65 + 63], 0xC6);
  EXPECT_EQ(FirstBuffer(FilterParams(16, 16, app0, 2, 3.0f), rgb)[kDqtOffset + 5 + 65 + 63], 0xFF);
}

TEST(JpegStream, LongScanHandsOverBuffersThenEndsWithEoiAlone) {
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const Encoded enc = EncodeImage(FilterParams(200, 48, app0), Noise(200, 48));
  ASSERT_TRUE(enc.bOk);
  ASSERT_GE(enc.results.size(), 6u);

  // 16 after each of the first two MCU rows, 17 for every full buffer, 0 after
  // the last row, then the last buffer and 1.
  const size_t n = enc.results.size();
  EXPECT_EQ(enc.results[n - 3], kJpegLastRowDone);
  EXPECT_EQ(enc.results[n - 2], kJpegBufferReady);
  EXPECT_EQ(enc.results[n - 1], kJpegComplete);
  size_t nRows = 0, nBuffers = 0;
  for (size_t i = 0; i + 3 < n; ++i) {
    EXPECT_TRUE(enc.results[i] == kJpegRowNeeded || enc.results[i] == kJpegBufferReady) << i;
    nRows += enc.results[i] == kJpegRowNeeded;
    nBuffers += enc.results[i] == kJpegBufferReady;
  }
  EXPECT_EQ(nRows, 2u);
  EXPECT_GE(nBuffers, 3u);
  for (int32_t nLength : enc.lengths) {
    EXPECT_GT(nLength, 0);
    EXPECT_LE(nLength, kJpegOutputBufferSize);
  }
  ASSERT_GE(enc.stream.size(), 2u);
  EXPECT_EQ(enc.stream[enc.stream.size() - 2], 0xFF);
  EXPECT_EQ(enc.stream.back(), 0xD9);

  // Inside the scan every FF is followed by 00.
  size_t nStuffed = 0;
  for (size_t i = 648; i + 2 < enc.stream.size(); ++i) {
    if (enc.stream[i] == 0xFF) {
      EXPECT_EQ(enc.stream[i + 1], 0x00) << "at " << i;
      ++nStuffed;
    }
  }
  EXPECT_GT(nStuffed, 0u);
  EXPECT_TRUE(Decode(enc.stream).bOk);
}

TEST(JpegStream, StreamsAndBufferSplitsMatchThePlainCode) {
  // Digests (FNV-1a over the stream, then the length of every handed-over
  // buffer) taken from the encoder built with the plain stages alone, so that
  // the vector kernels are held to the same bytes and the same hand-overs on
  // whole images: edges in both directions, noise, both conversions and the
  // finest and coarsest tables.  Fed from the image where it lies, converted
  // into the row buffer, the stream is the same.
  struct Case {
    int nWidth, nHeight;
    bool bNoise;
    int16_t nSelector;
    float fQuality;
    size_t nSize;
    uint64_t qwDigest;
  };
  const Case aCase[] = {
      {203, 77, false, 2, 0.5f, 1199, 0x3578cda16e615190},   {203, 77, true, 2, 0.5f, 9781, 0x7b3939a05b48045f},
      {640, 480, false, 2, 0.5f, 10858, 0x0885d2c1d4326bf9}, {640, 480, false, 1, 0.5f, 8997, 0x224ca918d72aa0ee},
      {96, 64, true, 2, 0.001f, 13447, 0xdeb85ed917d91807},  {96, 64, true, 2, 300.0f, 746, 0x4e6a291013172b2f},
      {33, 35, true, 2, 0.5f, 1445, 0x03326bc56cb3bad7},
  };
  const std::vector<uint8_t> app0 = JfifApp0(600);
  for (const Case& c : aCase) {
    const std::vector<uint8_t> rgb = c.bNoise ? Noise(c.nWidth, c.nHeight) : PhotoLike(c.nWidth, c.nHeight);
    for (bool bFromSource : {false, true}) {
      const std::vector<uint8_t> image(rgb);
      const Encoded enc = EncodeImage(FilterParams(static_cast<uint16_t>(c.nWidth), static_cast<uint16_t>(c.nHeight),
                                                   app0, c.nSelector, c.fQuality),
                                      image, bFromSource);
      ASSERT_TRUE(enc.bOk);
      EXPECT_EQ(image, rgb);
      uint64_t qw = 1469598103934665603ull;
      for (uint8_t b : enc.stream) qw = (qw ^ b) * 1099511628211ull;
      for (int32_t n : enc.lengths) qw = (qw ^ static_cast<uint32_t>(n)) * 1099511628211ull;
      EXPECT_EQ(enc.stream.size(), c.nSize) << c.nWidth << " x " << c.nHeight << (bFromSource ? " from the image" : "");
      EXPECT_EQ(qw, c.qwDigest) << c.nWidth << " x " << c.nHeight << (bFromSource ? " from the image" : "");
    }
  }
}

TEST(JpegStream, RowsReadFromTheirSourceGiveTheStreamOfRowsConvertedInPlace) {
  // Rows read where they lie may be converted into planes of their own
  // rather than in place: every sampling layout, both conversions and an
  // image whose width and height leave partial blocks and steps.
  const uint8_t abOne[3] = {1, 1, 1};
  const uint8_t abTwo[3] = {2, 1, 1};
  struct Layout {
    const uint8_t* pH;
    const uint8_t* pV;
  };
  const Layout aLayout[] = {{abTwo, abTwo}, {abTwo, abOne}, {abOne, abOne}, {abOne, abTwo}};
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const std::vector<uint8_t> rgb = Noise(141, 45, 5);
  for (const Layout& l : aLayout) {
    for (int16_t nSelector : {2, 1}) {
      JpegParams params = FilterParams(141, 45, app0, nSelector);
      params.pHSampling = l.pH;
      params.pVSampling = l.pV;
      const Encoded inPlace = EncodeImage(params, rgb);
      const Encoded fromSource = EncodeImage(params, rgb, true);
      ASSERT_TRUE(inPlace.bOk);
      EXPECT_EQ(fromSource.stream, inPlace.stream) << int{l.pH[0]} << "x" << int{l.pV[0]} << " selector " << nSelector;
      EXPECT_EQ(fromSource.lengths, inPlace.lengths);
    }
  }
}

TEST(JpegStream, WorstCaseBlocksNeverPassTheBufferEnd) {
  // Noise with every quantisation entry 1 gives the longest blocks there
  // are: each buffer still holds at most 1024 bytes.
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const std::vector<uint8_t> rgb = Noise(320, 32, 99);
  const Encoded enc = EncodeImage(FilterParams(320, 32, app0, 2, 0.001f), rgb);
  ASSERT_TRUE(enc.bOk);
  for (int32_t nLength : enc.lengths) EXPECT_LE(nLength, kJpegOutputBufferSize);
  EXPECT_GT(enc.lengths.size(), 20u);
  EXPECT_TRUE(Decode(enc.stream).bOk);
}

TEST(JpegStream, ResumingAfterHandOverDoesNotConvertTwice) {
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const JpegParams params = FilterParams(256, 16, app0);
  JpegEncoder* pEnc = JpegCreate(&params);
  ASSERT_NE(pEnc, nullptr);
  const std::vector<uint8_t> rgb = Noise(256, 16, 3);
  std::vector<uint8_t> row(rgb);
  const int32_t nLength = static_cast<int32_t>(row.size());

  JpegResult r = JpegCompress(pEnc, row.data(), nLength);
  ASSERT_EQ(r.nJpegResult, kJpegBufferReady);  // the row needs several buffers
  JpegFreeBuffer(r.pJpegData);
  const std::vector<uint8_t> converted(row);
  EXPECT_NE(converted, rgb);
  int nCalls = 0;
  do {
    r = JpegCompress(pEnc, row.data(), nLength);
    if (r.nJpegResult == kJpegBufferReady) JpegFreeBuffer(r.pJpegData);
    EXPECT_EQ(row, converted);
  } while (r.nJpegResult == kJpegBufferReady && ++nCalls < 100);
  EXPECT_EQ(r.nJpegResult, kJpegLastRowDone);
  JpegRelease(pEnc);
}

TEST(JpegStream, ShortInputIsNotEncodedAndBottomRowTakesTheRowsLeft) {
  // Height 20: two MCU rows, the second fed with 4 pixel rows.  Width 17
  // gives two MCUs a row.
  const std::vector<uint8_t> app0 = JfifApp0(150);
  const JpegParams params = FilterParams(17, 20, app0);
  JpegEncoder* pEnc = JpegCreate(&params);
  ASSERT_NE(pEnc, nullptr);
  EXPECT_EQ(JpegInputRowBytes(pEnc), 17 * 48);
  EXPECT_EQ(JpegMcuRowLines(pEnc), 16);
  std::vector<uint8_t> rgb = PhotoLike(17, 20);
  std::vector<uint8_t> stream;
  auto collect = [&stream](const JpegResult& r) {
    if (r.nJpegResult == kJpegBufferReady) {
      stream.insert(stream.end(), r.pJpegData, r.pJpegData + r.nJpegLength);
      JpegFreeBuffer(r.pJpegData);
    }
  };

  const std::vector<uint8_t> original(rgb);
  EXPECT_EQ(JpegCompress(pEnc, rgb.data(), 17 * 3 * 16 - 1).nJpegResult, kJpegRowNeeded);
  EXPECT_EQ(JpegCompress(pEnc, nullptr, 17 * 3 * 16).nJpegResult, kJpegRowNeeded);
  EXPECT_EQ(rgb, original);  // untouched

  // Result 16 points past the MCU row just encoded.
  JpegResult r = JpegCompress(pEnc, rgb.data(), 17 * 3 * 20);
  EXPECT_EQ(r.nJpegResult, kJpegRowNeeded);
  EXPECT_EQ(r.pJpegData, rgb.data() + 17 * 3 * 16);
  EXPECT_EQ(r.nJpegLength, 17 * 3 * 4);
  uint8_t* pBottom = r.pJpegData;
  EXPECT_EQ(JpegCompress(pEnc, pBottom, 17 * 3 * 4 - 3).nJpegResult, kJpegRowNeeded);
  r = JpegCompress(pEnc, pBottom, 17 * 3 * 4);
  EXPECT_EQ(r.nJpegResult, kJpegLastRowDone);
  r = JpegCompress(pEnc, nullptr, 0);
  ASSERT_EQ(r.nJpegResult, kJpegBufferReady);
  collect(r);
  EXPECT_EQ(JpegCompress(pEnc, nullptr, 0).nJpegResult, kJpegComplete);
  EXPECT_EQ(JpegCompress(pEnc, nullptr, 0).nJpegResult, kJpegComplete);
  JpegRelease(pEnc);

  const Decoded d = Decode(stream);
  ASSERT_TRUE(d.bOk);
  EXPECT_EQ(d.nWidth, 17);
  EXPECT_EQ(d.nHeight, 20);
  EXPECT_GT(Psnr(d.pixels, original), 30.0);
}

TEST(JpegStream, AbandonedEncoderIsReleasedWithItsBuffer) {
  // Run under the sanitizer build: nothing may leak when a page is given up
  // halfway, nor over many pages.
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const JpegParams params = FilterParams(64, 64, app0);
  for (int nPage = 0; nPage < 200; ++nPage) {
    JpegEncoder* pEnc = JpegCreate(&params);
    ASSERT_NE(pEnc, nullptr);
    std::vector<uint8_t> row = Noise(64, 16, static_cast<uint32_t>(nPage));
    const JpegResult r = JpegCompress(pEnc, row.data(), static_cast<int32_t>(row.size()));
    if (r.nJpegResult == kJpegBufferReady) JpegFreeBuffer(r.pJpegData);
    JpegRelease(pEnc);
  }
  JpegRelease(nullptr);
  JpegFreeBuffer(nullptr);
  EXPECT_EQ(JpegCompress(nullptr, nullptr, 0).nJpegResult, kJpegComplete);
}

TEST(JpegStream, UnusableParametersGiveNoEncoder) {
  const std::vector<uint8_t> app0 = JfifApp0(600);
  const uint8_t abZero[3] = {0, 1, 1};
  const uint8_t abFive[3] = {5, 1, 1};
  const uint8_t abThree[3] = {3, 2, 1};  // 2 does not divide 3
  const uint8_t abFour[3] = {4, 1, 1};   // 4 x 4 + 2 blocks: more than 10 a MCU
  struct Case {
    const char* pszWhat;
    void (*pfnSpoil)(JpegParams*);
  };
  static const uint8_t* pZero = abZero;
  static const uint8_t* pFive = abFive;
  static const uint8_t* pThree = abThree;
  static const uint8_t* pFour = abFour;
  const Case aCase[] = {
      {"width 0", [](JpegParams* p) { p->nWidth = 0; }},
      {"height 0", [](JpegParams* p) { p->nHeight = 0; }},
      {"no components", [](JpegParams* p) { p->nComponents = 0; }},
      {"five components", [](JpegParams* p) { p->nComponents = 5; }},
      {"factor 0", [](JpegParams* p) { p->pHSampling = pZero; }},
      {"factor 5", [](JpegParams* p) { p->pVSampling = pFive; }},
      {"factors 3 and 2", [](JpegParams* p) { p->pHSampling = pThree; }},
      {"18 blocks a MCU", [](JpegParams* p) { p->pHSampling = p->pVSampling = pFour; }},
      {"quality NaN", [](JpegParams* p) { p->fQuality = std::nanf(""); }},
  };
  EXPECT_EQ(JpegCreate(nullptr), nullptr);
  for (const Case& c : aCase) {
    JpegParams params = FilterParams(16, 16, app0);
    c.pfnSpoil(&params);
    EXPECT_EQ(JpegCreate(&params), nullptr) << c.pszWhat;
  }
}
