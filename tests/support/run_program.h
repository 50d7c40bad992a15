// Running a program from a test: its arguments, standard input, environment
// and a time limit in; how it ended and both of its outputs back.  Every
// test that runs a program goes through RunProgram.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

struct Program {
  std::string path;               // the file executed
  std::vector<std::string> args;  // argv from argv[0]; empty: just path
  // Standard input: the bytes of input, or the file inputPath, or the
  // descriptor nInputFd (the caller keeps and closes it); /dev/null when
  // none is given.
  std::string input;
  std::string inputPath;
  int nInputFd = -1;
  // Standard output and error are captured, unless standard output goes to
  // the file outputPath (a device such as /dev/full, or a file the test
  // reads itself) or to the descriptor nOutputFd.  outputPath and errorPath
  // keep the outputs in files of the caller's choice (then read back too).
  std::string outputPath;
  std::string errorPath;
  int nOutputFd = -1;
  bool bReadOutput = true;  // read outputPath back into out
  // Environment: the caller's, without the variables of unset, with env set
  // over it; bEmptyEnvironment starts from none instead.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset;
  bool bEmptyEnvironment = false;
  // The child is killed (SIGKILL) when it runs longer; 0 waits for ever.
  int nTimeLimitSeconds = 300;
  // In the child just before the exec (limits, umask, signal dispositions,
  // another user; the environment is env's, made before the fork);
  // returning false ends the child with status 126.
  std::function<bool()> inChild;
  // In the caller once the child runs (signals, feeding a pipe).
  std::function<void(pid_t)> during;
};

struct RunResult {
  int nStatus = -1;        // exit status; -1 when the child did not exit
  bool bSignaled = false;  // ended by a signal
  int nSignal = 0;
  bool bTimedOut = false;  // killed at the time limit
  std::string out;
  std::string err;
  // The status as a shell gives it: the exit status, or 128 + the signal.
  int ShellStatus() const { return bSignaled ? 128 + nSignal : nStatus; }
};

RunResult RunProgram(const Program& program);

// The same in two halves, for children that run side by side: Start
// returns once the child runs (pid 0 when it could not be started), Finish
// waits for it within its time limit and reads its outputs.
struct Started {
  pid_t pid = 0;
  std::string scratchDir;  // removed by Finish
  std::string outPath;  // empty: standard output is not read back
  std::string errPath;
  int nTimeLimitSeconds = 0;
};
Started StartProgram(const Program& program);
RunResult FinishProgram(const Started& started);

}  // namespace qvtest
