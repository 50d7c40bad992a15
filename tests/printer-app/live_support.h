// The printer application as a live service for the tests: a private
// folder for its state, socket and spool ($SNAP_COMMON), a free loopback
// port, started and stopped by the test (SIGTERM, as a service manager
// does), its sub-commands run against it.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace livetest {

namespace fs = std::filesystem;

inline int FreePort() {
  const int nFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  int port = 0;
  if (bind(nFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(nFd, reinterpret_cast<sockaddr*>(&a), &n) == 0) {
    port = ntohs(a.sin_port);
  }
  close(nFd);
  return port;
}

inline bool PortOpen(int port) {
  const int nFd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool bOk = connect(nFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(nFd);
  return bOk;
}

inline std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

inline int RunShell(const std::string& cmd) {
  const int n = std::system(cmd.c_str());
  return WIFEXITED(n) ? WEXITSTATUS(n) : -1;
}

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline bool HaveProgram(const char* pszName) {
  return RunShell(std::string("command -v ") + pszName + " >/dev/null 2>&1") == 0;
}

struct TempDir {
  fs::path path;
  TempDir() {
    char szTemplate[] = "/tmp/qvliveXXXXXX";
    path = mkdtemp(szTemplate);
    fs::permissions(path, fs::perms(0755));
  }
  ~TempDir() {
    std::error_code ec;
    if (std::getenv("KEEP_WORK") == nullptr) fs::remove_all(path, ec);
  }
};

class AppServer {
 public:
  TempDir dir;
  int port = 0;
  pid_t pid = -1;

  // Under the sanitizers: PAPPL's and libcups' own allocations are not ours.
  AppServer() { setenv("LSAN_OPTIONS", "suppressions=" QV_SOURCE_DIR "/tests/printer-app/lsan.supp:print_suppressions=0", 1); }

  bool Start() {
    port = FreePort();
    fs::create_directories(dir.path / "out");
    pid = fork();
    if (pid == 0) {
      setenv("SNAP_COMMON", dir.path.c_str(), 1);
      const std::string portOpt = "server-port=" + std::to_string(port);
      const std::string logOpt = "log-file=" + (dir.path / "app.log").string();
      execl(QV_PRINTER_APP, "quivane-printer-app", "server", "-o", portOpt.c_str(), "-o", logOpt.c_str(), "-o",
            "log-level=info", "-o", "server-options=no-tls,no-usb-scan", static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100; ++i) {
      if (PortOpen(port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // A sub-command of the app against this server; its output.
  std::string Command(const std::string& args) const {
    return Capture("SNAP_COMMON=" + Quote(dir.path.string()) + " " + QV_PRINTER_APP + " " + args + " 2>&1");
  }

  // A printer whose file device writes one file per job into out/NAME.
  bool AddPrinter(const std::string& name, const std::string& driver) const {
    fs::create_directories(dir.path / "out" / name);
    Command("add -d " + name + " -m " + driver + " -v file://" + (dir.path / "out" / name).string());
    return Command("jobs -d " + name).find("not found") == std::string::npos;
  }

  std::string Uri(const std::string& name) const {
    return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print/" + name;
  }

  // The job lines ("ID STATE USER NAME") of a printer.
  std::vector<std::string> Jobs(const std::string& name) const {
    std::vector<std::string> lines;
    std::string all = Command("jobs -d " + name);
    size_t nAt = 0;
    while (nAt < all.size()) {
      const size_t nEnd = all.find('\n', nAt);
      const std::string line = all.substr(nAt, nEnd == std::string::npos ? std::string::npos : nEnd - nAt);
      // Job lines start with the job's number (a sanitizer build may add
      // its own lines).
      if (!line.empty() && line[0] >= '0' && line[0] <= '9') lines.push_back(line);
      if (nEnd == std::string::npos) break;
      nAt = nEnd + 1;
    }
    return lines;
  }

  // Waits until every job has ended; false after nSeconds.
  bool WaitForJobs(const std::string& name, size_t nJobs, int nSeconds) const {
    for (int i = 0; i < nSeconds * 4; ++i) {
      const std::vector<std::string> jobs = Jobs(name);
      size_t nEnded = 0;
      for (const std::string& j : jobs) {
        if (j.find("completed") != std::string::npos || j.find("canceled") != std::string::npos ||
            j.find("aborted") != std::string::npos) {
          ++nEnded;
        }
      }
      if (jobs.size() >= nJobs && nEnded == jobs.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
  }

  // SIGTERM, as the service manager stops it; true when it ended in time.
  bool Stop() {
    if (pid <= 0) return true;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      int nWait = 0;
      if (waitpid(pid, &nWait, WNOHANG) == pid) {
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
    return false;
  }

  ~AppServer() { Stop(); }
};

}  // namespace livetest
