// Settings store: built-in table, resource-file reader, parameter operations,
// error messages.
#include "src_header/qvfiletool.h"
#include "tests/support/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tests compare the store's built-in table, the file reader and the parameter setters with
// values written out by hand, working on the single global g_RcInfo. The fixture resets that
// global before each of its tests, and a test that loops over cases must reset it again itself,
// since one case's changes would reach the next. Load sends text through a real file and
// LoadRcFile, capturing stderr, and the test then reads the result through Param (by id) and Item
// (by name). The plain TEST cases cover the model table, line reading, error messages, debug
// output and the stop on a parameter without a current item.
class Store : public ::testing::Test {
 protected:
  void SetUp() override { ResetRcInfo(&g_RcInfo); }
  ParamInfo& Param(int nId) { return g_RcInfo.pParam[nId]; }
  std::string Item(const char* pszName) {
    const char* psz = GetParamItemByName(pszName, &g_RcInfo);
    // Building a std::string from a null pointer is undefined, so a missing item becomes "(null)"
    // and shows up as a readable mismatch.
    return psz != nullptr ? psz : "(null)";
  }
  // Loads the text as a resource file; returns the result, stderr in *pErr.
  int Load(const std::string& text, std::string* pErr = nullptr) {
    // The file is a named object so that it lives until Load returns, past the read below.
    TempFile file(text);
    // googletest allows one stderr capture at a time, so a caller must not have its own capture
    // open when it calls Load.
    testing::internal::CaptureStderr();
    const int nResult = LoadRcFile(file.path.c_str(), &g_RcInfo);
    const std::string err = testing::internal::GetCapturedStderr();
    if (pErr != nullptr) *pErr = err;
    return nResult;
  }
};

// Every item list as "name:inner" pairs in item order, typed from the
// parameter description independently of the source table.
TEST_F(Store, BuiltInItemsAndInnerValues) {
  const std::vector<std::pair<int, std::string>> expected = {
      {kParamMedia, "Plain:0 Inkjet:1 QuivaneGlossyR:8 QuivaneGlossy:5 Glossy:2 Transparencies:3"},
      {kParamResolution, "150x150dpi:0 300x300dpi:1 600x600dpi:2 1200x1200dpi:3 1200x2400dpi:4 1200x6000dpi:5"},
      {kParamBiDirPrint, "OFF:0 ON:1"},
      {kParamReversePrinting, "OFF:0 ON:1"},
      {kParamMirrorPrint, "False:0 True:1"},
      {kParamPaperType,
       "A4:9 QvA4_B:9 Letter:1 QvLetter_B:1 Legal:5 Executive:7 B5:13 A5:11 A6:70 QvA6_B:70 PostC4x6:265 "
       "QvPostC4x6_B:265 IndexC5x8:266 QvIndexC5x8_B:266 PhotoL:272 QvPhotoL_B:272 Photo2L:273 QvPhoto2L_B:273 "
       "Postcard:43 QvHagaki_B:43 DoublePostcardRotated:82 EnvC5:28 EnvDL:27 Env10:20 EnvMonarch:37 EnvYou4:91"},
      {kParamPaperThick, "Regular:1 Thick:3"},
      {kParamColorOrMono, "Color:0 Mono:1"},
      {kParamCollate, "OFF:0 ON:1"},
      {kParamDocument, "Photo:4 Graphics:8 Custom:12"},
      {kParamColorMatch, "Natural:1 Vivid:2 None:0"},
      {kParamJpegPrinting, "Recommended:0 QualityPrior:1 SpeedPrior:2"},
      {kParamHalfTone, "Diffusion:1 Dither:0"},
      {kParamColorEnhance, "OFF:0 ON:1"},
      {kParamSlowDrying, "OFF:0 ON:1"},
      {kParamLanguage, "us:1 canada:2 other:0"},
  };
  // Joining a list into one string checks item count, order, names and inner values together. For
  // the Collate parameter the loop builds "OFF:0 ON:1", with no blank before the first pair.
  for (const auto& [nId, text] : expected) {
    const ParamInfo& param = Param(nId);
    std::string actual;
    for (int i = 0; i < param.nItemCount; ++i) {
      actual += (i ? " " : "") + std::string(param.ppszItemName[i]) + ":" + std::to_string(param.pnInnerValue[i]);
    }
    EXPECT_EQ(actual, text) << param.pszName;
  }
  // The numeric parameters have no items, so their index is -1 from the start and only nValue
  // carries their setting.
  for (int nId : {kParamCopies, kParamBrightness, kParamContrast, kParamRedKey, kParamGreenKey, kParamBlueKey}) {
    EXPECT_EQ(Param(nId).nItemCount, 0) << nId;
    EXPECT_EQ(Param(nId).nIndex, -1) << nId;
  }
  EXPECT_STREQ(Param(kParamLanguage).ppszItemLabel[2], "LANG_OTHER");
  EXPECT_EQ(Param(kParamLanguage).pszOption, nullptr);
  // The 22 are the 16 item lists above and the 6 numeric parameters.
  EXPECT_EQ(g_RcInfo.nParamCount, 22);
}

TEST_F(Store, BuiltInDefaultsFlagsAndRanges) {
  // The names are the ones the store looks up, which need not match the constants:
  // kParamResolution is found as "RResolution".
  const std::vector<std::pair<const char*, const char*>> defaults = {
      {"Media", "Plain"},       {"RResolution", "600x600dpi"}, {"BiDirPrint", "ON"},
      {"ReversePrinting", "OFF"}, {"MirrorPrint", "False"},     {"PaperType", "Letter"},
      {"PaperThick", "Regular"}, {"ColorOrMono", "Mono"},       {"Collate", "OFF"},
      {"Document", "Photo"},    {"ColorMatch", "Natural"},      {"JpegPrinting", "Recommended"},
      {"HalfTone", "Diffusion"}, {"ColorEnhance", "OFF"},       {"SlowDrying", "OFF"},
      {"Language", "us"}};
  for (const auto& [pszName, pszItem] : defaults) EXPECT_EQ(Item(pszName), pszItem) << pszName;
  EXPECT_EQ(Param(kParamCopies).nValue, 1);
  EXPECT_EQ(Param(kParamBrightness).nValue, 0);
  // An unknown name gives null, and so does a known one in the wrong case.
  EXPECT_EQ(GetParamItemByName("NoSuchParam", &g_RcInfo), nullptr);
  EXPECT_EQ(GetParamItemByName("media", &g_RcInfo), nullptr);

  for (int nId = 0; nId < kParamCount; ++nId) {
    EXPECT_EQ(Param(nId).nMin, 0);
    EXPECT_EQ(Param(nId).nMax, 0);
    for (int i = 0; i < kMaxItems; ++i) {
      // Built in, only item 1 of ReversePrinting and the three Language items are selectable. The
      // loop runs to kMaxItems, beyond the items in use, so a stray flag in an unused slot fails
      // too.
      const bool bOn = (nId == kParamReversePrinting && i == 1) || (nId == kParamLanguage && i < 3);
      EXPECT_EQ(Param(nId).anSelectable[i], bOn ? 1 : 0) << nId << " item " << i;
    }
  }
  EXPECT_STREQ(g_RcInfo.szModel, "");
  EXPECT_STREQ(g_RcInfo.szPrinter, "");
}

TEST_F(Store, ResetUndoesEveryChange) {
  Param(kParamMedia).anSelectable[3] = 1;
  Param(kParamCopies).nMax = 99;
  // The last argument 0 turns the check off. With it on, "Glossy" (item 4) would be refused with
  // -2, because only slot 3 was made selectable above.
  ASSERT_EQ(SetItemParam(kParamMedia, "Glossy", &g_RcInfo, 0), 0);
  ASSERT_EQ(SetNumericalParam(kParamCopies, "7", &g_RcInfo, 0), 0);
  std::strcpy(g_RcInfo.szPrinter, "X");
  ResetRcInfo(&g_RcInfo);
  EXPECT_EQ(Param(kParamMedia).anSelectable[3], 0);
  EXPECT_EQ(Param(kParamCopies).nMax, 0);
  EXPECT_EQ(Item("Media"), "Plain");
  EXPECT_EQ(Param(kParamCopies).nValue, 1);
  EXPECT_STREQ(g_RcInfo.szPrinter, "");
}

// The bundled data folder is laid out for the models of share/CMakeLists.txt;
// the store must know the same models, in the same order, by the same names.
TEST(ModelTableTest, AgreesWithTheBundledDataModels) {
  // The macro holds blank-separated "printer:model" entries, which the stream extraction below
  // takes one at a time.
  std::istringstream in(QV_SHARE_MODELS);
  std::string entry;
  int nRow = 0;
  while (in >> entry) {
    // This must be an ASSERT: the table ends with a null row, and going on would build a string
    // from null and then read past the end.
    ASSERT_NE(ModelTable[nRow].pszPrinter, nullptr) << entry;
    EXPECT_EQ(entry, std::string(ModelTable[nRow].pszPrinter) + ":" + ModelTable[nRow].pszModel);
    ++nRow;
  }
  // After the last entry nRow has to stand on the null row; a name there means the table is longer
  // than the list.
  EXPECT_EQ(ModelTable[nRow].pszPrinter, nullptr) << "the store has models the data folder lacks";
}

TEST(ModelTableTest, TwentyRowsThenNull) {
  int nRows = 0;
  while (ModelTable[nRows].pszPrinter != nullptr) ++nRows;
  EXPECT_EQ(nRows, 20);
  // The end row is null in both columns, so a walk may test either one.
  EXPECT_EQ(ModelTable[20].pszModel, nullptr);
  EXPECT_STREQ(ModelTable[0].pszPrinter, "KA101X");
  EXPECT_STREQ(ModelTable[13].pszPrinter, "KB210XW");
  EXPECT_STREQ(ModelTable[14].pszModel, "kb210xn");
  EXPECT_STREQ(ModelTable[19].pszModel, "kb710xn");
  for (int i = 0; i < nRows; ++i) {
    std::string lower = ModelTable[i].pszPrinter;
    // tolower is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(lower, ModelTable[i].pszModel);
  }
}

TEST_F(Store, EmptyOrCommentOnlyFileKeepsEverything) {
  for (const char* pszText : {"", "# only a comment\n\n   \t\n#[KA101X]\n"}) {
    ResetRcInfo(&g_RcInfo);
    // The name is set after the reset, which would empty it, to show that a file without a section
    // leaves the old one in place.
    std::strcpy(g_RcInfo.szPrinter, "Before");
    std::string err;
    EXPECT_EQ(Load(pszText, &err), 0);
    EXPECT_EQ(err, "");
    EXPECT_STREQ(g_RcInfo.szPrinter, "Before");
    EXPECT_EQ(Item("Media"), "Plain");
    EXPECT_EQ(Item("PaperType"), "Letter");
  }
}

TEST_F(Store, SectionNameAndModel) {
  struct Case {
    const char* pszText;
    const char* pszPrinter;
    const char* pszModel;  // szModel starts as "prev"
  };
  // The model is that of the first table row whose printer name occurs anywhere in the section
  // name. "KB210XWKB210XN" contains rows 13 and 14, and row 13 wins. When no row matches, szModel
  // is left alone, which "prev" makes visible.
  const Case cases[] = {
      {"[KA105X]\n", "KA105X", "ka105x"},
      {"[MyKA203XPrinter]\n", "MyKA203XPrinter", "ka203x"},
      {"[ka203x]\n", "ka203x", "prev"},          // case-sensitive
      {"[KA101X\n", "KA101X", "ka101x"},          // no "]": up to the end of the line
      {"[ KB210X N ]junk\n", "KB210XN", "kb210xn"},  // blanks removed first
      {"[KB210XWKB210XN]\n", "KB210XWKB210XN", "kb210xw"},  // first row in table order
      {"[ABCDEFGHIJKLMNOPQRSTUVWXYZ01234]\n", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", "prev"},  // 31 characters
  };
  for (const Case& c : cases) {
    ResetRcInfo(&g_RcInfo);
    std::strcpy(g_RcInfo.szModel, "prev");
    EXPECT_EQ(Load(c.pszText), 0) << c.pszText;
    EXPECT_STREQ(g_RcInfo.szPrinter, c.pszPrinter) << c.pszText;
    EXPECT_STREQ(g_RcInfo.szModel, c.pszModel) << c.pszText;
    EXPECT_EQ(Item("Media"), "Plain");
  }
}

TEST_F(Store, BadSectionsAreError5) {
  // Each text carries a Media=Inkjet line, and Media must still be "Plain" afterwards: the setting
  // is not applied, whether it stands before the section or after a bad one.
  const char* const texts[] = {
      "Media=Inkjet\n[KA105X]\n",                 // setting before the section
      "[]\nMedia=Inkjet\n",                       // empty name
      "[\nMedia=Inkjet\n",                        // nothing after "["
      "[ABCDEFGHIJKLMNOPQRSTUVWXYZ012345]\nMedia=Inkjet\n",  // 32 characters
  };
  for (const char* pszText : texts) {
    ResetRcInfo(&g_RcInfo);
    std::string err;
    EXPECT_EQ(Load(pszText, &err), 5) << pszText;
    EXPECT_EQ(err, "Error: invalid printer name at rc-file !!\n") << pszText;
    EXPECT_EQ(Item("Media"), "Plain") << pszText;
  }
  // The second section stops the reading; what came before it stays, and the
  // model is still taken from the first name.
  ResetRcInfo(&g_RcInfo);
  std::string err;
  // The second name is valid in itself; being a second section is the error. Copies=5 lies behind
  // it and is not read, so Copies keeps its default 1.
  EXPECT_EQ(Load("[KA107X]\nMedia=Inkjet\n[KA109X]\nCopies=5\n", &err), 5);
  EXPECT_EQ(err, "Error: invalid printer name at rc-file !!\n");
  EXPECT_EQ(Item("Media"), "Inkjet");
  EXPECT_EQ(Param(kParamCopies).nValue, 1);
  EXPECT_STREQ(g_RcInfo.szPrinter, "KA107X");
  EXPECT_STREQ(g_RcInfo.szModel, "ka107x");
}

TEST_F(Store, SettingLines) {
  std::string err;
  // Good and bad lines are mixed on purpose: a setting that cannot be used is skipped without a
  // message, and the load still returns 0.
  ASSERT_EQ(Load("[KA105X]\n"
                 "Paper Type = QvA4_B\n"
                 "\tMedia =\tplain \n"          // wrong case: ignored
                 "HalfTone=Dither=x\n"          // value "Dither=x" names no item
                 "ColorMatch=Vivid\r\n"         // carriage return stays in the value
                 "Copies=3x\n"
                 "Brightness=-5\n"
                 "Contrast=7\n"
                 "Contrast=\n"                  // later line wins; no digits = 0
                 "RedKey=9\r\n"                 // numbers still convert before the CR
                 "GreenKey=70000\n"             // low 16 bits
                 "BlueKey=-65537\n"
                 "Language=other\n"
                 "NoSuchParam=1\n"
                 "no equal sign here\n"
                 "Resolution=300\n"
                 "# Media=Inkjet\n",
                 &err),
            0);
  EXPECT_EQ(err, "");
  // Blanks go before the name is compared, so "Paper Type" finds PaperType. The index is checked
  // as well because A4 and QvA4_B share inner value 9 and differ only in position.
  EXPECT_EQ(Param(kParamPaperType).nIndex, 1);
  EXPECT_EQ(GetPjpInnerValue(kParamPaperType, &g_RcInfo), 9);
  EXPECT_EQ(Item("PaperType"), "QvA4_B");
  EXPECT_EQ(Item("Media"), "Plain");
  EXPECT_EQ(Item("HalfTone"), "Diffusion");
  EXPECT_EQ(Item("ColorMatch"), "Natural");
  EXPECT_EQ(Param(kParamCopies).nValue, 3);
  EXPECT_EQ(Param(kParamBrightness).nValue, -5);
  EXPECT_EQ(Param(kParamContrast).nValue, 0);
  EXPECT_EQ(Param(kParamRedKey).nValue, 9);
  // 70000 - 65536 = 4464 is what remains in 16 bits. In the same way -65537 has all its low 16
  // bits set and reads as -1 below.
  EXPECT_EQ(Param(kParamGreenKey).nValue, static_cast<int16_t>(70000 - 65536));
  EXPECT_EQ(Param(kParamBlueKey).nValue, -1);
  EXPECT_EQ(GetPjpInnerValue(kParamLanguage, &g_RcInfo), 0);
  // "Resolution" is not a name the store knows, so that line changes nothing.
  EXPECT_EQ(Item("RResolution"), "600x600dpi");
}

TEST_F(Store, LongLineIsReadAsTwoLines) {
  // 1100 characters: the reader takes 1023, the rest is a line of its own that
  // starts with the 1024th character.
  const std::string tail = "Media=Inkjet";
  // 1023 filler characters, 12 of the setting and 65 blanks make 1100. The first piece has no "="
  // and is ignored; the second becomes a valid setting once its blanks are removed.
  const std::string line = std::string(1023, 'x') + tail + std::string(1100 - 1023 - tail.size(), ' ');
  ASSERT_EQ(line.size(), 1100u);
  EXPECT_EQ(Load("[KA105X]\n" + line + "\nCopies=2\n"), 0);
  EXPECT_EQ(Item("Media"), "Inkjet");
  EXPECT_EQ(Param(kParamCopies).nValue, 2);

  // A section line of the same length is too long a name.
  ResetRcInfo(&g_RcInfo);
  // The first piece alone already holds a name of 1022 characters, far over the limit of 31.
  EXPECT_EQ(Load("[" + std::string(1099, 'A') + "\n"), 5);
}

TEST_F(Store, UnreadableFileIsError1) {
  std::string err;
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadRcFile("/nonexistent/qvrc", &g_RcInfo), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: /nonexistent/qvrc :cannot open file !!\n");

  // A folder opens but cannot be read: reported, not taken for an empty file.
  char szDir[] = "/tmp/qvrc_dir.XXXXXX";
  // mkdtemp replaces the X characters in place, so the path has to be a writable array.
  ASSERT_NE(mkdtemp(szDir), nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadRcFile(szDir, &g_RcInfo), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("Error: ") + szDir + " :cannot open file !!\n");
  rmdir(szDir);
}

TEST_F(Store, SetItemParam) {
  EXPECT_EQ(SetItemParam(kParamMedia, "Glossy", &g_RcInfo, 0), 0);
  EXPECT_EQ(Param(kParamMedia).nIndex, 4);
  // An unknown item gives -1 and keeps the current one, even with check on. That differs from a
  // refused item, which gives -2 and clears the index.
  EXPECT_EQ(SetItemParam(kParamMedia, "Matte", &g_RcInfo, 1), -1);
  EXPECT_EQ(Param(kParamMedia).nIndex, 4);
  EXPECT_EQ(SetItemParam(kParamCopies, "1", &g_RcInfo, 0), -1);  // no items
  // Ids run from 0 to 21, so 22 is the first one past the end.
  EXPECT_EQ(SetItemParam(22, "Plain", &g_RcInfo, 0), -1);
  EXPECT_EQ(SetItemParam(-1, "Plain", &g_RcInfo, 0), -1);

  // With check only selectable items pass; a refused one leaves no current item.
  EXPECT_EQ(SetItemParam(kParamReversePrinting, "ON", &g_RcInfo, 1), 0);
  EXPECT_EQ(Param(kParamReversePrinting).nIndex, 1);
  // OFF exists but is not selectable. The refusal also discards the ON chosen just before, so a
  // caller that gets -2 must not ask for the inner value afterwards.
  EXPECT_EQ(SetItemParam(kParamReversePrinting, "OFF", &g_RcInfo, 1), -2);
  EXPECT_EQ(Param(kParamReversePrinting).nIndex, -1);
  Param(kParamMedia).anSelectable[1] = 2;  // only 1 counts
  EXPECT_EQ(SetItemParam(kParamMedia, "Inkjet", &g_RcInfo, 1), -2);
}

TEST_F(Store, SetNumericalParamRangeIsCheckedBeforeTheCut) {
  ParamInfo& bright = Param(kParamBrightness);
  bright.nMin = -20;
  bright.nMax = 20;
  struct Case {
    const char* pszText;
    int nResult;
    int nValue;  // nValue afterwards (starts at 0)
  };
  // 65536 and 65546 would be 0 and 10 after the cut to 16 bits, both inside -20..20, so they pass
  // only if the range is tested too late. "abc" has no digits, counts as 0 and is accepted.
  const Case cases[] = {
      {"-20", 0, -20}, {"20", 0, 20},   {"21", -3, 0},   {"-21", -3, 0}, {"65536", -3, 0},
      {"65546", -3, 0}, {"abc", 0, 0},  {"  +7z", 0, 7}, {"99999999999999999999", -3, 0},
  };
  for (const Case& c : cases) {
    bright.nValue = 0;
    EXPECT_EQ(SetNumericalParam(kParamBrightness, c.pszText, &g_RcInfo, 1), c.nResult) << c.pszText;
    EXPECT_EQ(bright.nValue, c.nValue) << c.pszText;
  }
  // Without check the low 16 bits are kept whatever the range.
  EXPECT_EQ(SetNumericalParam(kParamBrightness, "65546", &g_RcInfo, 0), 0);
  EXPECT_EQ(bright.nValue, 10);
  // With the built-in range 0..0 a checked call accepts nothing but 0, so even the default of 1
  // copy is refused until a range has been set.
  EXPECT_EQ(SetNumericalParam(kParamCopies, "1", &g_RcInfo, 1), -3);  // range 0..0 built in
  EXPECT_EQ(SetNumericalParam(kParamCopies, "0", &g_RcInfo, 1), 0);
  EXPECT_EQ(SetNumericalParam(99, "0", &g_RcInfo, 0), -1);
}

TEST_F(Store, LookupsByIdOptionAndLine) {
  // Type 0 is an item list, 1 a number, 2 the Language parameter (id 21) and 3 an id outside
  // 0..21.
  const std::pair<int, int> types[] = {{-1, 3}, {0, 0}, {6, 0}, {7, 1}, {15, 0}, {16, 1},
                                       {20, 1}, {21, 2}, {22, 3}, {1000, 3}};
  for (const auto& [nId, nType] : types) EXPECT_EQ(GetParamType(nId, &g_RcInfo), nType) << nId;

  EXPECT_EQ(FindParamByOption("-md", &g_RcInfo), 0);
  EXPECT_EQ(FindParamByOption("-copy", &g_RcInfo), 7);
  EXPECT_EQ(FindParamByOption("-blue", &g_RcInfo), 20);
  EXPECT_EQ(FindParamByOption("-Md", &g_RcInfo), -1);
  EXPECT_EQ(FindParamByOption("", &g_RcInfo), -1);
  // Language has a null option, so a null search text must be turned away and not matched to it.
  EXPECT_EQ(FindParamByOption(nullptr, &g_RcInfo), -1);

  char szValue[kValueBufferSize];
  // The result is the parameter's id, and the value starts after the first "=", so later ones
  // belong to it. An unknown name gives -1, a line without "=" gives -2.
  EXPECT_EQ(SplitParamLine("Media=Plain=x", szValue), 0);
  EXPECT_STREQ(szValue, "Plain=x");
  EXPECT_EQ(SplitParamLine("Language=", szValue), 21);
  EXPECT_STREQ(szValue, "");
  EXPECT_EQ(SplitParamLine("Medi=Plain", szValue), -1);
  EXPECT_EQ(SplitParamLine("=Plain", szValue), -1);
  EXPECT_EQ(SplitParamLine("Media", szValue), -2);
  // A value longer than the buffer is cut, never overrun.
  const std::string longLine = "Media=" + std::string(3000, 'v');
  EXPECT_EQ(SplitParamLine(longLine.c_str(), szValue), 0);
  // One byte of the buffer is kept for the terminating zero.
  EXPECT_EQ(std::strlen(szValue), static_cast<size_t>(kValueBufferSize - 1));

  char szLine[] = " \tA b\tc  ";
  // The blanks are squeezed out in the caller's own array and the same pointer comes back, so a
  // string literal must not be passed.
  EXPECT_EQ(RemoveBlanks(szLine), szLine);
  EXPECT_STREQ(szLine, "Abc");
}

TEST(ReadTextLineTest, FgetsRuleNewlineCutCarriageReturnKept) {
  TempFile file("ab\r\ncdefgh\nlast");
  FILE* pFile = std::fopen(file.path.c_str(), "r");
  ASSERT_NE(pFile, nullptr);
  // Five bytes hold four characters and the zero. "cdefgh" is therefore split into "cdef" and
  // "gh", while "ab", the carriage return and the newline just fit. The last line counts although
  // no newline ends it.
  char szBuf[5];
  std::vector<std::string> lines;
  while (ReadTextLine(szBuf, sizeof(szBuf), pFile) != nullptr) lines.emplace_back(szBuf);
  std::fclose(pFile);
  EXPECT_EQ(lines, (std::vector<std::string>{"ab\r", "cdef", "gh", "last"}));
}

TEST(ReportErrorTest, EveryMessage) {
  struct Case {
    unsigned nCode;
    const char* pszText;
    const char* pszMessage;
  };
  // For codes that show the text, a null text drops the separator along with it. Codes 3, 5 and 10
  // ignore the text. Codes outside 1..12 print nothing but are still returned.
  const Case cases[] = {
      {1, "/etc/x", "Error: /etc/x :cannot open file !!\n"},
      {1, nullptr, "Error: cannot open file !!\n"},
      {2, "-md x", "Error: -md x :invalid option !!\n"},
      {2, nullptr, "Error: invalid option !!\n"},
      {3, "x", "Error: exception handling !!\n"},
      {4, nullptr, "Error: section not found !!\n"},
      {5, "anything", "Error: invalid printer name at rc-file !!\n"},
      {5, nullptr, "Error: invalid printer name at rc-file !!\n"},
      {6, "line", "Error: line :invalid format found in paperinf !!\n"},
      {7, "A4", "Error: A4: paper info not found in paperinf !!\n"},
      {8, "KZ1", "Error: KZ1: this model is not supported !!\n"},
      {9, nullptr, "Error: memory allocation failed !!\n"},
      {10, "x", "Error: error occurred at print phase !!\n"},
      {11, "-md Glossy", "Error: -md Glossy :prohibited item is selected !!\n"},
      {11, nullptr, "Error: prohibited item is selected !!\n"},
      {12, "-brit 99", "Error: -brit 99 :out of setting range !!\n"},
      {12, nullptr, "Error: out of setting range !!\n"},
      {0, nullptr, ""},
      {13, "x", ""},
      {0xFFFFFFFFu, "x", ""},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReportError(c.nCode, c.pszText), c.nCode);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.pszMessage) << c.nCode;
  }
}

TEST(DebugPrintTest, WritesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The format and its arguments are accepted, yet neither stream receives anything and the result
  // is 0.
  EXPECT_EQ(DebugPrint("ID(%d) index(%d)\n", 3, -1), 0);
  EXPECT_EQ(DebugPrint("LoadFuncFile: file(%s)\n", "/x"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(GetPjpInnerValueDeathTest, NoCurrentItemStopsTheProgram) {
  ResetRcInfo(&g_RcInfo);
  g_RcInfo.pParam[kParamMedia].nIndex = -1;
  // EXPECT_DEATH runs the call in a child process and matches the pattern against that child's
  // stderr, so the test program itself carries on.
  EXPECT_DEATH(GetPjpInnerValue(kParamMedia, &g_RcInfo), "pParam->nIndex >= 0");
  // There is no fixture here, and googletest runs suites named "...DeathTest" first, so the
  // missing index is put right before other tests use the global.
  ResetRcInfo(&g_RcInfo);
}

}  // namespace
