// Printing through a real CUPS server as users and administrators do it:
// copies, every spelling of the two-way options, queue defaults set with
// lpadmin, the setup tool's settings, cancelling a job on the file device
// and on the socket backend, print quality over IPP, and the README's own
// commands.  Each job is read back with the stream reader and judged as
// the printer would see it.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cups/cups_options.h"
#include "tests/cups/cups_server.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace fs = std::filesystem;
using qvcups::Blur;
using qvcups::JobResult;

namespace {

// A parsed stream that frees itself.
struct Stream {
  explicit Stream(const std::vector<uint8_t>& data) : nStatus(ParseStream(data, &s)) {}
  ~Stream() { FreeParsedStream(&s); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ParsedStream s{};  // before nStatus: filled by the parse that sets it
  int nStatus;
};

// What the printer's check of the whole stream finds, "" when nothing.
std::string StreamIssues(const ParsedStream& s) {
  IssueList issues{};
  const int nStatus = CheckStream(s, &issues);
  std::string out = nStatus == kStreamOk ? "" : std::string("check failed: ") + StreamStatusText(nStatus) + "\n";
  for (size_t i = 0; i < issues.nCount && i < 5; ++i) out += std::string(issues.pIssues[i].szText) + "\n";
  if (issues.nCount > 5) out += std::to_string(issues.nCount) + " issues in all\n";
  FreeIssueList(&issues);
  return out;
}

std::string Join(const std::vector<int>& v) {
  std::string out;
  for (int n : v) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

// Upside down is the page turned half a turn: flipped both ways.
enum class Turn { kNone, kMirror, kUpsideDown };

// A page at the raster size given, turned as asked, as the eye sees it:
// cells of 10 x 10 pixels (1/15 inch at 150 dpi) of mean RGB.  The page is
// turned before the cells are made, so that they fall on the same pixels
// whatever the raster size.
struct Picture {
  std::vector<double> cells;
  int nW = 0, nH = 0;
};

Picture Look(const ParsedStream& s, size_t nPage, int nWidth, int nHeight, Turn turn = Turn::kNone) {
  Picture pic;
  DecodedPage page{};
  if (DecodePage(s, nPage, DecodeOptions{nWidth, nHeight, false}, &page, nullptr) == kStreamOk && page.pRgb) {
    std::vector<uint8_t> rgb(page.pRgb, page.pRgb + static_cast<size_t>(page.nWidth) * page.nHeight * 3);
    for (int y = 0; y < page.nHeight && turn != Turn::kNone; ++y)
      for (int x = 0; x < page.nWidth; ++x) {
        const int sx = page.nWidth - 1 - x, sy = turn == Turn::kUpsideDown ? page.nHeight - 1 - y : y;
        std::copy_n(page.pRgb + (static_cast<size_t>(sy) * page.nWidth + sx) * 3, 3,
                    rgb.data() + (static_cast<size_t>(y) * page.nWidth + x) * 3);
      }
    pic.cells = Blur(rgb.data(), page.nWidth, page.nHeight, 10, &pic.nW, &pic.nH);
  }
  FreeDecodedPage(&page);
  return pic;
}

// Mean difference (of 255) between two pictures of the same size.
double Difference(const Picture& a, const Picture& b) {
  if (a.cells.empty() || a.nW != b.nW || a.nH != b.nH) return 1e9;
  double sum = 0;
  for (size_t i = 0; i < a.cells.size(); ++i) sum += std::fabs(a.cells[i] - b.cells[i]);
  return sum / static_cast<double>(a.cells.size());
}

// The document page (1-based) each printed page shows, by the nearest of
// the pages of a print of the document once; 0 for a page like none.
// Copies are not byte for byte the same (the halftone's noise goes on from
// page to page), but they look the same.
std::vector<int> PagesOf(const ParsedStream& s, const std::vector<Picture>& once, int nW, int nH) {
  std::vector<int> pages;
  for (size_t i = 0; i < s.nPages; ++i) {
    const Picture pic = Look(s, i, nW, nH);
    int nBest = 0;
    double dBest = 3.0;
    for (size_t k = 0; k < once.size(); ++k) {
      const double d = Difference(pic, once[k]);
      if (d < dBest) {
        dBest = d;
        nBest = static_cast<int>(k) + 1;
      }
    }
    pages.push_back(nBest);
  }
  return pages;
}

double MeanLevel(const Picture& p) {
  double sum = 0;
  for (double v : p.cells) sum += v;
  return p.cells.empty() ? 0 : sum / static_cast<double>(p.cells.size());
}

class CupsPrinting : public qvcups::CupsServerTest {
 protected:
  static fs::path Doc() { return server_->Document("doc"); }

  // The raster size of A4 at a resolution, from the paper information.
  static void A4Raster(int nDpi, int* pnW, int* pnH) {
    QvPaperList papers;
    const QvPaperSize* p = LoadPaperList(QV_CUPS_DATA_DIR "paperinf", &papers) ? FindPaper(papers, "A4") : nullptr;
    *pnW = p != nullptr ? p->nWidth600 * nDpi / 600 : 0;
    *pnH = p != nullptr ? p->nHeight600 * nDpi / 600 : 0;
  }

};

// One page of line art at 150 dpi on plain paper: what the option cases
// change.
constexpr const char* kOnePage = "-o print-scaling=none -o PageSize=A4 -o Resolution=150dpi -o page-ranges=2";

}  // namespace

TEST_F(CupsPrinting, TheReadmeModelNameIsListedAndMakesTheQueue) {
  // The queue of the fixture is made with "-m quivane/quivane-ka105x.ppd";
  // cups-driverd lists every model's PPD file under that name too.
  std::string out;
  const std::string list = "lpinfo -h " + server_->Host() + " -m";
  ASSERT_EQ(qvcups::RunShell(list, &out), 0) << out;
  for (const char* psz : {"quivane/quivane-ka105x.ppd ", "quivane/quivane-ka101x.ppd ", "quivane/quivane-kb710xn.ppd "}) {
    EXPECT_NE(out.find(psz), std::string::npos) << psz << " not in:\n" << out;
  }
  const std::string options = "lpoptions -h " + server_->Host() + " -p qv -l";
  ASSERT_EQ(qvcups::RunShell(options, &out), 0) << out;
  EXPECT_NE(out.find("QvMirrorPrint"), std::string::npos) << out;
}

TEST_F(CupsPrinting, CopiesAreMadeOnceAndCountedOnce) {
  // The document once: the fingerprint of each of its three pages.
  const JobResult once = server_->Print("qv", "-o print-scaling=none -o Resolution=150dpi", Doc());
  Stream base(once.stream);
  ASSERT_EQ(base.nStatus, kStreamOk);
  ASSERT_EQ(base.s.nPages, 3u);
  int nW = 0, nH = 0;
  A4Raster(150, &nW, &nH);
  std::vector<Picture> pages;
  for (size_t i = 0; i < 3; ++i) pages.push_back(Look(base.s, i, nW, nH));
  ASSERT_GT(Difference(pages[0], pages[1]), 10.0);
  ASSERT_GT(Difference(pages[1], pages[2]), 10.0);
  EXPECT_EQ(once.status.nImpressions, 3);

  struct CopiesCase {
    const char* pszArgs;
    const char* pszPages;  // the document's pages in the order printed
  };
  const CopiesCase cases[] = {
      {"-n 3", "1,1,1,2,2,2,3,3,3"},
      {"-n 3 -o collate=false", "1,1,1,2,2,2,3,3,3"},
      {"-n 3 -o collate=true", "1,2,3,1,2,3,1,2,3"},
      {"-n 3 -o page-ranges=1-2", "1,1,1,2,2,2"},
      {"-n 3 -o collate=true -o page-ranges=1-2", "1,2,1,2,1,2"},
  };
  for (const CopiesCase& c : cases) {
    SCOPED_TRACE(c.pszArgs);
    const JobResult r = server_->Print("qv", std::string("-o print-scaling=none -o Resolution=150dpi ") + c.pszArgs, Doc());
    Stream st(r.stream);
    ASSERT_EQ(st.nStatus, kStreamOk);
    EXPECT_EQ(StreamIssues(st.s), "");
    EXPECT_EQ(Join(PagesOf(st.s, pages, nW, nH)), c.pszPages);
    // Each copy is counted once: the impressions are the pages printed.
    EXPECT_EQ(r.status.nImpressions, static_cast<int>(st.s.nPages));
    std::printf("lp %s: %zu pages in the stream, job-impressions-completed %d, job-media-sheets-completed %d\n",
                c.pszArgs, st.s.nPages, r.status.nImpressions, r.status.nSheets);
  }
}

TEST_F(CupsPrinting, TwoWayOptionsTakeEverySpellingCupsHandsOn) {
  int nW = 0, nH = 0;
  A4Raster(150, &nW, &nH);
  enum class Expect { kSame, kMirrored, kUpsideDown, kOtherDirection, kFourInks, kDiffers, kLighter };
  struct OptionCase {
    const char* pszBase;  // options of the print it is compared with, besides kOnePage
    const char* pszArgs;  // what this case adds
    Expect expect;
    bool bWarns;          // a value that matches no choice: a warning in the job log
  };
  const OptionCase cases[] = {
      {"", "-o QvMirrorPrint", Expect::kMirrored, false},  // the bare word: "true"
      {"", "-o QvMirrorPrint=ON", Expect::kMirrored, false},
      {"", "-o QvMirrorPrint=yes", Expect::kMirrored, false},
      {"", "-o qvmirrorprint=TRUE", Expect::kMirrored, false},
      {"", "-o noQvMirrorPrint", Expect::kSame, false},  // "false"
      {"", "-o QvMirrorPrint=Off", Expect::kSame, false},
      {"", "-o QvMirrorPrint=NO", Expect::kSame, false},
      {"", "-o QvMirrorPrint=sideways", Expect::kSame, true},
      {"", "-o QvReversePrinting=true", Expect::kUpsideDown, false},
      {"", "-o QvReversePrinting", Expect::kUpsideDown, false},
      {"", "-o QvBiDirPrint=no", Expect::kOtherDirection, false},
      {"", "-o QvBiDirPrint=Yes", Expect::kSame, false},
      // Slow drying changes plain paper and greyscale prints: grey through
      // all four inks, and error diffusion in place of dither.
      {"-o ColorModel=Gray", "-o QvSlowDrying=on", Expect::kFourInks, false},
      {"-o QvHalfTone=Dither", "-o QvSlowDrying=True", Expect::kDiffers, false},
      {"", "-o QvBrightness=30", Expect::kSame, false},  // nothing without Color Enhancement
      {"", "-o QvColorEnhance=yes -o QvBrightness=30", Expect::kLighter, false},
  };
  std::vector<std::pair<std::string, JobResult>> bases;
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(std::string(c.pszBase) + " " + c.pszArgs);
    auto it = std::find_if(bases.begin(), bases.end(), [&](const auto& b) { return b.first == c.pszBase; });
    if (it == bases.end()) {
      bases.emplace_back(c.pszBase, server_->Print("qv", std::string(kOnePage) + " " + c.pszBase, Doc()));
      it = bases.end() - 1;
    }
    const std::vector<uint8_t>& base = it->second.stream;
    ASSERT_FALSE(base.empty());
    const JobResult r = server_->Print("qv", std::string(kOnePage) + " " + c.pszBase + " " + c.pszArgs, Doc());
    ASSERT_FALSE(r.stream.empty());
    const std::string log = server_->JobLog(r.nJob);
    EXPECT_EQ(log.find("matches no choice") != std::string::npos, c.bWarns) << log;
    if (c.expect == Expect::kSame) {
      EXPECT_TRUE(r.stream == base) << "the stream differs from the print without the option";
      continue;
    }
    EXPECT_FALSE(r.stream == base) << "the stream is the print without the option";
    Stream st(r.stream), bs(base);
    ASSERT_EQ(st.nStatus, kStreamOk);
    ASSERT_EQ(st.s.nPages, 1u);
    ASSERT_EQ(bs.s.nPages, 1u);
    EXPECT_EQ(StreamIssues(st.s), "");
    const Picture pic = Look(st.s, 0, nW, nH), basePic = Look(bs.s, 0, nW, nH);
    switch (c.expect) {
      case Expect::kMirrored:
      case Expect::kUpsideDown: {
        const Turn turn = c.expect == Expect::kMirrored ? Turn::kMirror : Turn::kUpsideDown;
        const double dTurned = Difference(pic, Look(bs.s, 0, nW, nH, turn));
        const double dStraight = Difference(pic, basePic);
        std::printf("%s: mean difference %.1f from the plain page turned, %.1f from it as it is\n", c.pszArgs,
                    dTurned, dStraight);
        EXPECT_LT(dTurned, 3.0);
        EXPECT_GT(dStraight, 10 * dTurned + 10.0);
        break;
      }
      case Expect::kOtherDirection:
        EXPECT_NE(st.s.pPages[0].nDirection, bs.s.pPages[0].nDirection);
        break;
      case Expect::kFourInks:
        EXPECT_EQ(bs.s.pPages[0].nInkMode == 0x00 || bs.s.pPages[0].nInkMode == 0x30, true) << bs.s.pPages[0].nInkMode;
        EXPECT_EQ(st.s.pPages[0].nInkMode == 0x10 || st.s.pPages[0].nInkMode == 0x31, true) << st.s.pPages[0].nInkMode;
        break;
      case Expect::kLighter:
        std::printf("%s: mean level %.1f, plain page %.1f\n", c.pszArgs, MeanLevel(pic), MeanLevel(basePic));
        EXPECT_GT(MeanLevel(pic), MeanLevel(basePic) + 3.0);
        break;
      default:
        break;
    }
  }
}

TEST_F(CupsPrinting, QueueDefaultsPrintUnlessTheJobChooses) {
  // A queue whose defaults are set the CUPS way prints what a job on a
  // plain queue prints when it chooses them itself.
  ASSERT_EQ(server_->AddQueue("qvdefaults", "ka105x", "-o MediaType=Glossy -o QvMirrorPrint=True"), "");
  const JobResult chosen = server_->Print("qv", std::string(kOnePage) + " -o MediaType=Glossy -o QvMirrorPrint=True", Doc());
  const JobResult byQueue = server_->Print("qvdefaults", kOnePage, Doc());
  ASSERT_FALSE(byQueue.stream.empty());
  EXPECT_TRUE(byQueue.stream == chosen.stream) << "the queue's defaults were not printed";
  Stream st(byQueue.stream);
  ASSERT_EQ(st.nStatus, kStreamOk);
  ASSERT_EQ(st.s.nPages, 1u);
  EXPECT_EQ(st.s.pPages[0].nMedia, 0x02);  // Glossy
  // What the job chooses wins over the queue's defaults.
  const JobResult plain = server_->Print("qv", kOnePage, Doc());
  const JobResult overridden =
      server_->Print("qvdefaults", std::string(kOnePage) + " -o MediaType=Plain -o QvMirrorPrint=False", Doc());
  EXPECT_TRUE(overridden.stream == plain.stream) << "the job's choices lost to the queue's defaults";
}

TEST_F(CupsPrinting, SetupToolSettingsApplyWhenNeitherJobNorQueueChooses) {
  // A model no other test prints with: its settings file in the build's
  // data folder is changed here and put back as it was.
  const std::string model = "kb410xw";
  const fs::path rc = fs::path(QV_CUPS_DATA_DIR) / model / "inf" / ("qv" + model + "rc");
  const std::vector<uint8_t> saved = qvcups::ReadFile(rc);
  ASSERT_FALSE(saved.empty()) << rc;
  struct Restore {
    const fs::path& path;
    const std::vector<uint8_t>& bytes;
    ~Restore() {
      std::ofstream(path, std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  } restore{rc, saved};
  ASSERT_EQ(server_->AddQueue("qvsetup", model), "");
  const JobResult chosen =
      server_->Print("qvsetup", std::string(kOnePage) + " -o MediaType=Inkjet -o QvHalfTone=Dither", Doc());
  ASSERT_FALSE(chosen.stream.empty());

  // The README's "ka105x-setup -md Inkjet -ht Dither", for this model.
  const std::string setup = "bash -c 'exec -a " + model + "-setup " QV_SETUPTOOL " -md Inkjet -ht Dither'";
  std::string out;
  ASSERT_EQ(qvcups::RunShell(setup, &out), 0) << qvcups::Failed(setup, -1, out);
  const JobResult bySetup = server_->Print("qvsetup", kOnePage, Doc());
  EXPECT_TRUE(bySetup.stream == chosen.stream) << "the setup tool's Inkjet and Dither were not printed";

  // The queue's default wins over the setup tool's, the job's over both.
  struct Case {
    const char* pszQueueDefault;  // lpadmin -o
    const char* pszJob;           // lp -o
    int nMedia;                   // "N" 05 byte
  };
  const Case cases[] = {
      {"", "", 0x01},                           // Inkjet, from the settings file
      {"MediaType=Glossy", "", 0x02},           // the queue's
      {"MediaType=Glossy", "MediaType=Plain", 0x00},  // the job's
      {"MediaType=PrinterDefault", "", 0x01},   // the queue back to the printer's setting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pszQueueDefault) + " / " + c.pszJob);
    if (*c.pszQueueDefault != '\0') {
      const std::string cmd = "lpadmin -h " + server_->Host() + " -p qvsetup -o " + c.pszQueueDefault;
      ASSERT_EQ(qvcups::RunShell(cmd, &out), 0) << out;
    }
    const JobResult r =
        server_->Print("qvsetup", std::string(kOnePage) + (*c.pszJob ? std::string(" -o ") + c.pszJob : ""), Doc());
    Stream st(r.stream);
    ASSERT_EQ(st.nStatus, kStreamOk);
    ASSERT_EQ(st.s.nPages, 1u);
    EXPECT_EQ(st.s.pPages[0].nMedia, c.nMedia);
  }
}

// What a network printer would be for the socket backend: a loopback
// listener that takes everything until the backend closes the connection.
// Each wait is bounded, and ending the test ends the listener.
struct Listener {
  int fdListen = -1;
  int nPort = 0;
  std::thread thread;
  std::atomic<bool> bStop{false};
  std::vector<uint8_t> received;
  bool bClosed = false;  // the backend closed the connection

  bool Start() {
    fdListen = qvcups::BindLoopback(&nPort);
    if (fdListen < 0 || listen(fdListen, 4) != 0) return false;
    thread = std::thread([this] { Run(); });
    return true;
  }
  // Waits (up to a minute without data) for the backend to close.
  void Finish() {
    if (thread.joinable()) thread.join();
  }
  ~Listener() {
    bStop = true;
    Finish();
    if (fdListen >= 0) close(fdListen);
  }

 private:
  // Waits for fd to be readable: false after a minute or when stopped.
  bool Ready(int fd) {
    for (int i = 0; i < 600 && !bStop; ++i) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) == 1) return true;
    }
    return false;
  }
  void Run() {
    if (!Ready(fdListen)) return;
    const int fd = accept(fdListen, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t buf[65536];
    while (Ready(fd)) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) {
        bClosed = n == 0;
        break;
      }
      received.insert(received.end(), buf, buf + n);
    }
    close(fd);
  }
};

// Cancelling a long job while it prints: the job ends cancelled and what
// the printer received ends cleanly, every page it started ended and the
// job trailer last, on the file device and through the socket backend.
class CupsCancel : public CupsPrinting, public ::testing::WithParamInterface<bool> {};

TEST_P(CupsCancel, CancelledJobEndsWithTheTrailer) {
  const bool bSocket = GetParam();
  Listener listener;
  if (bSocket) {
    ASSERT_TRUE(listener.Start());
  }
  const std::string queue = bSocket ? "qvsocket" : "qvfile";
  const std::string uri = bSocket ? "socket://127.0.0.1:" + std::to_string(listener.nPort) : "";
  ASSERT_EQ(server_->AddQueue(queue, "ka105x", "", uri), "");
  const int nPages = 24;
  std::string pages;
  for (int i = 0; i < nPages / 2; ++i) pages += std::string(i ? "," : "") + "art,text";
  const fs::path doc = server_->Document("long", "a4", pages);
  fs::remove(server_->OutFile(queue));
  const int nJob = server_->Submit(queue, "-o print-scaling=none -o Resolution=600dpi", doc);
  ASSERT_GT(nJob, 0);
  // Cancelled while the filter sends its third page: the server counts
  // each page as the filter reports it done.
  bool bStarted = false;
  for (int i = 0; i < 1200 && !bStarted; ++i) {
    const qvcups::JobStatus now = server_->Status(nJob);
    bStarted = now.nImpressions >= 2;
    if (!bStarted && now.nState >= IPP_JSTATE_CANCELED) break;
    if (!bStarted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(bStarted) << "page 3 never started; the job's log:\n" << server_->JobLog(nJob);
  // A moment into the page (line art from its top), so that the cancel
  // mostly comes with ink of the page already sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string cancel = "cancel -h " + server_->Host() + " " + queue + "-" + std::to_string(nJob);
  std::string out;
  ASSERT_EQ(qvcups::RunShell(cancel, &out), 0) << out;
  const qvcups::JobStatus status = server_->Wait(nJob);
  EXPECT_EQ(status.nState, IPP_JSTATE_CANCELED) << server_->JobLog(nJob);
  // The server calls the job cancelled at once; the filter still ends the
  // printer's stream.  Taken when the backend closes the connection, or
  // when the file has not grown for a second (within half a minute).
  if (!bSocket) {
    std::error_code ec;
    uintmax_t nLast = 0;
    for (int i = 0, nSame = 0; i < 300 && nSame < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const uintmax_t n = fs::file_size(server_->OutFile(queue), ec);
      nSame = !ec && n == nLast ? nSame + 1 : 0;
      nLast = ec ? 0 : n;
    }
  }
  if (bSocket) {
    listener.Finish();
    EXPECT_TRUE(listener.bClosed) << "the backend did not close the connection";
  }
  const std::vector<uint8_t> stream = bSocket ? listener.received : qvcups::ReadFile(server_->OutFile(queue));
  Stream st(stream);
  ASSERT_EQ(st.nStatus, kStreamOk);
  std::printf("cancelled at page 3 of %d (%s): %zu bytes, %zu pages in the stream, state %d\n", nPages,
              bSocket ? "socket backend" : "file device", stream.size(), st.s.nPages, status.nState);
  if (st.s.nPages > 0) std::printf("last page: %u line records\n", st.s.pPages[st.s.nPages - 1].nLineRecords);
  EXPECT_TRUE(st.s.bJobHeader);
  EXPECT_TRUE(st.s.bTrailer) << "the stream does not end with the job trailer";
  EXPECT_GE(st.s.nPages, 2u);
  EXPECT_LT(st.s.nPages, static_cast<size_t>(nPages));
  for (size_t i = 0; i < st.s.nPages; ++i) {
    EXPECT_TRUE(st.s.pPages[i].bEnded) << "page " << i + 1 << " not ended";
  }
  EXPECT_EQ(StreamIssues(st.s), "");
}

INSTANTIATE_TEST_SUITE_P(Device, CupsCancel, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "SocketBackend" : "FileDevice");
                         });

TEST_F(CupsPrinting, PrintQualityIsOfferedOverIppAndPrintsItsMode) {
  ASSERT_TRUE(qvcups::Exists("/usr/bin/ipptool")) << "ipptool (package cups-ipp-utils) is needed";
  const fs::path test = server_->Dir() / "quality.test";
  std::ofstream(test) << "{\n  NAME \"print-quality-supported\"\n  OPERATION Get-Printer-Attributes\n"
                         "  GROUP operation-attributes-tag\n  ATTR charset attributes-charset utf-8\n"
                         "  ATTR naturalLanguage attributes-natural-language en\n  ATTR uri printer-uri $uri\n"
                         "  ATTR keyword requested-attributes print-quality-supported,print-quality-default\n"
                         "  STATUS successful-ok\n  EXPECT print-quality-supported OF-TYPE enum\n"
                         "  DISPLAY print-quality-supported\n  DISPLAY print-quality-default\n}\n";
  const std::string ask = "ipptool -t ipp://" + server_->Host() + "/printers/qv " + test.string();
  std::string out;
  ASSERT_EQ(qvcups::RunShell(ask, &out), 0) << qvcups::Failed(ask, -1, out);
  const size_t at = out.find("print-quality-supported (");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string supported = out.substr(at, out.find('\n', at) - at);
  std::printf("%s\n", supported.c_str());
  for (const char* psz : {"draft", "normal", "high"}) {
    EXPECT_NE(supported.find(psz), std::string::npos) << supported;
  }

  // Each quality prints the mode the man page names: its vertical dpi.
  struct QualityCase {
    const char* pszArgs;
    int nVerticalDpi;
  };
  const QualityCase cases[] = {
      {"-o print-quality=3", 300},                             // Draft, 300 x 300
      {"-o print-quality=4", 600},                             // Normal, the Resolution's (600 by default)
      {"-o print-quality=5", 1200},                            // High: Fine, 1200 x 1200
      {"-o print-quality=5 -o QvHighQuality=Photo", 2400},     // 1200 x 2400
      {"-o print-quality=5 -o QvHighQuality=Highest", 6000},   // 1200 x 6000
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.pszArgs);
    const JobResult r =
        server_->Print("qv", std::string("-o print-scaling=none -o PageSize=A4 -o page-ranges=2 ") + c.pszArgs, Doc());
    Stream st(r.stream);
    ASSERT_EQ(st.nStatus, kStreamOk);
    ASSERT_EQ(st.s.nPages, 1u);
    EXPECT_EQ(st.s.pPages[0].nVerticalDpi, c.nVerticalDpi);
    EXPECT_EQ(StreamIssues(st.s), "");
  }
}

TEST_F(CupsPrinting, TheReadmeCommandsPrintAsTheReadmeSays) {
  // The README's commands for a queue "office", with a file in place of
  // its USB device; documents of our generator stand in for its files.
  ASSERT_EQ(server_->AddQueue("office", "ka105x"), "");
  const fs::path photo = server_->Dir() / "doc" / "photo.jpg";
  const std::string jpeg = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r100 -dFirstPage=3 -dLastPage=3 -sOutputFile=" +
                           photo.string() + " " + Doc().string();
  std::string out;
  ASSERT_EQ(qvcups::RunShell(jpeg, &out), 0) << qvcups::Failed(jpeg, -1, out);
  struct ReadmeCase {
    const char* pszArgs;  // the README's lp line, without "-d office" and the file
    fs::path doc;
    size_t nPages;
    int nVerticalDpi;
    int nMedia;           // "N" 05 byte
    bool bBorderless;
  };
  const ReadmeCase cases[] = {
      {"-o PageSize=A4 -o MediaType=Glossy -o print-quality=5 -o QvHighQuality=Photo", Doc(), 3, 2400, 0x02, false},
      {"-o ColorModel=Gray -o Resolution=300dpi -n 2", server_->Document("letter", "letter"), 6, 300, 0x00, false},
      {"-o PageSize=A4.Fullbleed -o print-scaling=fill", photo, 1, 600, 0x00, true},
  };
  for (const ReadmeCase& c : cases) {
    SCOPED_TRACE(c.pszArgs);
    const JobResult r = server_->Print("office", c.pszArgs, c.doc);
    Stream st(r.stream);
    ASSERT_EQ(st.nStatus, kStreamOk);
    EXPECT_EQ(StreamIssues(st.s), "");
    ASSERT_EQ(st.s.nPages, c.nPages);
    EXPECT_EQ(r.status.nImpressions, static_cast<int>(c.nPages));
    for (size_t i = 0; i < st.s.nPages; ++i) {
      const PageSummary& p = st.s.pPages[i];
      if (!p.bJpeg) {
        EXPECT_EQ(p.nVerticalDpi, c.nVerticalDpi);
      }
      EXPECT_EQ(p.nMedia, c.nMedia);
      // Borderless pages go to the paper's edges: margins of one dot.
      EXPECT_EQ(p.bHasMargins && p.anMargins[0] <= 1 && p.anMargins[2] <= 1, c.bBorderless)
          << p.anMargins[0] << " " << p.anMargins[2];
    }
  }
  const std::string admin = "lpadmin -h " + server_->Host() + " -p office -o QvHalfTone=Diffusion";
  EXPECT_EQ(qvcups::RunShell(admin, &out), 0) << out;
}
