// Setup tool pieces in process: function list, option application, the
// resource-file lines and the usage listing.
#include "setuptool/func_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "setuptool/rc_writer.h"
#include "setuptool/setup_main.h"
#include "tests/support/temp_file.h"

namespace {

// Checks the setup tool's parts in process, mostly through the shared g_RcInfo: function list
// entries set flags and ranges there, command pairs are tested against them, and resource lines
// are written from the current values. The fixture resets that global before each test, but inside
// a test the state carries over, so a loop that needs a fresh start resets it itself. The usage
// listing and the model lookup are checked by their results alone.
class Tool : public ::testing::Test {
 protected:
  void SetUp() override { ResetRcInfo(&g_RcInfo); }
  ParamInfo& Param(int nId) { return g_RcInfo.pParam[nId]; }
  // One character per item in table order, '1' where the item may be chosen. A parameter without
  // items, such as the copy count, gives an empty string.
  std::string Flags(int nId) {
    std::string s;
    for (int i = 0; i < Param(nId).nItemCount; ++i) s += Param(nId).anSelectable[i] == 1 ? '1' : '0';
    return s;
  }
  // Applies the words as argv[1...]; returns the result and stderr.
  int Apply(std::vector<std::string> words, std::string* pErr) {
    // The name goes in before the pointers are taken, as the insert may move the strings. argv
    // gets no closing null pointer, so the callee has to stop at argc.
    words.insert(words.begin(), "ka105x-setup");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    testing::internal::CaptureStderr();
    const int nResult = ApplyCommandParameters(static_cast<int>(argv.size()), argv.data(), &g_RcInfo);
    *pErr = testing::internal::GetCapturedStderr();
    return nResult;
  }
};

TEST_F(Tool, SelectItems) {
  struct Case {
    int nId;
    const char* pszValue;
    int nResult;
    const char* pszFlags;
  };
  // Flag positions follow the Media items: Plain is 0, Inkjet 1, Glossy 4, so "{Plain,,Glossy}"
  // gives 100010. In a closed list one known name is enough: "{Matte,Glossy}" succeeds, "{Matte}"
  // does not.
  const Case cases[] = {
      {kParamMedia, "{Plain,Inkjet}", 0, "110000"},
      {kParamMedia, "{Transparencies}", 0, "000001"},
      {kParamMedia, "{Matte,Glossy}", 0, "000010"},
      {kParamMedia, "{Matte}", -1, "000000"},
      {kParamMedia, "{plain}", -1, "000000"},
      {kParamMedia, "Plain,Inkjet}", -1, "000000"},  // no opening brace
      {kParamMedia, "{}", -1, "000000"},
      {kParamMedia, "{Plain,,Glossy}", 0, "100010"},
      {kParamMedia, "{Plain", -1, "000000"},          // no closing brace, no comma
      {kParamMedia, "{Plain,Inkjet", -1, "100000"},   // tokens before the break stay marked
      {kParamMedia, "{Inkjet}Plain,Glossy}", 0, "000010"},  // the comma decides the first token
      {kParamReversePrinting, "{OFF}", 0, "11"},      // flags are only ever set
      {kParamCopies, "{1,2}", -1, ""},
  };
  for (const Case& c : cases) {
    ResetRcInfo(&g_RcInfo);
    EXPECT_EQ(EntrySelectItems(c.nId, c.pszValue, &g_RcInfo), c.nResult) << c.pszValue;
    EXPECT_EQ(Flags(c.nId), c.pszFlags) << c.pszValue;
  }
  ResetRcInfo(&g_RcInfo);
  EXPECT_EQ(EntrySelectItems(kParamPaperType, "{A4,Letter", &g_RcInfo), -1);
  EXPECT_EQ(Flags(kParamPaperType), "10000000000000000000000000");
}

TEST_F(Tool, SelectRange) {
  struct Case {
    const char* pszValue;
    int nResult;
    int nMin;
    int nMax;  // range starts at 5..6
  };
  // Limits may come in either order, a word counts as 0, and numbers are held to 16 bits, so
  // -70000 becomes -32768 and 40000 becomes 32767. Text behind the closing quote is ignored.
  const Case cases[] = {
      {"{\"1~99\"}", 0, 1, 99},     {"{\"99~1\"}", 0, 1, 99},     {"{\"-20~20\"}", 0, -20, 20},
      {"{\"x~5\"}", 0, 0, 5},       {"{\"~\"}", 0, 0, 0},         {"{\"-70000~70000\"}", 0, -32768, 32767},
      {"{\"0~40000\"}", 0, 0, 32767},
      {"{\"3~4\"junk", 0, 3, 4},    {"\"1~2\"", -1, 5, 6},        {"{1~2}", -1, 5, 6},
      {"{\"12\"}", -1, 5, 6},       {"{\"1~2}", -1, 5, 6},        {"", -1, 5, 6},
  };
  for (const Case& c : cases) {
    // No accepted row yields 5 and 6, so finding them afterwards shows that a refused entry left
    // the old range alone.
    Param(kParamCopies).nMin = 5;
    Param(kParamCopies).nMax = 6;
    EXPECT_EQ(EntrySelectRange(kParamCopies, c.pszValue, &g_RcInfo), c.nResult) << c.pszValue;
    EXPECT_EQ(Param(kParamCopies).nMin, c.nMin) << c.pszValue;
    EXPECT_EQ(Param(kParamCopies).nMax, c.nMax) << c.pszValue;
  }
}

TEST_F(Tool, LoadFuncFileReadsOnlySelectionSections) {
  // Lines to be ignored name items that would show if they were read: Glossy before any section
  // and Inkjet under [Other] would add to the expected 100100. The header with a carriage return
  // also ends the section before it, so PaperType stays unmarked.
  TempFile file(
      "# comment\n"
      "Media={Glossy}\n"
      "[Other]\n"
      "Media={Inkjet}\n"
      "[SelectionItem]\n"
      "  Media = { Plain , QuivaneGlossy }\n"
      "Copies = {\"99 ~ 1\"}\n"
      "Language={other}\n"
      "NoSuch={Plain}\n"
      "Media\n"
      "[SelectionItem]\r\n"          // not the section: a CR stays in the line
      "PaperType={A4}\n"
      "[SelectionItem]\n"
      "HalfTone={Dither}\n"
      "Brightness={\"-20~20\"}\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadFuncFile(file.path.c_str(), &g_RcInfo), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(Flags(kParamMedia), "100100");
  EXPECT_EQ(Param(kParamCopies).nMin, 1);
  EXPECT_EQ(Param(kParamCopies).nMax, 99);
  EXPECT_EQ(Flags(kParamLanguage), "111");
  EXPECT_EQ(Flags(kParamPaperType), std::string(26, '0'));
  EXPECT_EQ(Flags(kParamHalfTone), "01");
  EXPECT_EQ(Param(kParamBrightness).nMin, -20);
  EXPECT_EQ(Param(kParamContrast).nMax, 0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadFuncFile("/nonexistent/qvfunc", &g_RcInfo), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: /nonexistent/qvfunc :cannot open file !!\n");
  testing::internal::CaptureStderr();
  // Linux lets a directory be opened for reading and fails only the read itself, yet the result
  // must be that of a missing file.
  EXPECT_EQ(LoadFuncFile("/tmp", &g_RcInfo), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: /tmp :cannot open file !!\n");
}

TEST_F(Tool, ApplyCommandParameters) {
  // Allows Plain and Inkjet, 1 to 99 copies and a brightness of -20 to 20. Contrast and reverse
  // printing keep their reset state, which accepts -rev ON but not -rev OFF.
  EntrySelectItems(kParamMedia, "{Plain,Inkjet}", &g_RcInfo);
  EntrySelectRange(kParamCopies, "{\"99~1\"}", &g_RcInfo);
  EntrySelectRange(kParamBrightness, "{\"-20~20\"}", &g_RcInfo);
  struct Case {
    std::vector<std::string> words;
    int nResult;
    const char* pszErr;
  };
  // Result 2 is an unknown option or item name, 11 a known item that is not marked, 12 a number
  // out of range. The first bad pair ends the work, so the row with -brit 99 gives 12 and its
  // later Matte goes unreported. 65537 is 1 in 16 bits, which would fit, so it must be judged
  // before it is shortened.
  const std::vector<Case> cases = {
      {{"-md", "Inkjet", "-copy", "99", "-brit", "-20", "-rev", "ON", "-cont", "0"}, 0, ""},
      {{"-md", "Glossy"}, 11, "Error: -md Glossy :prohibited item is selected !!\n"},
      {{"-md", "Matte"}, 2, "Error: -md Matte :invalid option !!\n"},
      {{"-Md", "Plain"}, 2, "Error: -Md Plain :invalid option !!\n"},
      {{"Language", "us"}, 2, "Error: Language us :invalid option !!\n"},
      {{"-copy", "0"}, 12, "Error: -copy 0 :out of setting range !!\n"},
      {{"-copy", "65537"}, 12, "Error: -copy 65537 :out of setting range !!\n"},  // 1 after the cut
      {{"-cont", "1"}, 12, "Error: -cont 1 :out of setting range !!\n"},
      {{"-rev", "OFF"}, 11, "Error: -rev OFF :prohibited item is selected !!\n"},
      {{"-md", "Plain", "-brit", "99", "-md", "Matte"}, 12, "Error: -brit 99 :out of setting range !!\n"},
      {{"-copy", ""}, 12, "Error: -copy  :out of setting range !!\n"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_EQ(Apply(c.words, &err), c.nResult) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(err, c.pszErr);
  }

  // Pairs apply in order; a later pair for the same option wins.
  std::string err;
  ASSERT_EQ(Apply({"-md", "Inkjet", "-md", "Plain", "-copy", "12"}, &err), 0);
  EXPECT_STREQ(GetParamItemByName("Media", &g_RcInfo), "Plain");
  EXPECT_EQ(Param(kParamCopies).nValue, 12);
  // A refused item leaves the parameter without a current item.
  EXPECT_EQ(Apply({"-md", "Glossy"}, &err), 11);
  EXPECT_EQ(Param(kParamMedia).nIndex, -1);

  // A refused pair longer than the message buffer is cut, not overrun.
  EXPECT_EQ(Apply({"-md", std::string(3000, 'v')}, &err), 2);
  // "-md " takes 4 of the 1023 characters kept, which leaves 1019 of the 3000; the reason is added
  // after the cut.
  const std::string text = "-md " + std::string(1019, 'v');
  EXPECT_EQ(err, "Error: " + text + " :invalid option !!\n");
}

TEST_F(Tool, ParamLines) {
  char* pszBuf = nullptr;
  size_t nSize = 0;
  FILE* pOut = open_memstream(&pszBuf, &nSize);
  ASSERT_NE(pOut, nullptr);
  SetItemParam(kParamResolution, "150x150dpi", &g_RcInfo, 0);
  // A resolution gives two lines, and the plain number need not be the first figure: 1200x2400dpi
  // is written as Resolution=600.
  EXPECT_EQ(WriteParamLine(pOut, kParamResolution, &g_RcInfo), 0);
  SetItemParam(kParamResolution, "300x300dpi", &g_RcInfo, 0);
  EXPECT_EQ(WriteParamLine(pOut, kParamResolution, &g_RcInfo), 0);
  SetItemParam(kParamResolution, "1200x2400dpi", &g_RcInfo, 0);
  EXPECT_EQ(WriteParamLine(pOut, kParamResolution, &g_RcInfo), 0);
  SetNumericalParam(kParamBlueKey, "-7", &g_RcInfo, 0);
  EXPECT_EQ(WriteParamLine(pOut, kParamBlueKey, &g_RcInfo), 0);
  EXPECT_EQ(WriteParamLine(pOut, kParamLanguage, &g_RcInfo), 0);
  // The ids 22 and -1 return 0 and write nothing, whereas a parameter without a current item
  // returns -1.
  EXPECT_EQ(WriteParamLine(pOut, 22, &g_RcInfo), 0);
  EXPECT_EQ(WriteParamLine(pOut, -1, &g_RcInfo), 0);
  Param(kParamMedia).nIndex = -1;
  EXPECT_EQ(WriteParamLine(pOut, kParamMedia, &g_RcInfo), -1);
  // pszBuf and nSize are only sure to be current after a flush or close, so the stream is closed
  // before they are read.
  std::fclose(pOut);
  EXPECT_EQ(std::string(pszBuf, nSize),
            "Resolution=150\nRResolution=150x150dpi\n"
            "Resolution=300\nRResolution=300x300dpi\n"
            "Resolution=600\nRResolution=1200x2400dpi\n"
            "BlueKey=-7\nLanguage=us\n");
  std::free(pszBuf);
}

std::string Usage(const char* pszProgram, const char* pszPrinter) {
  char* pszBuf = nullptr;
  size_t nSize = 0;
  FILE* pOut = open_memstream(&pszBuf, &nSize);
  EXPECT_EQ(PrintUsage(pszProgram, pOut, pszPrinter), 0);
  std::fclose(pOut);
  std::string text(pszBuf, nSize);
  std::free(pszBuf);
  return text;
}

std::string ReadFixture(const char* pszName) {
  std::ifstream in(std::string(QV_TEST_DATA) + "/settings/" + pszName, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST_F(Tool, UsageListing) {
  const std::string golden = ReadFixture("usage.txt");
  // ReadFixture returns an empty text for a file it cannot open, so a missing fixture is caught
  // here.
  ASSERT_FALSE(golden.empty());
  const std::string header = "function list : " QV_DATA_DIR "ka203x/inf/qvka203xfunc\n"
                             "resource file : " QV_DATA_DIR "ka203x/inf/qvka203xrc\n\n"
                             "Usage on KA203X:\n"
                             "/usr/local/bin/ka203x-setup <[option command] [setting]>...\n";
  EXPECT_EQ(Usage("/usr/local/bin/ka203x-setup", "KA203X"), header + golden);

  // Another printer name goes into the paths as it is, also at full length.
  const std::string office = Usage("x", "OfficePrinter");
  // The + 2 keeps the blank line in the piece compared. Without a blank line npos + 2 wraps to 1
  // and the comparison fails.
  EXPECT_EQ(office.substr(0, office.find("\n\n") + 2),
            "function list : " QV_DATA_DIR "OfficePrinter/inf/qvOfficePrinterfunc\n"
            "resource file : " QV_DATA_DIR "OfficePrinter/inf/qvOfficePrinterrc\n\n");
  EXPECT_NE(office.find("\nUsage on OfficePrinter:\n"), std::string::npos);
  const std::string name(31, 'N');
  EXPECT_NE(Usage("x", name.c_str()).find("/inf/qv" + name + "rc\n"), std::string::npos);
}

TEST(ModelFromProgramName, SubstringInTableOrder) {
  // The whole path is searched, so a folder name can decide the model, as in
  // /opt/kb510xdn/bin/tool. Case counts, and no match gives null.
  const std::pair<const char*, const char*> cases[] = {
      {"/usr/local/bin/ka203x-setup", "ka203x"},
      {"kb210xn", "kb210xn"},
      {"/opt/kb510xdn/bin/tool", "kb510xdn"},
      {"/usr/bin/setuptool", nullptr},
      {"KA203X-setup", nullptr},
      {"", nullptr},
  };
  for (const auto& [pszProgram, pszModel] : cases) {
    const ModelRow* pRow = FindModelByProgram(pszProgram);
    // EXPECT_STREQ takes two null pointers as equal and null against text as different, so a
    // missing row needs no branch of its own.
    EXPECT_STREQ(pRow != nullptr ? pRow->pszModel : nullptr, pszModel) << pszProgram;
  }
}

}  // namespace
