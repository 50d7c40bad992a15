// Running a program from a test (run_program.h).
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// A program is run as a child process with chosen input, outputs, environment and time limit, and
// its exit state and captured text are returned. StartProgram prepares files, arguments and
// environment, forks, and hands back a Started with the pid, the output paths and the scratch
// folder. FinishProgram waits, reads the outputs and deletes that folder, so each Started should
// be finished exactly once. RunProgram joins the two and calls the optional "during" step between
// them.
extern char** environ;

namespace qvtest {
namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch folder for the captured outputs and the input bytes.
std::string MakeScratch() {
  // An empty TMPDIR counts as unset; otherwise the folder would be created directly under the
  // root.
  const char* pszTmp = std::getenv("TMPDIR");
  std::string pattern = std::string(pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp") + "/qvrun.XXXXXX";
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

void RemoveScratch(const std::string& dir) {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing.
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// Waits for the child, at most nSeconds (0: for ever); kills it at the limit.
int WaitFor(pid_t pid, int nSeconds, bool* pbTimedOut) {
  int nWait = 0;
  if (nSeconds > 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(nSeconds);
    // A pidfd becomes readable when the child ends, so poll wakes at once. Where the call fails,
    // the loop falls back to looking every 2 ms.
    const int nPidFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
      // The child is checked before the clock, so one that has ended by the deadline is not
      // reported as timed out.
      const pid_t nDone = waitpid(pid, &nWait, WNOHANG);
      if (nDone == pid) {
        if (nPidFd >= 0) close(nPidFd);
        return nWait;
      }
      if (nDone < 0 && errno != EINTR) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        *pbTimedOut = true;
        kill(pid, SIGKILL);
        break;
      }
      if (nPidFd >= 0) {
        pollfd p{nPidFd, POLLIN, 0};
        // A sleep lasts at most a second: with 2500 ms left it polls for 1000, with 300 left for
        // 300.
        poll(&p, 1, static_cast<int>(left.count() < 1000 ? left.count() : 1000));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (nPidFd >= 0) close(nPidFd);
  }
  // This wait blocks. It serves calls without a limit and also collects the child just killed,
  // which would otherwise stay a zombie.
  while (waitpid(pid, &nWait, 0) < 0 && errno == EINTR) {
  }
  return nWait;
}

}  // namespace

Started StartProgram(const Program& program) {
  Started started;
  started.scratchDir = MakeScratch();
  const std::string& scratch = started.scratchDir;
  const std::string outPath = !program.outputPath.empty() ? program.outputPath : scratch + "/out";
  const std::string errPath = !program.errorPath.empty() ? program.errorPath : scratch + "/err";
  // An empty outPath tells FinishProgram not to read the output, because it goes to the caller's
  // descriptor or is not wanted.
  started.outPath = program.nOutputFd < 0 && program.bReadOutput ? outPath : std::string();
  started.errPath = errPath;
  started.nTimeLimitSeconds = program.nTimeLimitSeconds;
  std::string inPath = program.inputPath;
  if (inPath.empty() && program.nInputFd < 0) {
    inPath = "/dev/null";
    if (!program.input.empty()) {
      inPath = scratch + "/in";
      // The temporary stream closes at the end of the statement, so the bytes are in the file
      // before the child opens it.
      std::ofstream(inPath, std::ios::binary) << program.input;
    }
  }
  std::vector<std::string> words = program.args.empty() ? std::vector<std::string>{program.path} : program.args;
  std::vector<char*> argv;
  // argv points into the strings of words, which must not change until the fork.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The child's environment, made before the fork.
  std::vector<std::string> envWords;
  if (!program.bEmptyEnvironment) {
    for (char** pp = environ; *pp != nullptr; ++pp) {
      const std::string entry = *pp;
      const std::string name = entry.substr(0, entry.find('='));
      bool bDrop = false;
      for (const std::string& u : program.unset) bDrop = bDrop || u == name;
      // Inherited entries that program.env sets again are dropped, so a name does not appear twice
      // with two values.
      for (const auto& e : program.env) bDrop = bDrop || e.first == name;
      if (!bDrop) envWords.push_back(entry);
    }
  }
  for (const auto& e : program.env) envWords.push_back(e.first + "=" + e.second);
  std::vector<char*> envp;
  for (std::string& w : envWords) envp.push_back(w.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int nIn = program.nInputFd >= 0 ? program.nInputFd : open(inPath.c_str(), O_RDONLY);
    const int nOut = program.nOutputFd >= 0 ? program.nOutputFd
                                            : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nErr = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child leaves through _exit, which neither flushes stdio buffers copied from the test nor
    // runs its exit handlers. 127 means setup or exec failed, 126 that inChild refused.
    if (nIn < 0 || nOut < 0 || nErr < 0) _exit(127);
    if (dup2(nIn, 0) < 0 || dup2(nOut, 1) < 0 || dup2(nErr, 2) < 0) _exit(127);
    // A program starts with the signal dispositions a spooler gives it,
    // not with the test's.
    signal(SIGPIPE, SIG_DFL);
    if (program.inChild && !program.inChild()) _exit(126);
    execve(program.path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // A failed fork is stored as 0, and FinishProgram then only removes the scratch folder.
  started.pid = pid > 0 ? pid : 0;
  return started;
}

RunResult FinishProgram(const Started& started) {
  RunResult result;
  if (started.pid > 0) {
    const int nWait = WaitFor(started.pid, started.nTimeLimitSeconds, &result.bTimedOut);
    result.bSignaled = WIFSIGNALED(nWait);
    result.nSignal = result.bSignaled ? WTERMSIG(nWait) : 0;
    result.nStatus = WIFEXITED(nWait) ? WEXITSTATUS(nWait) : -1;
    if (!started.outPath.empty()) result.out = Slurp(started.outPath);
    result.err = Slurp(started.errPath);
  }
  RemoveScratch(started.scratchDir);
  return result;
}

RunResult RunProgram(const Program& program) {
  const Started started = StartProgram(program);
  // The time limit starts in FinishProgram, so time spent here is not counted.
  if (started.pid > 0 && program.during) program.during(started.pid);
  return FinishProgram(started);
}

}  // namespace qvtest
