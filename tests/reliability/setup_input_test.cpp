// The setup tool on broken function lists and resource files: every
// malformed line shape, garbage, and files cut short.  The tool answers
// with one of its codes, never dies of a signal, and the resource file it
// leaves is either the one it found or a whole new one.

#include <random>

#include "tests/reliability/reliability_support.h"

namespace reliability {
namespace {

#if defined(QV_SETUPTOOL_TEST)

// Runs the setup tool as a child process on damaged input and judges each run by its exit status,
// its error text and the resource file it leaves. A test takes the scratch lock first, then builds
// the model folder, and writes both files afresh for each pair of input and command. RunTool
// starts the tool and reads the resource file back; ExpectSoundRun compares it with the text
// written before the run. The cases state no expected code, so a new one needs just a name and a
// text.
const std::string kModel = "kb710xn";

// Must be created while ScratchLock is held, since the constructor deletes whatever the folder
// holds. Declared after the lock, it is also destroyed before the lock is released. The paths are
// built from dir, so dir has to stay the first member.
struct ModelFolder {
  std::string dir = std::string(QV_SETUP_SCRATCH) + kModel + "/inf/";
  std::string rcPath = dir + "qv" + kModel + "rc";
  std::string funcPath = dir + "qv" + kModel + "func";
  ModelFolder() {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
  }
  ~ModelFolder() {
    std::error_code ec;
    // dir ends in a slash, so the first parent_path() only drops that slash and the second drops
    // inf: for .../kb710xn/inf/ the folder kb710xn goes with all it holds.
    fs::remove_all(fs::path(dir).parent_path().parent_path(), ec);
  }
};

std::string Bundled(const std::string& suffix) {
  return ReadFile(std::string(QV_BUILD_DIR) + "/data/" + kModel + "/inf/qv" + kModel + suffix);
}

// A resource file the tool wrote: the section line and one line for
// every parameter, nothing else.
bool IsWholeResourceFile(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line.size() < 3 || line.front() != '[' || line.back() != ']') return false;
  int nLines = 0;
  while (std::getline(in, line)) {
    if (line.find('=') == std::string::npos) return false;
    ++nLines;
  }
  // getline also accepts a last line with no newline, so a file cut inside its final value would
  // pass the loop; the check of the last character catches it.
  return nLines >= 22 && !text.empty() && text.back() == '\n';
}

struct ToolRun {
  RunResult result;
  std::string rcAfter;
};

ToolRun RunTool(const ModelFolder& folder, const std::vector<std::string>& args) {
  ScratchDir tmp;
  const std::string in = tmp.File("in");
  WriteFile(in, "");
  // The model name stands as argv[0]; the path of the executable goes to RunProgram separately.
  std::vector<std::string> words = {kModel};
  words.insert(words.end(), args.begin(), args.end());
  ToolRun run;
  run.result = RunProgram(QV_SETUPTOOL_TEST, words, in, tmp.File("out"), tmp.File("err"));
  run.rcAfter = ReadFile(folder.rcPath);
  return run;
}

void ExpectSoundRun(const ToolRun& run, const std::string& rcBefore, const std::string& what) {
  ASSERT_FALSE(run.result.bSignaled) << what << " died of signal " << run.result.nSignal;
  EXPECT_GE(run.result.nStatus, 0) << what;
  // A child that could not start the tool exits with 127, so a missing program fails here and is
  // not taken for a refusal.
  EXPECT_LE(run.result.nStatus, 12) << what;
  if (run.result.nStatus != 0) {
    EXPECT_EQ(run.rcAfter, rcBefore) << what << ": a failed run changed the resource file";
    EXPECT_NE(run.result.err.find("Error: "), std::string::npos) << what;
  } else if (run.rcAfter != rcBefore) {
    EXPECT_TRUE(IsWholeResourceFile(run.rcAfter)) << what << "\n" << run.rcAfter;
  }
}

TEST(SetupInput, BrokenFunctionListsNeverBreakTheTool) {
  ScratchLock lock;
  // Without the lock the test ends here, before ModelFolder deletes anything.
  ASSERT_GE(lock.nFd, 0);
  ModelFolder folder;
  const std::string func = Bundled("func");
  const std::string rc = Bundled("rc");
  constexpr char kWithNul[] = "[SelectionItem]\nMe\0dia={Plain}\nCopies={\"1\0~99\"}\n";
  // The explicit length keeps the bytes behind the first NUL; built from the pointer alone, the
  // string would end after "Me". The - 1 drops the literal's own terminator.
  const std::string withNul(kWithNul, sizeof(kWithNul) - 1);
  const std::string longLine = "Copies={\"1~" + std::string(1100, '9') + "\"}";
  const std::vector<std::pair<std::string, std::string>> lists = {
      {"empty", ""},
      {"no section", "Copies={\"1~99\"}\nMedia={Plain}\n"},
      {"section twice", func + "[SelectionItem]\nCopies={\"1~2\"}\n"},
      {"other section first", "[Other]\nCopies={\"1~99\"}\n" + func},
      {"section without bracket", "[SelectionItem\nCopies={\"1~99\"}\n"},
      {"lines without =", "[SelectionItem]\nCopies\n{Plain}\n=\n==\n"},
      {"items without braces", "[SelectionItem]\nMedia=Plain,Inkjet\nCopies=1~99\n"},
      {"unclosed item list", "[SelectionItem]\nMedia={Plain,Inkjet\nPaperType={A4,\n"},
      {"empty item list", "[SelectionItem]\nMedia={}\nPaperType={,,,}\n"},
      {"range without quotes", "[SelectionItem]\nCopies={1~99}\n"},
      {"range without tilde", "[SelectionItem]\nCopies={\"199\"}\n"},
      {"range without closing quote", "[SelectionItem]\nCopies={\"1~99}\n"},
      {"range reversed", "[SelectionItem]\nCopies={\"99~1\"}\nBrightness={\"50~-50\"}\n"},
      {"range beyond 16 bits", "[SelectionItem]\nCopies={\"-99999999999~99999999999\"}\nBrightness={\"70000~-70000\"}\n"},
      {"range of words", "[SelectionItem]\nCopies={\"a~b\"}\n"},
      {"range of 1100 digits", "[SelectionItem]\n" + longLine + "\n"},
      {"carriage returns", "[SelectionItem]\r\nMedia={Plain,Inkjet}\r\nCopies={\"1~99\"}\r\n"},
      {"NUL bytes", withNul},
      {"language line", "[SelectionItem]\nLanguage={us,other}\nCopies={\"1~99\"}\n"},
      {"unknown names", "[SelectionItem]\nColour={Red}\nMedia={plain,PLAIN,Cardboard}\n"},
      {"binary garbage", Garbage(4000, 11)},
      {"cut in the middle", func.substr(0, func.size() / 2)},
  };
  const std::vector<std::vector<std::string>> commands = {
      {}, {"-copy", "5"}, {"-md", "Inkjet", "-brit", "-20"}, {"-copy", "0"}, {"-rev", "ON"}};
  for (const auto& [name, list] : lists) {
    for (const std::vector<std::string>& args : commands) {
      // A successful run may have replaced the resource file, so both files are written again for
      // each of the 22 x 5 runs and rc stays the right text to compare with.
      WriteFile(folder.funcPath, list);
      WriteFile(folder.rcPath, rc);
      std::string what = "function list \"" + name + "\":";
      for (const std::string& arg : args) what += " " + arg;
      ExpectSoundRun(RunTool(folder, args), rc, what);
    }
  }
}

TEST(SetupInput, BrokenResourceFilesNeverBreakTheTool) {
  ScratchLock lock;
  ASSERT_GE(lock.nFd, 0);
  ModelFolder folder;
  const std::string func = Bundled("func");
  const std::string rc = Bundled("rc");
  const std::vector<std::pair<std::string, std::string>> files = {
      {"empty", ""},
      {"only a section", "[KB710XN]\n"},
      {"setting before the section", "Copies=2\n" + rc},
      {"two sections", rc + "[KB710XN]\nCopies=3\n"},
      {"section of 40 characters", "[" + std::string(40, 'K') + "]\n"},
      {"values beyond 16 bits", "[KB710XN]\nCopies=99999999999\nBrightness=-70000\n"},
      {"carriage returns", "[KB710XN]\r\nMedia=Plain\r\nCopies=2\r\n"},
      {"line of 1100 characters", "[KB710XN]\n" + std::string(1100, 'C') + "\nCopies=2\n"},
      {"binary garbage", Garbage(3000, 12)},
      {"cut in the middle", rc.substr(0, rc.size() / 2)},
  };
  for (const auto& [name, text] : files) {
    // The vector type is spelled out because a loop over a braced list cannot deduce it from
    // nested braces.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"-copy", "7"}}) {
      WriteFile(folder.funcPath, func);
      WriteFile(folder.rcPath, text);
      std::string what = "resource file \"" + name + "\":";
      for (const std::string& arg : args) what += " " + arg;
      // The text before the run is the broken one, so a refused command must leave even a damaged
      // file as it was.
      ExpectSoundRun(RunTool(folder, args), text, what);
    }
  }
}

#endif

}  // namespace
}  // namespace reliability
