// A real CUPS as the client: a private cupsd on a loopback port with a
// driverless queue ("-m everywhere", no PPD of ours) on the printer
// application; a PDF, a JPEG photograph and a text file printed through it
// with lp reach the app's file device as sound streams of the right paper,
// resolution and inks, and the PDF's pages look like Ghostscript's
// rendering of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "live_support.h"
#include "tests/support/page_pictures.h"
#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace {

using livetest::AppServer;
using livetest::Capture;
using livetest::fs::path;
using livetest::Quote;
using livetest::RunShell;

struct Cupsd {
  livetest::TempDir dir;
  int port = 0;
  pid_t pid = -1;
  std::string host;
  std::string error;

  bool Start() {
    const path d = dir.path;
    for (const char* sub : {"bin", "spool", "cache", "state", "log", "tmp"}) livetest::fs::create_directories(d / sub);
    livetest::fs::permissions(d / "tmp", livetest::fs::perms(01777));
    for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"}) {
      livetest::fs::create_directories(d / "bin" / sub);
      const path from = path("/usr/lib/cups") / sub;
      if (!livetest::fs::exists(from)) continue;
      for (const auto& e : livetest::fs::directory_iterator(from)) {
        livetest::fs::create_symlink(e.path(), d / "bin" / sub / e.path().filename());
      }
    }
    port = livetest::FreePort();
    std::ofstream(d / "cupsd.conf") << "Listen 127.0.0.1:" << port
                                    << "\nLogLevel debug\nWebInterface No\nBrowsing Off\nDefaultAuthType None\n"
                                       "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       "<Location /admin>\n  Order allow,deny\n  Allow all\n</Location>\n"
                                       "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                       "</Policy>\n";
    std::ofstream(d / "cups-files.conf") << "ServerRoot " << d.string() << "\nServerBin " << (d / "bin").string()
                                         << "\nDataDir /usr/share/cups\nCacheDir " << (d / "cache").string()
                                         << "\nStateDir " << (d / "state").string() << "\nRequestRoot "
                                         << (d / "spool").string() << "\nTempDir " << (d / "tmp").string()
                                         << "\nErrorLog " << (d / "log/error_log").string() << "\nAccessLog "
                                         << (d / "log/access_log").string() << "\nPageLog "
                                         << (d / "log/page_log").string() << "\n";
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (d / "cupsd.conf").c_str(), "-s", (d / "cups-files.conf").c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    host = "127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 100; ++i) {
      if (Capture("lpstat -h " + host + " -r 2>/dev/null").find("is running") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  ~Cupsd() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};


struct Job {
  const char* pszTitle;
  const char* pszDocument;  // in the work folder
  const char* pszOptions;   // lp -o ...
  uint8_t nPaperByte;       // "s": 01 A4, 00 Letter
  uint8_t nResolution;      // second "R" byte: 01 300 dpi, 02 600 dpi
  int nDpi;
  bool bColor;
  bool bCompare;            // compare the pages with Ghostscript's rendering
};

TEST(CupsClient, DriverlessQueuePrintsPdfJpegAndTextThroughTheApp) {
  for (const char* pszTool : {"cupsd", "lpadmin", "lp", "lpstat", "gs"}) {
    ASSERT_TRUE(livetest::HaveProgram(pszTool) || livetest::fs::exists(std::string("/usr/sbin/") + pszTool))
        << pszTool << " is missing: install the Debian packages cups, cups-client and ghostscript";
  }
  ASSERT_TRUE(livetest::fs::exists("/usr/lib/cups/filter/texttopdf")) << "install the Debian package cups-filters";
  ASSERT_EQ(geteuid(), 0u) << "a private cupsd needs root";

  AppServer app;
  ASSERT_TRUE(app.Start());
  ASSERT_TRUE(app.AddPrinter("office", "ka105x"));
  Cupsd cups;
  ASSERT_TRUE(cups.Start()) << "cupsd did not start";

  const path work = app.dir.path;
  const std::string src = QV_SOURCE_DIR "/tests/printer-app/";
  ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=a4 -dFIXEDMEDIA -dPages=2 "
                "-sOutputFile=" + Quote((work / "report.pdf").string()) + " " + src + "text.ps"),
            0);
  ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=jpeg -r150 -g600x900 -sOutputFile=" +
                Quote((work / "photo.jpg").string()) + " " + src + "photo.ps"),
            0);
  {
    std::ofstream text(work / "notes.txt");
    for (int i = 0; i < 40; ++i) text << "Line " << i << ": printed from CUPS through the printer application.\n";
  }
  ASSERT_EQ(RunShell("lpadmin -h " + cups.host + " -p appq -E -v " + app.Uri("office") + " -m everywhere 2>&1"), 0)
      << Capture("tail -20 " + (cups.dir.path / "log/error_log").string());

  const std::vector<Job> jobs = {
      {"pdf-a4-colour-600", "report.pdf", "media=iso_a4_210x297mm print-color-mode=color print-quality=4", 0x01,
       0x02, 600, true, true},
      {"jpeg-letter-grey-300", "photo.jpg", "media=na_letter_8.5x11in print-color-mode=monochrome print-quality=3",
       0x00, 0x01, 300, false, false},
      {"text-a4-colour-300", "notes.txt", "media=iso_a4_210x297mm print-color-mode=color print-quality=3", 0x01, 0x01,
       300, true, false},
  };
  // lpadmin returns before the server has worked out which formats the new
  // queue takes; a job sent before then is aborted as unprintable.  The
  // queue is ready once it offers PDF.
  const std::string attrs = "ipptool -tv ipp://" + cups.host + "/printers/appq get-printer-attributes.test";
  bool bReady = false;
  for (int i = 0; i < 100 && !bReady; ++i) {
    bReady = Capture(attrs + " 2>/dev/null | grep document-format-supported").find("application/pdf") !=
             std::string::npos;
    if (!bReady) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(bReady) << "the queue never offered PDF: " << attrs;
  for (const Job& job : jobs) {
    std::string cmd = "lp -h " + cups.host + " -d appq -t " + job.pszTitle;
    std::string opts = job.pszOptions;
    for (size_t nAt = 0; nAt < opts.size();) {
      const size_t nEnd = opts.find(' ', nAt);
      cmd += " -o " + opts.substr(nAt, nEnd - nAt);
      nAt = nEnd == std::string::npos ? opts.size() : nEnd + 1;
    }
    ASSERT_EQ(RunShell(cmd + " " + Quote((work / job.pszDocument).string()) + " >/dev/null"), 0) << cmd;
  }
  // CUPS hands each job over; the app prints them one after another.  Once
  // CUPS has no job left, the app has a few seconds to end them all: a job
  // CUPS aborted never reaches it, and waiting longer would not help.
  for (int i = 0, nIdle = 0; i < 480 && nIdle < 10; ++i) {
    const bool bCupsDone = Capture("lpstat -h " + cups.host + " -o appq 2>/dev/null").empty();
    if (bCupsDone && app.WaitForJobs("office", jobs.size(), 1)) break;
    nIdle = bCupsDone ? nIdle + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_EQ(app.Jobs("office").size(), jobs.size())
      << "CUPS did not hand every job over; its errors:\n"
      << Capture("grep '^E ' " + (cups.dir.path / "log/error_log").string());
  for (const std::string& line : app.Jobs("office")) EXPECT_NE(line.find("completed"), std::string::npos) << line;

  for (const Job& job : jobs) {
    SCOPED_TRACE(job.pszTitle);
    // The file device names the file after the job.
    path out;
    for (const auto& e : livetest::fs::directory_iterator(work / "out" / "office")) {
      if (e.path().filename().string().find(job.pszTitle) != std::string::npos) out = e.path();
    }
    ASSERT_FALSE(out.empty()) << "no output; CUPS log " << (cups.dir.path / "log/error_log");
    std::ifstream in(out, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ParsedStream s{};
    ASSERT_EQ(ParseStream(bytes, &s), kStreamOk);
    IssueList issues{};
    EXPECT_EQ(CheckStream(s, &issues), kStreamOk);
    EXPECT_EQ(issues.nCount, 0u) << (issues.nCount ? issues.pIssues[0].szText : "");
    FreeIssueList(&issues);
    EXPECT_TRUE(s.bJobHeader);
    EXPECT_TRUE(s.bTrailer);
    ASSERT_GE(s.nPages, 1u);
    // Drawn as the printer would print it.
    EXPECT_EQ(RunShell(std::string(QV_STREAMVIEW) + " --png " + Quote((work / job.pszTitle).string()) + " " +
                  Quote(out.string()) + " >/dev/null 2>&1"),
              0);
    for (size_t i = 0; i < s.nPages; ++i) {
      const PageSummary& p = s.pPages[i];
      EXPECT_FALSE(p.bJpeg);
      EXPECT_EQ(p.nPaperSize, job.nPaperByte);
      EXPECT_EQ(p.abResolution[1], job.nResolution);
      // Black alone for grey pages on plain paper, four inks otherwise.
      const bool bKOnly = p.nInkMode == 0x00 || p.nInkMode == 0x30;
      EXPECT_EQ(bKOnly, !job.bColor) << p.nInkMode;
    }
    if (!job.bCompare) {
      FreeParsedStream(&s);
      continue;
    }
    ASSERT_EQ(s.nPages, 2u);
    for (size_t nPage = 0; nPage < s.nPages; ++nPage) {
      const path ref = work / "ref.ppm";
      ASSERT_EQ(RunShell("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(job.nDpi) +
                    " -dFirstPage=" + std::to_string(nPage + 1) + " -dLastPage=" + std::to_string(nPage + 1) +
                    " -sOutputFile=" + Quote(ref.string()) + " " + Quote((work / job.pszDocument).string())),
                0);
      std::vector<uint8_t> refRgb;
      int w = 0, h = 0;
      ASSERT_TRUE(qvtest::ReadPpm(ref.string(), &refRgb, &w, &h));
      DecodedPage page{};
      const DecodeOptions opt{w, h, false};
      ASSERT_EQ(DecodePage(s, nPage, opt, &page, nullptr), kStreamOk);
      ASSERT_NE(page.pRgb, nullptr);
      // Cells of 1/15 inch: what the eye sees of a halftoned page.  Where
      // the document is white nothing is printed, where it is inked the
      // print is too: a page shifted, scaled or mirrored fails both.
      const int c = job.nDpi / 15;
      int nWhite = 0, nWhiteInked = 0, nInked = 0, nInkMissing = 0;
      double dSum = 0;
      int nRefCw = 0, nRefCh = 0, nPrintCw = 0, nPrintCh = 0;
      const std::vector<double> refCells = qvtest::Blur(refRgb.data(), w, h, c, &nRefCw, &nRefCh);
      const std::vector<double> printCells = qvtest::Blur(page.pRgb, page.nWidth, page.nHeight, c, &nPrintCw, &nPrintCh);
      const int nCw = std::min(nRefCw, nPrintCw), nCh = std::min(nRefCh, nPrintCh);
      for (int cy = 0; cy < nCh; ++cy) {
        for (int cx = 0; cx < nCw; ++cx) {
          const double a = qvtest::CellGrey(refCells, nRefCw, cx, cy);
          const double b = qvtest::CellGrey(printCells, nPrintCw, cx, cy);
          dSum += std::fabs(a - b);
          if (a > 252) {
            ++nWhite;
            nWhiteInked += b < 240 ? 1 : 0;
          } else if (a < 200) {
            ++nInked;
            nInkMissing += b > 250 ? 1 : 0;
          }
        }
      }
      FreeDecodedPage(&page);
      const double dMean = dSum / (nCw * nCh);
      std::printf("page %zu: mean difference %.1f, white cells inked %d of %d, inked cells blank %d of %d\n",
                  nPage + 1, dMean, nWhiteInked, nWhite, nInkMissing, nInked);
      EXPECT_LT(dMean, 20.0);
      EXPECT_LT(nWhiteInked, nWhite / 100 + 1);
      EXPECT_LT(nInkMissing, nInked / 20 + 1);
    }
    FreeParsedStream(&s);
  }
  EXPECT_TRUE(app.Stop());
}

}  // namespace
