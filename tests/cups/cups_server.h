// A private CUPS server for the printing tests: cupsd on a free loopback
// port with its own configuration, spool and log in a folder made for it,
// a ServerBin of links to the system's CUPS programs plus our filter, and a
// DataDir of links to the system's CUPS data whose model folder holds our
// PPD files where the package installs them, so queues are made with the
// README's "lpadmin -m quivane/quivane-<model>.ppd".  Documents come from
// our document generator, made into PDF by Ghostscript.  Every outside
// command has its status checked and its output shown when it fails; a job
// is followed through its state, so a failed job fails its case as soon as
// the server gives up on it.
#pragma once

#include <arpa/inet.h>
#include <cups/cups.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/page_pictures.h"
#include "tests/support/run_program.h"

namespace qvcups {

namespace fs = std::filesystem;

inline bool Exists(const char* psz) { return access(psz, X_OK) == 0; }

// Runs a shell command; returns its exit status (-1 if it did not exit) and
// puts what it wrote to standard output and standard error in *pOut.
inline int RunShell(const std::string& cmd, std::string* pOut = nullptr) {
  qvtest::Program shell;
  shell.path = "/bin/sh";
  shell.args = {"sh", "-c", cmd + " 2>&1"};
  const qvtest::RunResult r = qvtest::RunProgram(shell);
  if (pOut != nullptr) *pOut = r.out + r.err;
  return r.nStatus;
}

// The command, its status and its output, for a failure message.
inline std::string Failed(const std::string& cmd, int nStatus, const std::string& out) {
  return "command failed with status " + std::to_string(nStatus) + ": " + cmd + "\n" + out;
}

inline std::string Capture(const std::string& cmd) {
  std::string out;
  RunShell(cmd, &out);
  return out;
}

// Whether a user can reach every path (execute the programs, read the
// rest): the server runs its filters as the spooler's user, who cannot
// enter a build under root's home or in a folder made by mktemp -d.
inline bool UserCanReach(const char* pszUser, const std::vector<std::pair<std::string, int>>& paths) {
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

inline std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A loopback socket bound to a free port; -1 when none could be had.
inline int BindLoopback(int* pnPort) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    close(s);
    return -1;
  }
  *pnPort = ntohs(a.sin_port);
  return s;
}

inline int FreePort() {
  int port = 0;
  const int s = BindLoopback(&port);
  if (s >= 0) close(s);
  return port;
}

using qvtest::Blur;

// What the server says of a job.
struct JobStatus {
  int nState = 0;         // ipp_jstate_t, 0 when the job is not known
  int nImpressions = -1;  // job-impressions-completed, -1 when not given
  int nSheets = -1;       // job-media-sheets-completed
};

// A finished job: its number, how it ended and what the device received.
struct JobResult {
  int nJob = 0;
  JobStatus status;
  std::vector<uint8_t> stream;
};

class Cupsd {
 public:
  // Starts the server; afterwards Skip() or Fault() says why it cannot be
  // used, when it cannot.
  void Start() {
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
    for (const char* d : {"bin", "data", "spool", "cache", "state", "log", "out", "tmp", "doc"}) {
      fs::create_directories(dir_ / d);
    }
    fs::permissions(dir_, fs::perms(0755));
    fs::permissions(dir_ / "out", fs::perms(01777));
    fs::permissions(dir_ / "tmp", fs::perms(01777));
    // The server's own programs, plus our filter, in a private ServerBin.
    for (const char* sub : {"backend", "cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"}) {
      LinkEntries(fs::path("/usr/lib/cups") / sub, dir_ / "bin" / sub);
    }
    fs::create_symlink(QV_CUPS_FILTER, dir_ / "bin" / "filter" / "rastertoquivane");
    // The system's data with a model folder of our own: our PPD files in
    // "quivane/", as the package lays them out, and nothing a system-wide
    // install of the package may have put there.
    for (const auto& e : fs::directory_iterator("/usr/share/cups")) {
      if (e.path().filename() != "model") fs::create_symlink(e.path(), dir_ / "data" / e.path().filename());
    }
    fs::create_directories(dir_ / "data/model/quivane");
    for (const auto& e : fs::directory_iterator(QV_PPD_DIR)) {
      if (e.path().extension() == ".ppd") fs::copy_file(e.path(), dir_ / "data/model/quivane" / e.path().filename());
    }
    port_ = FreePort();
    std::ofstream(dir_ / "cupsd.conf") << "Listen 127.0.0.1:" << port_
                                      << "\nLogLevel debug\nMaxLogSize 0\nWebInterface No\nBrowsing Off\n"
                                         "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
                                         "</Location>\n<Location /admin>\n  Order allow,deny\n  Allow all\n"
                                         "</Location>\n<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                         "  </Limit>\n</Policy>\n";
    std::ofstream(dir_ / "cups-files.conf") << "FileDevice Yes\nServerRoot " << dir_.string() << "\nServerBin "
                                            << (dir_ / "bin").string() << "\nDataDir " << (dir_ / "data").string()
                                            << "\nCacheDir " << (dir_ / "cache").string() << "\nStateDir "
                                            << (dir_ / "state").string() << "\nRequestRoot "
                                            << (dir_ / "spool").string() << "\nTempDir " << (dir_ / "tmp").string()
                                            << "\nErrorLog " << (dir_ / "log/error_log").string() << "\nAccessLog "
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
    if (!bUp) fail_ = "cupsd did not start on " + host_ + "; its log:\n" + Capture("cat " + (dir_ / "log/error_log").string());
  }

  void Stop() {
    if (pid_ > 0) {
      kill(-pid_, SIGTERM);
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) fs::remove_all(dir_);
    dir_.clear();
  }

  const std::string& Skip() const { return skip_; }
  const std::string& Fault() const { return fail_; }
  const fs::path& Dir() const { return dir_; }
  const std::string& Host() const { return host_; }
  int Port() const { return port_; }

  // The file a queue made by AddQueue without a device writes to.
  fs::path OutFile(const std::string& queue) const { return dir_ / "out" / (queue + ".prn"); }

  // Makes a queue of a model's PPD by its name in the model folder (the
  // README's lpadmin -m), with a file device unless one is given, set to
  // abort a failed job at once so the queue goes on; extra is added to the
  // lpadmin command (queue defaults: "-o QvHalfTone=Dither").  Returns ""
  // or what went wrong.
  std::string AddQueue(const std::string& queue, const std::string& model, const std::string& extra = "",
                       const std::string& uri = "") {
    const std::string cmd = "lpadmin -h " + host_ + " -p " + queue + " -E -v " +
                            (uri.empty() ? "file://" + OutFile(queue).string() : uri) + " -m quivane/quivane-" +
                            model + ".ppd -o printer-error-policy=abort-job" + (extra.empty() ? "" : " " + extra);
    std::string out;
    const int st = RunShell(cmd, &out);
    return st == 0 ? std::string() : Failed(cmd, st, out);
  }

  // A PDF of our generator's pages ("text,art,photo") on a paper ("a4",
  // "letter"), made once under the name given.
  fs::path Document(const std::string& name, const std::string& paper = "a4",
                    const std::string& pages = "text,art,photo") {
    const fs::path pdf = dir_ / "doc" / (name + ".pdf");
    if (fs::exists(pdf)) return pdf;
    const std::string ps = (dir_ / "doc" / (name + ".ps")).string();
    const std::string make = std::string(QV_DOCGEN) + " --paper " + paper + " --pages " + pages + " > " + ps;
    const std::string conv = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pdfwrite -sPAPERSIZE=" + paper +
                             " -dFIXEDMEDIA -sOutputFile=" + pdf.string() + " " + ps;
    for (const std::string& cmd : {make, conv}) {
      std::string out;
      if (const int st = RunShell(cmd, &out); st != 0) {
        ADD_FAILURE() << Failed(cmd, st, out);
        return {};
      }
    }
    return pdf;
  }

  // Sends a document with lp; lpArgs go as they stand ("-n 3 -o
  // collate=true").  Returns the job number, or 0 after a failure.
  int Submit(const std::string& queue, const std::string& lpArgs, const fs::path& doc) {
    const std::string cmd = "lp -h " + host_ + " -d " + queue + " " + lpArgs + " " + doc.string();
    std::string said;
    const int st = RunShell(cmd, &said);
    // "request id is qv-12 (1 file(s))"
    const size_t at = said.find(queue + "-");
    const int nJob = at == std::string::npos ? 0 : std::atoi(said.c_str() + at + queue.size() + 1);
    if (st != 0 || nJob <= 0) ADD_FAILURE() << Failed(cmd, st, said);
    return nJob;
  }

  // The job's state and counters, asked of the server over IPP.
  JobStatus Status(int nJob) const {
    JobStatus s;
    http_t* pHttp = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (pHttp == nullptr) return s;
    ipp_t* pRequest = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string uri = "ipp://" + host_ + "/jobs/" + std::to_string(nJob);
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(pRequest, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const kWanted[] = {"job-state", "job-impressions-completed", "job-media-sheets-completed"};
    ippAddStrings(pRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
    if (ipp_t* pResponse = cupsDoRequest(pHttp, pRequest, "/")) {
      if (ipp_attribute_t* a = ippFindAttribute(pResponse, "job-state", IPP_TAG_ENUM)) s.nState = ippGetInteger(a, 0);
      if (ipp_attribute_t* a = ippFindAttribute(pResponse, "job-impressions-completed", IPP_TAG_INTEGER)) {
        s.nImpressions = ippGetInteger(a, 0);
      }
      if (ipp_attribute_t* a = ippFindAttribute(pResponse, "job-media-sheets-completed", IPP_TAG_INTEGER)) {
        s.nSheets = ippGetInteger(a, 0);
      }
      ippDelete(pResponse);
    }
    httpClose(pHttp);
    return s;
  }

  // Follows a job until it ends, however it ends.  A job that stays
  // stopped for two seconds (its filter could not run) has ended too, and
  // a job still going after two minutes is a failure as well.
  JobStatus Wait(int nJob) const {
    JobStatus s;
    for (int i = 0, nStopped = 0; i < 1200 && nStopped < 20; ++i) {
      s = Status(nJob);
      if (s.nState >= IPP_JSTATE_CANCELED) break;
      nStopped = s.nState == IPP_JSTATE_STOPPED ? nStopped + 1 : 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return s;
  }

  // Prints a document on a file-device queue and waits for the job; a job
  // that does not complete, or completes with no output, is a failure.
  JobResult Print(const std::string& queue, const std::string& lpArgs, const fs::path& doc) {
    JobResult r;
    fs::remove(OutFile(queue));
    r.nJob = Submit(queue, lpArgs, doc);
    if (r.nJob <= 0) return r;
    r.status = Wait(r.nJob);
    if (r.status.nState != IPP_JSTATE_COMPLETED) {
      ADD_FAILURE() << "job " << r.nJob << " (lp " << lpArgs << ") ended in state " << r.status.nState
                    << " (9 is completed); its log:\n"
                    << JobLog(r.nJob);
      return r;
    }
    r.stream = ReadFile(OutFile(queue));
    if (r.stream.empty()) ADD_FAILURE() << "job " << r.nJob << " completed with no output; its log:\n" << JobLog(r.nJob);
    return r;
  }

  // The server's log lines of one job.
  std::string JobLog(int nJob) const {
    std::ifstream f(dir_ / "log/error_log");
    std::string line, out;
    const std::string tag = "[Job " + std::to_string(nJob) + "]";
    while (std::getline(f, line)) {
      if (line.find(tag) != std::string::npos) out += line + "\n";
    }
    return out;
  }

 private:
  static void LinkEntries(const fs::path& from, const fs::path& to) {
    fs::create_directories(to);
    if (!fs::exists(from)) return;
    for (const auto& e : fs::directory_iterator(from)) fs::create_symlink(e.path(), to / e.path().filename());
  }

  std::string skip_;
  std::string fail_;
  fs::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string host_;
};

// A test suite with one server for all its cases, started before the first
// and stopped after the last, with the queue "qv" of a KA105X on a file
// device; a case is skipped or failed with the reason when the server
// cannot be used.
class CupsServerTest : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    server_ = new Cupsd;
    server_->Start();
    if (server_->Skip().empty() && server_->Fault().empty()) queueFault_ = server_->AddQueue("qv", "ka105x");
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }

 protected:
  void SetUp() override {
    if (!server_->Skip().empty()) GTEST_SKIP() << server_->Skip();
    if (!server_->Fault().empty()) GTEST_FAIL() << server_->Fault();
    if (!queueFault_.empty()) GTEST_FAIL() << queueFault_;
  }
  static inline Cupsd* server_ = nullptr;
  static inline std::string queueFault_;
};

}  // namespace qvcups
