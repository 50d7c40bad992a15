// End-to-end runs of the setup tool, built with a scratch data folder that
// these tests fill: every failure row of the tool, the rewritten file's
// content and mode, and that a failed run leaves the resource file as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;

const std::string kScratch = QV_SETUP_SCRATCH;  // ends with "/"

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

using qvtest::RunResult;

struct RunOptions {
  bool bDropToNobody = false;  // run without root's power over folders
  long nFileSizeLimit = -1;    // RLIMIT_FSIZE for the tool, -1 = none
  bool bDieAtSizeLimit = false;  // a write past the limit kills the tool instead of failing
  mode_t nUmask = 022;
};

constexpr int kCannotDrop = 77;

// The resource file as the tool writes it with the defaults of the demo data.
const char* const kDemoRc =
    "[KA105X]\nMedia=Plain\nResolution=600\nRResolution=600x600dpi\nBiDirPrint=ON\nReversePrinting=OFF\n"
    "MirrorPrint=False\nPaperType=A4\nPaperThick=Regular\nCopies=1\nColorOrMono=Color\nCollate=OFF\n"
    "Document=Photo\nColorMatch=Natural\nJpegPrinting=Recommended\nHalfTone=Diffusion\nColorEnhance=OFF\n"
    "SlowDrying=OFF\nBrightness=0\nContrast=0\nRedKey=0\nGreenKey=0\nBlueKey=0\nLanguage=us\n";

const char* const kSmallFunc =
    "[SelectionItem]\n"
    "Media={Plain,Inkjet}\n"
    "Copies={\"99~1\"}\n"
    "Brightness={\"-20~20\"}\n"
    "[Other]\n"
    "PaperType={A4}\n";

class SetupToolRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch folder is shared by every test process; take turns.
    m_nLock = open((kScratch + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(m_nLock, 0);
    ASSERT_EQ(flock(m_nLock, LOCK_EX), 0);
    ClearScratch();
    char szTmp[] = "/tmp/qvsetup_run.XXXXXX";
    ASSERT_NE(mkdtemp(szTmp), nullptr);
    m_tmp = szTmp;
  }
  void TearDown() override {
    ClearScratch();
    std::error_code ec;
    fs::remove_all(m_tmp, ec);
    if (m_nLock >= 0) close(m_nLock);
  }
  void ClearScratch() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(kScratch, ec)) {
      if (entry.path().filename() != ".lock") fs::remove_all(entry.path(), ec);
    }
  }

  static std::string Dir(const std::string& model) { return kScratch + model + "/inf"; }
  static std::string RcPath(const std::string& model) { return Dir(model) + "/qv" + model + "rc"; }
  static std::string FuncPath(const std::string& model) { return Dir(model) + "/qv" + model + "func"; }
  static std::set<std::string> Listing(const std::string& model) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(Dir(model))) names.insert(entry.path().filename().string());
    return names;
  }
  static std::set<std::string> BothFiles(const std::string& model) {
    return {"qv" + model + "rc", "qv" + model + "func"};
  }

  // Installs the model's files; a null text leaves that file out.
  void Install(const std::string& model, const char* pszRc, const char* pszFunc) {
    fs::create_directories(Dir(model));
    if (pszRc != nullptr) WriteFile(RcPath(model), pszRc);
    if (pszFunc != nullptr) WriteFile(FuncPath(model), pszFunc);
  }

  // Runs the tool under the name program (argv[0] names the model).
  RunResult Run(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {}) {
    qvtest::Program run;
    run.path = QV_SETUPTOOL_TEST;
    run.args = {program};
    run.args.insert(run.args.end(), args.begin(), args.end());
    run.errorPath = m_tmp + "/err";
    run.outputPath = m_tmp + "/out";
    run.inChild = [&options] {
      umask(options.nUmask);
      if (options.nFileSizeLimit >= 0) {
        if (options.bDieAtSizeLimit) {
          const rlimit noCore = {0, 0};
          setrlimit(RLIMIT_CORE, &noCore);
          signal(SIGXFSZ, SIG_DFL);
        } else {
          signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        }
        const rlimit limit = {static_cast<rlim_t>(options.nFileSizeLimit),
                              static_cast<rlim_t>(options.nFileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
      }
      if (options.bDropToNobody) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(kCannotDrop);
      }
      return true;
    };
    return qvtest::RunProgram(run);
  }

  int m_nLock = -1;
  std::string m_tmp;
};

TEST_F(SetupToolRun, NoModelInTheProgramName) {
  for (const char* pszName : {"/usr/bin/setuptool", "KA105X-setup"}) {
    const RunResult r = Run(pszName, {"-md", "Plain"});
    EXPECT_EQ(r.nStatus, 1);
    EXPECT_EQ(r.out, "No printer!\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(SetupToolRun, MissingFilesAreError1) {
  Install("ka105x", kDemoRc, nullptr);
  RunResult r = Run("/usr/local/bin/ka105x-setup", {});
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_EQ(r.err, "Error: " + FuncPath("ka105x") + " :cannot open file !!\n");
  EXPECT_EQ(r.out, "");

  fs::remove(RcPath("ka105x"));
  Install("ka105x", nullptr, kSmallFunc);
  r = Run("/usr/local/bin/ka105x-setup", {"-md", "Plain"});
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_EQ(r.err, "Error: " + RcPath("ka105x") + " :cannot open file !!\n");
  EXPECT_EQ(Listing("ka105x"), std::set<std::string>{"qvka105xfunc"});
}

TEST_F(SetupToolRun, BadSectionIsError5AndNothingIsWritten) {
  const char* const pszRc = "Media=Inkjet\n[KA105X]\n";
  Install("ka105x", pszRc, kSmallFunc);
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-md", "Plain"}}) {
    const RunResult r = Run("ka105x-setup", args);
    EXPECT_EQ(r.nStatus, 5);
    EXPECT_EQ(r.err, "Error: invalid printer name at rc-file !!\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(RcPath("ka105x")), pszRc);
  }
}

TEST_F(SetupToolRun, UsageListing) {
  std::string rc = kDemoRc;
  rc.replace(1, 6, "KA203X");
  Install("ka203x", rc.c_str(), kSmallFunc);
  const RunResult r = Run("/usr/local/bin/ka203x-setup", {});
  EXPECT_EQ(r.nStatus, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "function list : " + FuncPath("ka203x") + "\nresource file : " + RcPath("ka203x") +
                       "\n\nUsage on KA203X:\n/usr/local/bin/ka203x-setup <[option command] [setting]>...\n" +
                       ReadFile(std::string(QV_TEST_DATA) + "/settings/usage.txt"));

  // The section names the printer; the usage paths follow that name.
  Install("ka105x", "[OfficePrinter]\n", kSmallFunc);
  const RunResult office = Run("ka105x-setup", {});
  EXPECT_EQ(office.nStatus, 0);
  EXPECT_EQ(office.out.substr(0, office.out.find("\n\n") + 2),
            "function list : " + kScratch + "OfficePrinter/inf/qvOfficePrinterfunc\n" +
                "resource file : " + kScratch + "OfficePrinter/inf/qvOfficePrinterrc\n\n");
  EXPECT_NE(office.out.find("\nUsage on OfficePrinter:\nka105x-setup <[option"), std::string::npos);
}

// Every refused command line: exit status and message, and the resource file
// byte for byte as it was, with no ".old" or temporary file left.
TEST_F(SetupToolRun, RefusedCommandLinesLeaveTheFileAlone) {
  Install("ka105x", kDemoRc, kSmallFunc);
  struct Case {
    std::vector<std::string> args;
    int nStatus;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"-md"}, 2, "Error: invalid option !!\n"},
      {{"-md", "Plain", "-pt"}, 2, "Error: invalid option !!\n"},
      {{"-md", "Matte"}, 2, "Error: -md Matte :invalid option !!\n"},
      {{"-Md", "Plain"}, 2, "Error: -Md Plain :invalid option !!\n"},
      {{"-lang", "us"}, 2, "Error: -lang us :invalid option !!\n"},
      {{"-md", "Glossy"}, 11, "Error: -md Glossy :prohibited item is selected !!\n"},
      {{"-pt", "A4"}, 11, "Error: -pt A4 :prohibited item is selected !!\n"},  // listed in another section
      {{"-rev", "OFF"}, 11, "Error: -rev OFF :prohibited item is selected !!\n"},
      {{"-copy", "0"}, 12, "Error: -copy 0 :out of setting range !!\n"},
      {{"-cont", "1"}, 12, "Error: -cont 1 :out of setting range !!\n"},
      {{"-md", "Plain", "-brit", "99"}, 12, "Error: -brit 99 :out of setting range !!\n"},
      {{"-md", std::string(2000, 'x')}, 2, "Error: -md " + std::string(1019, 'x') + " :invalid option !!\n"},
  };
  for (const Case& c : cases) {
    const RunResult r = Run("ka105x-setup", c.args);
    EXPECT_EQ(r.nStatus, c.nStatus) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(RcPath("ka105x")), kDemoRc) << c.args[0];
    EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x")) << c.args[0];
  }
}

TEST_F(SetupToolRun, AcceptedPairsRewriteTheWholeFile) {
  // Lines the reader ignores or reads loosely are written back in the
  // store's own form.
  Install("ka105x",
          "[KA105X]\nMedia=Inkjet\nPaper Type = A4\nCopies=2\n# a comment that goes\nno equal sign\n"
          "NoSuch=1\nHalfTone=dither\nContrast=abc\nRedKey=70000\n",
          kSmallFunc);
  chmod(RcPath("ka105x").c_str(), 0600);
  WriteFile(RcPath("ka105x") + ".old", "left by an interrupted run\n");
  RunOptions options;
  options.nUmask = 077;  // the mode does not depend on the caller's mask
  const RunResult r = Run("ka105x-setup", {"-md", "Plain", "-copy", "99", "-brit", "-20", "-rev", "ON"}, options);
  EXPECT_EQ(r.nStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ReadFile(RcPath("ka105x")),
            "[KA105X]\nMedia=Plain\nResolution=600\nRResolution=600x600dpi\nBiDirPrint=ON\nReversePrinting=ON\n"
            "MirrorPrint=False\nPaperType=A4\nPaperThick=Regular\nCopies=99\nColorOrMono=Mono\nCollate=OFF\n"
            "Document=Photo\nColorMatch=Natural\nJpegPrinting=Recommended\nHalfTone=Diffusion\nColorEnhance=OFF\n"
            "SlowDrying=OFF\nBrightness=-20\nContrast=0\nRedKey=4464\nGreenKey=0\nBlueKey=0\nLanguage=us\n");
  struct stat st {};
  ASSERT_EQ(stat(RcPath("ka105x").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x"));
}

TEST_F(SetupToolRun, DemoDataRoundTrips) {
  // The bundled function list permits every item; the written file reads
  // back to the same text.
  std::string func = ReadFile(std::string(QV_TEST_DATA) + "/../../share/func.in");
  ASSERT_FALSE(func.empty());
  Install("ka105x", kDemoRc, func.c_str());
  RunResult r = Run("ka105x-setup", {"-reso", "1200x2400dpi", "-reso", "150x150dpi", "-pt", "QvHagaki_B",
                                     "-copy", "1", "-red", "50", "-blue", "-50"});
  EXPECT_EQ(r.nStatus, 0);
  EXPECT_EQ(r.err, "");
  const std::string written = ReadFile(RcPath("ka105x"));
  EXPECT_NE(written.find("\nResolution=150\nRResolution=150x150dpi\n"), std::string::npos);
  EXPECT_NE(written.find("\nPaperType=QvHagaki_B\n"), std::string::npos);
  EXPECT_NE(written.find("\nRedKey=50\nGreenKey=0\nBlueKey=-50\n"), std::string::npos);
  r = Run("ka105x-setup", {"-copy", "1"});
  EXPECT_EQ(r.nStatus, 0);
  EXPECT_EQ(ReadFile(RcPath("ka105x")), written);
  r = Run("ka105x-setup", {"-brit", "51"});
  EXPECT_EQ(r.nStatus, 12);
}

TEST_F(SetupToolRun, ReadOnlyFolderFailsOnTheOldName) {
  Install("ka105x", kDemoRc, kSmallFunc);
  RunOptions options;
  options.bDropToNobody = true;
  const RunResult r = Run("ka105x-setup", {"-md", "Inkjet"}, options);
  if (r.nStatus == kCannotDrop) GTEST_SKIP() << "cannot run the tool without root's rights here";
  // 126 or 127 with nothing on standard error: the exec failed, because the
  // unprivileged user cannot reach the build folder (a clone under root's
  // home or a folder made by mktemp -d).
  if ((r.nStatus == 126 || r.nStatus == 127) && r.err.empty())
    GTEST_SKIP() << "user nobody cannot reach the built tool at " << QV_SETUPTOOL_TEST;
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_EQ(r.err, "Error: " + RcPath("ka105x") + ".old :cannot open file !!\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ReadFile(RcPath("ka105x")), kDemoRc);
  EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x"));
}

TEST_F(SetupToolRun, FailedWriteKeepsTheOldFile) {
  Install("ka105x", kDemoRc, kSmallFunc);
  struct stat before {};
  ASSERT_EQ(stat(RcPath("ka105x").c_str(), &before), 0);
  RunOptions options;
  // Room for the message on standard error (a file too), not for the new text.
  options.nFileSizeLimit = 200;
  const RunResult r = Run("ka105x-setup", {"-md", "Inkjet"}, options);
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_EQ(r.err, "Error: " + RcPath("ka105x") + " :cannot open file !!\n");
  EXPECT_EQ(ReadFile(RcPath("ka105x")), kDemoRc);
  struct stat st {};
  ASSERT_EQ(stat(RcPath("ka105x").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, before.st_ino);  // the very same file, never moved away
  EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x"));
}

// A run killed in the middle of its rewrite (here by the size limit, while
// the new text is being written) leaves the old file and at most one
// temporary, however often it happens; the next whole run clears them.
TEST_F(SetupToolRun, KilledRewritesLeaveNoPileOfTemporaries) {
  Install("ka105x", kDemoRc, kSmallFunc);
  RunOptions options;
  options.nFileSizeLimit = 200;
  options.bDieAtSizeLimit = true;
  for (int i = 0; i < 3; ++i) {
    const RunResult r = Run("ka105x-setup", {"-md", "Inkjet"}, options);
    ASSERT_EQ(r.ShellStatus(), 128 + SIGXFSZ);
    EXPECT_EQ(ReadFile(RcPath("ka105x")), kDemoRc);
  }
  // The ".old" name and one temporary.
  EXPECT_LE(Listing("ka105x").size(), BothFiles("ka105x").size() + 2);
  WriteFile(RcPath("ka105x") + ".new", "the fixed temporary of an earlier version\n");
  const RunResult r = Run("ka105x-setup", {"-md", "Inkjet"});
  EXPECT_EQ(r.nStatus, 0) << r.err;
  EXPECT_NE(ReadFile(RcPath("ka105x")).find("\nMedia=Inkjet\n"), std::string::npos);
  EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x"));
}

// A run waits while another holds the folder's lock: it goes through once
// the lock is let go, and when the wait runs out it says so and changes
// nothing.  (The test build waits QV_SETUP_LOCK_WAIT_MS, the installed
// tool longer.)
TEST_F(SetupToolRun, RunWaitsForTheFolderLock) {
  Install("ka105x", kDemoRc, kSmallFunc);
  const int nHeld = open(Dir("ka105x").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(nHeld, 0);
  ASSERT_EQ(flock(nHeld, LOCK_EX), 0);
  RunResult r = Run("ka105x-setup", {"-md", "Inkjet"});
  EXPECT_EQ(r.nStatus, 1);
  EXPECT_EQ(r.err, "Error: " + RcPath("ka105x") + " :locked by another setup run !!\n");
  EXPECT_EQ(ReadFile(RcPath("ka105x")), kDemoRc);
  EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x"));

  std::thread release([nHeld] {
    std::this_thread::sleep_for(std::chrono::milliseconds(QV_SETUP_LOCK_WAIT_MS / 4));
    close(nHeld);
  });
  r = Run("ka105x-setup", {"-md", "Inkjet"});
  release.join();
  EXPECT_EQ(r.nStatus, 0) << r.err;
  EXPECT_NE(ReadFile(RcPath("ka105x")).find("\nMedia=Inkjet\n"), std::string::npos);
  EXPECT_EQ(Listing("ka105x"), BothFiles("ka105x"));
}

}  // namespace
