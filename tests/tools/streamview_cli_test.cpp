// The viewer's command line: listing, --check status, and the pictures it
// writes (read back with libpng), for raster and JPEG pages.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include "tests/tools/stream_builder.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/streamview_cli.h"

using namespace streamtest;

namespace {

// A scratch directory that lasts as long as the object: the destructor removes it with everything
// the test or the viewer wrote into it.
struct TempDir {
  std::string path;
  TempDir() {
    std::string pattern = testing::TempDir() + "streamviewXXXXXX";
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer; the vector copies the
    // characters without the terminator, which is added by hand.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    EXPECT_NE(mkdtemp(buf.data()), nullptr);
    path = buf.data();
  }
  ~TempDir() {
    // The error_code overload reports failure instead of throwing; an exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  // Writes v as a binary file in the directory and returns its full path, so that a call can stand
  // directly among the arguments of RunViewer.
  std::string Write(const char* pszName, const Bytes& v) const {
    const std::string file = path + "/" + pszName;
    FILE* p = std::fopen(file.c_str(), "wb");
    EXPECT_NE(p, nullptr);
    EXPECT_EQ(std::fwrite(v.data(), 1, v.size(), p), v.size());
    std::fclose(p);
    return file;
  }
};

struct ViewerRun {
  int nStatus;
  std::string out;
  std::string err;
};

// Calls the viewer's entry point inside the test process, with temporary files in place of stdout
// and stderr, and returns its status and both texts. args is taken by value because the program
// name is put in front and argv points into the strings.
ViewerRun RunViewer(std::vector<std::string> args) {
  args.insert(args.begin(), "streamview");
  std::vector<char*> argv;
  // The pointers are collected after the insert above, which may move the strings. The closing
  // null is not counted in argc, which comes from args.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  FILE* pOut = std::tmpfile();
  FILE* pErr = std::tmpfile();
  ViewerRun run;
  run.nStatus = RunStreamView(static_cast<int>(args.size()), argv.data(), pOut, pErr);
  for (auto [pFile, pText] : {std::pair{pOut, &run.out}, std::pair{pErr, &run.err}}) {
    // The viewer leaves the position at the end of what it wrote; without the rewind the read
    // would find nothing.
    std::rewind(pFile);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), pFile)) > 0) pText->append(buf, n);
    std::fclose(pFile);
  }
  return run;
}

struct Png {
  uint32_t nWidth = 0;
  uint32_t nHeight = 0;
  std::vector<uint8_t> rgb;
  // Three bytes per pixel, rows packed without padding. x and y are not checked, so a test
  // compares the size first or knows it from the job.
  const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(y * nWidth + x) * 3]; }
};

// Reads a PNG through libpng's simplified interface, converted to 8-bit RGB whatever form the file
// is stored in. Returns false when the header or the pixels cannot be read.
bool ReadPng(const std::string& path, Png* pPng) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  // The format is chosen between the two read calls: the first fills in the file's own format, the
  // second converts to the one set here. PNG_IMAGE_SIZE below depends on it too.
  image.format = PNG_FORMAT_RGB;
  pPng->nWidth = image.width;
  pPng->nHeight = image.height;
  pPng->rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means tightly packed rows, which is the layout Png::At counts on.
  const bool bOk = png_image_finish_read(&image, nullptr, pPng->rgb.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return bOk;
}

// 150 dpi colour page: pixel 0 of line 2 cyan, pixel 1 of line 3 black.
Bytes InkedRasterJob() {
  Bytes v;
  JobHeader(v);
  RasterPageHeader(v, k150Color);
  Feed(v, 94 * 160);
  Block(v, 94, 5, {{10, {0xF0, 0x00, 0x00, 0x00}}, {19, {0x0F, 0x00, 0x00, 0x00}}});
  Feed(v, 94 * 160);
  Put(v, {0x0C});
  JobTrailer(v);
  return v;
}

// A baseline JPEG of a red left half and a blue right half, made by libjpeg.
Bytes MakeJpeg(int nWidth, int nHeight) {
  jpeg_compress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  // With a null buffer libjpeg allocates the memory itself and enlarges it as needed. pOut and
  // nOut hold the final result once jpeg_finish_compress has run, and the caller releases it with
  // free.
  unsigned char* pOut = nullptr;
  unsigned long nOut = 0;
  jpeg_mem_dest(&info, &pOut, &nOut);
  info.image_width = static_cast<JDIMENSION>(nWidth);
  info.image_height = static_cast<JDIMENSION>(nHeight);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; the quality comes after, since
  // the defaults would overwrite it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 95, TRUE);
  jpeg_start_compress(&info, TRUE);
  // Every line of the picture is the same, so one row is built and written nHeight times.
  std::vector<uint8_t> row(static_cast<size_t>(nWidth) * 3);
  for (int x = 0; x < nWidth; ++x) {
    const bool bLeft = x < nWidth / 2;
    row[3 * x] = bLeft ? 255 : 0;
    row[3 * x + 1] = 0;
    row[3 * x + 2] = bLeft ? 0 : 255;
  }
  while (info.next_scanline < info.image_height) {
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&info, &p, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes jpeg(pOut, pOut + nOut);
  std::free(pOut);
  return jpeg;
}

// The JPEG sent in data blocks of at most nBlock bytes, as a JPEG job.
Bytes JpegJob(const Bytes& jpeg, int nWidth, int nHeight, size_t nBlock) {
  Bytes v;
  JobHeader(v, 2);
  JpegPageHeader(v, nWidth, nHeight, true);
  for (size_t i = 0; i < jpeg.size(); i += nBlock) {
    // The last block takes what is left: 250 bytes with nBlock 100 go out as 100, 100 and 50.
    const size_t n = std::min(nBlock, jpeg.size() - i);
    Put(v, {'G'});
    Put16(v, static_cast<int>(n));
    Put(v, {0x00});
    v.insert(v.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(i),
             jpeg.begin() + static_cast<std::ptrdiff_t>(i + n));
  }
  // An empty block whose last byte is FF instead of 00 closes the JPEG data.
  Put(v, {'G', 0x00, 0x00, 0xFF});
  JobTrailer(v);
  return v;
}

// Raster colours are compared exactly with the default tolerance of 0; JPEG is lossy, so its
// pixels need some room.
void ExpectRgb(const uint8_t* p, int r, int g, int b, int nTolerance = 0) {
  EXPECT_NEAR(p[0], r, nTolerance);
  EXPECT_NEAR(p[1], g, nTolerance);
  EXPECT_NEAR(p[2], b, nTolerance);
}

}  // namespace

TEST(StreamViewCli, PngShowsInkWhereTheRecordsPutDots) {
  TempDir dir;
  const std::string file = dir.Write("page.prn", InkedRasterJob());
  const std::string prefix = dir.path + "/out";
  const ViewerRun run = RunViewer({"--png", prefix, "--planes", file});
  ASSERT_EQ(run.nStatus, kViewOk) << run.err;
  Png png;
  ASSERT_TRUE(ReadPng(prefix + "-1.png", &png));
  EXPECT_EQ(png.nWidth, 8u);
  EXPECT_EQ(png.nHeight, 4u);
  ExpectRgb(png.At(0, 2), 0, 255, 255);
  ExpectRgb(png.At(1, 3), 0, 0, 0);
  ExpectRgb(png.At(1, 2), 255, 255, 255);
  ExpectRgb(png.At(0, 3), 255, 255, 255);
  // The cyan plane alone has the cyan pixel and not the black one.
  Png cyan;
  ASSERT_TRUE(ReadPng(prefix + "-1-c.png", &cyan));
  ExpectRgb(cyan.At(0, 2), 0, 255, 255);
  ExpectRgb(cyan.At(1, 3), 255, 255, 255);
  Png black;
  ASSERT_TRUE(ReadPng(prefix + "-1-k.png", &black));
  ExpectRgb(black.At(1, 3), 0, 0, 0);
  ExpectRgb(black.At(0, 2), 255, 255, 255);
}

TEST(StreamViewCli, DotPictureHasOnePixelPerDot) {
  TempDir dir;
  const std::string file = dir.Write("page.prn", InkedRasterJob());
  const std::string prefix = dir.path + "/dots";
  ASSERT_EQ(RunViewer({"--png", prefix, "--dots", file}).nStatus, kViewOk);
  Png png;
  ASSERT_TRUE(ReadPng(prefix + "-1.png", &png));
  EXPECT_EQ(png.nWidth, 32u);
  EXPECT_EQ(png.nHeight, 4u);
  // Dot 3 is the last of the cyan pixel's four dots and dot 4 the first of the black pixel's, so
  // an error of one dot in either direction shows here.
  ExpectRgb(png.At(3, 2), 0, 255, 255);
  ExpectRgb(png.At(4, 3), 0, 0, 0);
  ExpectRgb(png.At(4, 2), 255, 255, 255);
}

TEST(StreamViewCli, JpegPageIsJoinedFromItsBlocksAndDecoded) {
  const Bytes jpeg = MakeJpeg(32, 16);
  // The JPEG's tables alone take several hundred bytes, so blocks of 100 force the decoder to join
  // several.
  const Bytes job = JpegJob(jpeg, 32, 16, 100);
  ParsedStream s;
  ASSERT_EQ(ParseStream(job, &s), kStreamOk);
  IssueList issues{};
  DecodedPage page;
  ASSERT_EQ(DecodePage(s, 0, DecodeOptions{}, &page, &issues), kStreamOk);
  EXPECT_EQ(issues.nCount, 0u);
  EXPECT_TRUE(page.bJpeg);
  EXPECT_EQ(page.nWidth, 32);
  EXPECT_EQ(page.nHeight, 16);
  // Both points lie 12 pixels from the colour edge at x = 16, clear of the blur that compression
  // leaves there.
  ExpectRgb(page.pRgb + (8 * 32 + 4) * 3, 255, 0, 0, 12);
  ExpectRgb(page.pRgb + (8 * 32 + 28) * 3, 0, 0, 255, 12);
  FreeDecodedPage(&page);
  FreeIssueList(&issues);
  FreeParsedStream(&s);

  TempDir dir;
  const std::string prefix = dir.path + "/jpeg";
  ASSERT_EQ(RunViewer({"--png", prefix, dir.Write("jpeg.prn", job)}).nStatus, kViewOk);
  Png png;
  ASSERT_TRUE(ReadPng(prefix + "-1.png", &png));
  EXPECT_EQ(png.nWidth, 32u);
  ExpectRgb(png.At(28, 8), 0, 0, 255, 12);
}

TEST(StreamViewCli, CheckFaultsJpegThatIsCutOrMisSized) {
  const Bytes jpeg = MakeJpeg(32, 16);
  TempDir dir;
  const ViewerRun good = RunViewer({"--check", dir.Write("good.prn", JpegJob(jpeg, 32, 16, 4096))});
  EXPECT_EQ(good.nStatus, kViewOk) << good.out;
  // The JPEG is whole but 16 lines high where the header says 24, so the fault shows only when the
  // two sizes are compared.
  const ViewerRun sized = RunViewer({"--check", dir.Write("sized.prn", JpegJob(jpeg, 32, 24, 4096))});
  EXPECT_EQ(sized.nStatus, kViewFaults);
  EXPECT_NE(sized.out.find("page header says 32 x 24"), std::string::npos) << sized.out;
  // Half the JPEG is wrapped in blocks with correct lengths and a closing block, so the framing is
  // sound and the damage lies in the JPEG data itself.
  const Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  const ViewerRun cut = RunViewer({"--check", dir.Write("cut.prn", JpegJob(cutJpeg, 32, 16, 4096))});
  EXPECT_EQ(cut.nStatus, kViewFaults);
  EXPECT_NE(cut.out.find("JPEG data"), std::string::npos) << cut.out;
}

// A long job of small pages: every page is counted and checked, past the
// 16-bit ends (32767 and 65535), and a fault in the last page is that
// page's.
TEST(StreamViewCli, CheckCountsJobsOfAnyLength) {
  // Each page is 817 bytes, which makes each of the two jobs about 57 MB.
  constexpr int kPages = 70000;
  TempDir dir;
  Bytes good;
  JobHeader(good);
  size_t nLastPage = 0;
  for (int i = 0; i < kPages; ++i) {
    nLastPage = good.size();
    RasterPageHeader(good, k150Color);
    Feed(good, 94 * 160);
    Put(good, {0x0C});
  }
  Bytes bad = good;
  JobTrailer(good);
  // Offset 20 is the gap between the second N command and the P command of the last page's header,
  // so EE stands alone as one unknown byte and spoils no parameter.
  bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(nLastPage) + 20, 0xEE);
  JobTrailer(bad);

  const ViewerRun ok = RunViewer({"--check", dir.Write("long.prn", good)});
  EXPECT_EQ(ok.nStatus, kViewOk) << ok.out.substr(0, 2000);
  EXPECT_EQ(ok.out, "OK: 70000 page(s), no faults\n");

  const ViewerRun faults = RunViewer({"--check", dir.Write("bad.prn", bad)});
  EXPECT_EQ(faults.nStatus, kViewFaults);
  // A page number cut to 16 bits would read 4464 here (70000 - 65536).
  EXPECT_NE(faults.out.find("page 70000: 1 unknown byte starting with EE"), std::string::npos) << faults.out.substr(0, 2000);
  EXPECT_NE(faults.out.find("1 fault(s) in 70000 page(s)"), std::string::npos) << faults.out.substr(0, 2000);
}

TEST(StreamViewCli, CheckStatusAndListing) {
  TempDir dir;
  const Bytes good = InkedRasterJob();
  Bytes bad = good;
  // The slots begin at byte 4924 and the two records take six bytes each, so byte 5000 is the Z of
  // slot 66. EE before it interrupts the block, which gives two faults: a short block and an
  // unknown byte.
  bad.insert(bad.begin() + 5000, 0xEE);  // inside the first block's slots
  const std::string goodFile = dir.Write("good.prn", good);
  const std::string badFile = dir.Write("bad.prn", bad);

  const ViewerRun ok = RunViewer({"--check", goodFile});
  EXPECT_EQ(ok.nStatus, kViewOk);
  EXPECT_NE(ok.out.find("OK: 1 page(s), no faults"), std::string::npos) << ok.out;

  const ViewerRun faults = RunViewer({"--check", badFile});
  EXPECT_EQ(faults.nStatus, kViewFaults);
  EXPECT_NE(faults.out.find("page 1: raster block holds"), std::string::npos) << faults.out;
  EXPECT_NE(faults.out.find("unknown byte"), std::string::npos) << faults.out;

  const ViewerRun list = RunViewer({goodFile});
  EXPECT_EQ(list.nStatus, kViewOk);
  // Hexadecimal 1007 is 4103: the 4096 zeros and seven command bytes of JobHeader come before the
  // first page.
  EXPECT_NE(list.out.find("00001007  mode       raster, page 1 starts"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("94 lines x 5 slots, 470 slots read, 2 line records (C 1 M 0 Y 0 K 1)"),
            std::string::npos)
      << list.out;
  EXPECT_NE(list.out.find("page 1: raster, R 02 00 (150 lpi)"), std::string::npos) << list.out;

  // Wrong usage and an unreadable file give kViewFailed, a different status from kViewFaults,
  // which means the stream was read and found damaged.
  EXPECT_EQ(RunViewer({}).nStatus, kViewFailed);
  EXPECT_EQ(RunViewer({"--width", "x", goodFile}).nStatus, kViewFailed);
  EXPECT_EQ(RunViewer({"--dots", goodFile}).nStatus, kViewFailed);  // --dots needs --png
  const ViewerRun missing = RunViewer({dir.path + "/none.prn"});
  EXPECT_EQ(missing.nStatus, kViewFailed);
  EXPECT_NE(missing.err.find("cannot be read"), std::string::npos);
}
