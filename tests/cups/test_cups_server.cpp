// Printing through a real CUPS server: a private cupsd on a loopback port
// with its own configuration folder and a file device, a queue made from
// one of our PPD files, a three-page PDF (text, line art, a photograph; made
// by our document generator) printed with lp for a table of options, and
// every output file read back with the stream reader and compared with the
// PDF as Ghostscript renders it.  Every outside command has its status
// checked and its output shown when it fails; a job is followed through its
// state, so a failed job fails its case as soon as the server gives up on it.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/streamview/page_decode.h"
#include "tools/streamview/stream_reader.h"

namespace fs = std::filesystem;

namespace {

bool Exists(const char* psz) { return access(psz, X_OK) == 0; }

// Runs a shell command; returns its exit status (-1 if it did not exit) and
// puts what it wrote to standard output and standard error in *pOut.
int RunShell(const std::string& cmd, std::string* pOut = nullptr) {
  std::string out;
  int st = -1;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    st = pclose(p);
  }
  if (pOut != nullptr) *pOut = out;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The command, its status and its output, for a failure message.
std::string Failed(const std::string& cmd, int nStatus, const std::string& out) {
  return "command failed with status " + std::to_string(nStatus) + ": " + cmd + "\n" + out;
}

std::string Capture(const std::string& cmd) {
  std::string out;
  RunShell(cmd, &out);
  return out;
}

// Whether a user can reach every path (execute the programs, read the
// rest): the server runs its filters as the spooler's user, who cannot
// enter a build under root's home or in a folder made by mktemp -d.
bool UserCanReach(const char* pszUser, const std::vector<std::pair<std::string, int>>& paths) {
  const passwd* pUser = getpwnam(pszUser);
  if (pUser == nullptr) return false;
  const uid_t nUid = pUser->pw_uid;
  const gid_t nGid = pUser->pw_gid;
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nGid) != 0 || setuid(nUid) != 0) _exit(2);
    for (const auto& [path, nMode] : paths) {
      if (access(path.c_str(), nMode) != 0) _exit(1);
    }
    _exit(0);
  }
  int st = 0;
  return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(s);
  return port;
}

// Reads a binary PPM (P6) as written by Ghostscript.
bool ReadPpm(const fs::path& p, std::vector<uint8_t>* pRgb, int* pnW, int* pnH) {
  FILE* f = std::fopen(p.c_str(), "rb");
  if (f == nullptr) return false;
  // Header fields may be separated by comments ("# ..." to the line end).
  auto field = [f]() {
    int c = std::fgetc(f);
    for (;;) {
      if (c == '#') {
        while (c != '\n' && c != EOF) c = std::fgetc(f);
      } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        c = std::fgetc(f);
      } else {
        break;
      }
    }
    std::string s;
    while (c != EOF && c != ' ' && c != '\n' && c != '\r' && c != '\t') {
      s += static_cast<char>(c);
      c = std::fgetc(f);
    }
    return s;
  };
  const bool bMagic = field() == "P6";
  *pnW = std::atoi(field().c_str());
  *pnH = std::atoi(field().c_str());
  const bool bOk = bMagic && *pnW > 0 && *pnH > 0 && field() == "255";
  if (bOk) {
    pRgb->resize(static_cast<size_t>(*pnW) * *pnH * 3);
    if (std::fread(pRgb->data(), 1, pRgb->size(), f) != pRgb->size()) pRgb->clear();
  }
  std::fclose(f);
  return bOk && !pRgb->empty();
}

// Mean of each cell of c x c pixels: what the eye sees of a halftoned page.
std::vector<double> Blur(const uint8_t* pRgb, int w, int h, int c, int* pnCw, int* pnCh) {
  *pnCw = w / c;
  *pnCh = h / c;
  std::vector<double> out(static_cast<size_t>(*pnCw) * *pnCh * 3, 0.0);
  for (int cy = 0; cy < *pnCh; ++cy)
    for (int cx = 0; cx < *pnCw; ++cx)
      for (int k = 0; k < 3; ++k) {
        double s = 0;
        for (int y = cy * c; y < (cy + 1) * c; ++y)
          for (int x = cx * c; x < (cx + 1) * c; ++x) s += pRgb[(static_cast<size_t>(y) * w + x) * 3 + k];
        out[(static_cast<size_t>(cy) * *pnCw + cx) * 3 + k] = s / (c * c);
      }
  return out;
}

struct PrintCase {
  const char* pszName;
  const char* pszOptions;  // lp -o options
  const char* pszPaper;    // Ghostscript paper of the document
  int nDpi;
  bool bColor;
  uint8_t nPaperByte;      // "s" command
  uint8_t abRes[2];        // "R" command
  uint8_t nMediaByte;      // "N" 05
  bool bJpeg;
};

const PrintCase kCases[] = {
    {"A4Colour150Plain", "PageSize=A4 Resolution=150dpi ColorModel=RGB MediaType=Plain", "a4", 150, true, 0x01,
     {0x02, 0x00}, 0x00, false},
    {"LetterGrey300Plain", "PageSize=Letter Resolution=300dpi ColorModel=Gray MediaType=Plain", "letter", 300, false,
     0x00, {0x02, 0x01}, 0x00, false},
    {"A4Colour300InkjetDither", "PageSize=A4 Resolution=300dpi ColorModel=RGB MediaType=Inkjet QvHalfTone=Dither",
     "a4", 300, true, 0x01, {0x02, 0x01}, 0x01, false},
    {"LetterGrey150Glossy", "PageSize=Letter Resolution=150dpi ColorModel=Gray MediaType=Glossy", "letter", 150, false,
     0x00, {0x02, 0x00}, 0x02, false},
    {"A4Colour600GlossyJpeg", "PageSize=A4 Resolution=600dpi ColorModel=RGB MediaType=Glossy QvJpegPrinting=SpeedPrior",
     "a4", 600, true, 0x01, {0x02, 0x02}, 0x02, true},
};

class CupsServer : public ::testing::TestWithParam<PrintCase> {
 public:
  static void SetUpTestSuite() {
    if (geteuid() != 0 || !Exists("/usr/sbin/cupsd") || !Exists("/usr/sbin/lpadmin") || !Exists("/usr/bin/lp") ||
        !Exists("/usr/bin/gs") || !Exists("/usr/lib/cups/filter/gstoraster")) {
      skip_ = "needs root, cupsd, lpadmin, lp, Ghostscript and cups-filters";
      return;
    }
    if (!UserCanReach("lp", {{QV_CUPS_FILTER, X_OK}, {QV_RASTERFILTER, X_OK}, {QV_CUPS_DATA_DIR "ka105x/inf", R_OK | X_OK}})) {
      skip_ = "the spooler's user lp cannot reach the build (" QV_CUPS_FILTER "); the server would not run our filter";
      return;
    }
    // A folder of its own; the server's filters run as the spooler's user,
    // so it must be open to every user.
    const char* pszTmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/qvcupsd.XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
      fail_ = "cannot make a folder from " + tmpl;
      return;
    }
    dir_ = tmpl;
    for (const char* d : {"bin", "spool", "cache", "state", "log", "out", "tmp", "doc"}) fs::create_directories(dir_ / d);
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(dir_ / "out", fs::perms(01777));
    fs::permissions(dir_ / "tmp", fs::perms(01777));
    // The server's own programs, plus our filter, in a private ServerBin.
    for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"}) {
      fs::create_directories(dir_ / "bin" / sub);
      const fs::path from = fs::path("/usr/lib/cups") / sub;
      if (!fs::exists(from)) continue;
      for (const auto& e : fs::directory_iterator(from)) fs::create_symlink(e.path(), dir_ / "bin" / sub / e.path().filename());
    }
    fs::create_symlink(QV_CUPS_FILTER, dir_ / "bin" / "filter" / "rastertoquivane");
    port_ = FreePort();
    std::ofstream(dir_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_
                                      << "\nLogLevel debug\nMaxLogSize 0\nWebInterface No\nBrowsing Off\n"
                                         "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                                         "</Location>\n<Location /admin>\n  Order allow,deny\n  Allow all\n"
                                         "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                         "  </Limit>\n</Policy>\n";
    std::ofstream(dir_ / "cups-files.conf") << "FileDevice Yes\nServerRoot " << dir_.string() << "\nServerBin "
                                            << (dir_ / "bin").string() << "\nDataDir /usr/share/cups\nCacheDir "
                                            << (dir_ / "cache").string() << "\nStateDir " << (dir_ / "state").string()
                                            << "\nRequestRoot " << (dir_ / "spool").string() << "\nTempDir "
                                            << (dir_ / "tmp").string() << "\nErrorLog "
                                            << (dir_ / "log/error_log").string() << "\nAccessLog "
                                            << (dir_ / "log/access_log").string() << "\nPageLog "
                                            << (dir_ / "log/page_log").string() << "\n";
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (dir_ / "cupsd.conf").c_str(), "-s",
            (dir_ / "cups-files.conf").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    host_ = "127.0.0.1:" + std::to_string(port_);
    bool bUp = false;
    for (int i = 0; i < 100 && !bUp; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      bUp = Capture("lpstat -h " + host_ + " -r 2>/dev/null").find("is running") != std::string::npos;
    }
    if (!bUp) {
      fail_ = "cupsd did not start on " + host_ + "; its log:\n" + Capture("cat " + (dir_ / "log/error_log").string());
      return;
    }
    const std::string ppd = std::string(QV_PPD_DIR) + "/quivane-ka105x.ppd";
    std::string out;
    const std::string admin =
        "lpadmin -h " + host_ + " -p qv -E -v file://" + (dir_ / "out/job.prn").string() + " -P " + ppd +
        " -o printer-error-policy=abort-job";  // a failed job ends at once, the queue goes on
    if (const int st = RunShell(admin, &out); st != 0) {
      fail_ = Failed(admin, st, out);
      return;
    }
    // A three-page document: typeset text, line art with gradients, and a
    // photograph; PostScript from our generator, made into PDF.
    for (const char* paper : {"a4", "letter"}) {
      const std::string ps = (dir_ / "doc" / (std::string(paper) + ".ps")).string();
      const std::string make = std::string(QV_DOCGEN) + " --paper " + paper + " > " + ps;
      const std::string pdf = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=") + paper +
                              " -dFIXEDMEDIA -sOutputFile=" +
                              (dir_ / "doc" / (std::string(paper) + ".pdf")).string() + " " + ps;
      for (const std::string& cmd : {make, pdf}) {
        if (const int st = RunShell(cmd, &out); st != 0) {
          fail_ = Failed(cmd, st, out);
          return;
        }
      }
    }
  }

  static void TearDownTestSuite() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

 protected:
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    if (!fail_.empty()) GTEST_FAIL() << fail_;
  }

  // The server's log lines of one job.
  static std::string JobLog(int nJob) {
    std::ifstream f(dir_ / "log/error_log");
    std::string line, out;
    const std::string tag = "[Job " + std::to_string(nJob) + "]";
    while (std::getline(f, line)) {
      if (line.find(tag) != std::string::npos) out += line + "\n";
    }
    return out;
  }

  // The state of a job as the server reports it, or 0 if it is not known.
  static int JobState(int nJob) {
    http_t* pHttp = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (pHttp == nullptr) return 0;
    cups_job_t* pJobs = nullptr;
    const int nJobs = cupsGetJobs2(pHttp, &pJobs, "qv", 0, CUPS_WHICHJOBS_ALL);
    int nState = 0;
    for (int i = 0; i < nJobs; ++i) {
      if (pJobs[i].id == nJob) nState = pJobs[i].state;
    }
    cupsFreeJobs(nJobs, pJobs);
    httpClose(pHttp);
    return nState;
  }

  // Prints the document and waits for the job; returns the output file.
  std::vector<uint8_t> Print(const PrintCase& c) {
    const fs::path out = dir_ / "out/job.prn";
    fs::remove(out);
    std::string cmd = "lp -h " + host_ + " -d qv -o print-scaling=none";
    std::string opts = c.pszOptions;
    for (size_t p = 0; p != std::string::npos;) {
      const size_t q = opts.find(' ', p);
      cmd += " -o " + opts.substr(p, q == std::string::npos ? q : q - p);
      p = q == std::string::npos ? q : q + 1;
    }
    cmd += " " + (dir_ / "doc" / (std::string(c.pszPaper) + ".pdf")).string();
    std::string said;
    const int st = RunShell(cmd, &said);
    // "request id is qv-12 (1 file(s))"
    const size_t at = said.find("qv-");
    const int nJob = at == std::string::npos ? 0 : std::atoi(said.c_str() + at + 3);
    if (st != 0 || nJob <= 0) {
      ADD_FAILURE() << Failed(cmd, st, said);
      return {};
    }
    // Followed until the job ends, however it ends.  A job that stays
    // stopped for two seconds (its filter could not run) has ended too, and
    // a job stuck for two minutes is a failure as well.
    int nState = 0;
    for (int i = 0, nStopped = 0; i < 1200 && nStopped < 20; ++i) {
      nState = JobState(nJob);
      if (nState >= IPP_JSTATE_CANCELED) break;
      nStopped = nState == IPP_JSTATE_STOPPED ? nStopped + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (nState != IPP_JSTATE_COMPLETED) {
      ADD_FAILURE() << "job " << nJob << " ended in state " << nState << " (9 is completed); its log:\n"
                    << JobLog(nJob);
      return {};
    }
    std::vector<uint8_t> job = ReadFile(out);
    if (job.empty()) ADD_FAILURE() << "job " << nJob << " completed with no output; its log:\n" << JobLog(nJob);
    return job;
  }

  static inline std::string skip_;
  static inline std::string fail_;
  static inline fs::path dir_;
  static inline pid_t pid_ = -1;
  static inline int port_ = 0;
  static inline std::string host_;
};

}  // namespace

TEST_P(CupsServer, PrintsTheDocumentWithTheChosenOptions) {
  const PrintCase& c = GetParam();
  const std::vector<uint8_t> job = Print(c);
  ASSERT_FALSE(job.empty());
  ParsedStream s{};
  ASSERT_EQ(ParseStream(job, &s), kStreamOk);
  IssueList issues{};
  EXPECT_EQ(CheckStream(s, &issues), kStreamOk);
  EXPECT_EQ(issues.nCount, 0u) << (issues.nCount ? issues.pIssues[0].szText : "");
  FreeIssueList(&issues);
  EXPECT_TRUE(s.bJobHeader);
  EXPECT_TRUE(s.bTrailer);
  ASSERT_EQ(s.nPages, 3u);
  for (size_t i = 0; i < s.nPages; ++i) {
    const PageSummary& p = s.pPages[i];
    EXPECT_EQ(p.bJpeg, c.bJpeg);
    EXPECT_EQ(p.nPaperSize, c.nPaperByte);
    EXPECT_EQ(p.abResolution[0], c.abRes[0]);
    EXPECT_EQ(p.abResolution[1], c.abRes[1]);
    EXPECT_EQ(p.nMedia, c.nMediaByte);
    if (!c.bJpeg) {
      // Black-only grey pages on plain paper, four inks otherwise.
      const bool bKOnly = p.nInkMode == 0x00 || p.nInkMode == 0x30;
      EXPECT_EQ(bKOnly, !c.bColor && c.nMediaByte == 0x00) << p.nInkMode;
    } else {
      EXPECT_EQ(p.nJpegColor, c.bColor ? 1 : 0);
    }
  }

  // The printed pages look like the document: render it with Ghostscript at
  // the same resolution and compare both after blurring away the screen.
  for (size_t nPage = 0; nPage < s.nPages; ++nPage) {
    const fs::path ref = dir_ / "ref.ppm";
    const std::string render = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(c.nDpi) +
                               " -dFirstPage=" + std::to_string(nPage + 1) + " -dLastPage=" +
                               std::to_string(nPage + 1) + " -sOutputFile=" + ref.string() + " " +
                               (dir_ / "doc" / (std::string(c.pszPaper) + ".pdf")).string();
    std::string said;
    const int st = RunShell(render, &said);
    ASSERT_EQ(st, 0) << Failed(render, st, said);
    std::vector<uint8_t> refRgb;
    int w = 0, h = 0;
    ASSERT_TRUE(ReadPpm(ref, &refRgb, &w, &h));
    DecodedPage page{};
    const DecodeOptions opt{c.bJpeg ? 0 : w, c.bJpeg ? 0 : h, false};
    ASSERT_EQ(DecodePage(s, nPage, opt, &page, nullptr), kStreamOk);
    ASSERT_NE(page.pRgb, nullptr);
    // JPEG pages carry the filter's raster size, which may differ from
    // Ghostscript's rounding of the paper by a pixel or two.
    ASSERT_LE(std::abs(page.nWidth - w), 4);
    ASSERT_LE(std::abs(page.nHeight - h), 4);
    std::vector<uint8_t> printed(refRgb.size(), 255);
    for (int y = 0; y < std::min(h, page.nHeight); ++y) {
      std::copy_n(page.pRgb + static_cast<size_t>(y) * page.nWidth * 3, std::min(w, page.nWidth) * 3,
                  printed.data() + static_cast<size_t>(y) * w * 3);
    }
    FreeDecodedPage(&page);
    const int nCell = c.nDpi / 15;  // cells of 1/15 inch
    int cw = 0, ch = 0;
    const std::vector<double> a = Blur(refRgb.data(), w, h, nCell, &cw, &ch);
    const std::vector<double> b = Blur(printed.data(), w, h, nCell, &cw, &ch);
    double sum = 0;
    int nWhiteInked = 0, nInkMissing = 0, nWhite = 0, nInked = 0;
    for (size_t i = 0; i < a.size(); i += 3) {
      double la = 0.299 * a[i] + 0.587 * a[i + 1] + 0.114 * a[i + 2];
      double lb = 0.299 * b[i] + 0.587 * b[i + 1] + 0.114 * b[i + 2];
      if (c.bColor) {
        for (int k = 0; k < 3; ++k) sum += std::fabs(a[i + k] - b[i + k]) / 3;
      } else {
        sum += std::fabs(la - lb);
      }
      if (la > 252) {
        ++nWhite;
        if (lb < 240) ++nWhiteInked;
      } else if (la < 200) {
        ++nInked;
        if (lb > 250) ++nInkMissing;
      }
    }
    const double dMean = sum / (a.size() / 3);
    RecordProperty("mean_difference_page" + std::to_string(nPage + 1), std::to_string(dMean));
    std::printf("%s page %zu: mean difference %.1f, white cells inked %d of %d, inked cells blank %d of %d\n", c.pszName,
                nPage + 1, dMean, nWhiteInked, nWhite, nInkMissing, nInked);
    // Ink on paper is not the screen's RGB: the pages measure 1 to 11 levels
    // (of 255) of mean difference after blurring; 20 allows for the colour
    // separation, while a page printed shifted by a margin, scaled,
    // mirrored or blank is far beyond it.
    EXPECT_LT(dMean, 20.0) << c.pszName << " page " << nPage + 1;
    EXPECT_LE(nWhiteInked, nWhite / 100) << "ink where the document is white";
    EXPECT_LE(nInkMissing, nInked / 100) << "no ink where the document has ink";
  }
  FreeParsedStream(&s);
}

INSTANTIATE_TEST_SUITE_P(Options, CupsServer, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PrintCase>& i) { return std::string(i.param.pszName); });
