// Settings store: the built-in parameter table and the operations on it.
#include "src_header/qvfiletool.h"

#include <array>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string_view>

// Programming errors stop the program in every build, also one without
// assertions: carrying on would hand the filter a made-up setting.
#define QV_REQUIRE(cond)                                                                                  \
  do {                                                                                                    \
    if (!(cond)) RequireFailed(#cond, __FILE__, __LINE__, __func__);                                      \
  } while (0)

namespace {

// Because this never returns, code after a QV_REQUIRE may rely on its condition.
[[noreturn]] void RequireFailed(const char* pszCond, const char* pszFile, int nLine, const char* pszFunc) {
  std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", pszFile, nLine, pszFunc, pszCond);
  std::abort();
}

// ---------------------------------------------------------------------------
// Item lists.  Names are what the resource file and the command line carry,
// labels what the usage listing shows, inner values what the filter uses.

constexpr const char* kMediaName[] = {"Plain", "Inkjet", "QuivaneGlossyR", "QuivaneGlossy", "Glossy",
                                      "Transparencies"};
constexpr const char* kMediaLabel[] = {"Plain Paper",           "Inkjet Paper",      "Quivane GL20 Photo Paper",
                                       "Quivane GL10 Photo Paper", "Other Photo Paper", "Transparencies"};
// Parallel to the names by position: "Glossy" at index 4 gives 2. Reordering one of the three
// media lists means reordering the others.
constexpr int16_t kMediaInner[] = {0, 1, 8, 5, 2, 3};

constexpr const char* kResoName[] = {"150x150dpi",   "300x300dpi",   "600x600dpi",
                                     "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"};
constexpr const char* kResoLabel[] = {"Fast", "Fast Normal", "Normal", "Fine", "Photo", "Highest"};
constexpr int16_t kResoInner[] = {0, 1, 2, 3, 4, 5};

// BiDirPrint, ReversePrinting, Collate, ColorEnhance and SlowDrying share one list.
constexpr const char* kOnOffName[] = {"OFF", "ON"};
constexpr int16_t kOnOffInner[] = {0, 1};

constexpr const char* kMirrorName[] = {"False", "True"};
// The only on/off setting whose stored words differ from the listing: the file and the command
// line carry False or True, the usage text shows OFF or ON.
constexpr const char* kMirrorLabel[] = {"OFF", "ON"};
constexpr int16_t kMirrorInner[] = {0, 1};

constexpr const char* kPaperName[] = {
    "A4",        "QvA4_B",        "Letter",    "QvLetter_B",    "Legal",   "Executive",
    "B5",        "A5",            "A6",        "QvA6_B",        "PostC4x6", "QvPostC4x6_B",
    "IndexC5x8", "QvIndexC5x8_B", "PhotoL",    "QvPhotoL_B",    "Photo2L", "QvPhoto2L_B",
    "Postcard",  "QvHagaki_B",    "DoublePostcardRotated", "EnvC5", "EnvDL", "Env10",
    "EnvMonarch", "EnvYou4"};
constexpr const char* kPaperLabel[] = {
    "A4",                  "A4 (Borderless)",        "Letter",     "Letter (Borderless)",
    "Legal",               "Executive",              "JIS B5",     "A5",
    "A6",                  "A6 (Borderless)",        "Photo",      "Photo (Borderless)",
    "Index Card",          "Index Card (Borderless)", "Photo L",   "Photo L (Borderless)",
    "Photo 2L",            "Photo 2L (Borderless)",  "Postcard 1", "Postcard 1 (Borderless)",
    "Postcard 2 (Double)", "C5 Envelope",            "DL Envelope", "Com-10",
    "Monarch",             "JE4 Envelope"};
// Values repeat, as 9 for both "A4" and "QvA4_B", so an inner value cannot be turned back into a
// single name. Code that must tell the borderless variant apart has to look at the item name.
constexpr int16_t kPaperInner[] = {9,   9,   1,   1,   5,  7,  13, 11, 70, 70, 265, 265, 266,
                                   266, 272, 272, 273, 273, 43, 43, 82, 28, 27, 20,  37,  91};

constexpr const char* kThickName[] = {"Regular", "Thick"};
constexpr int16_t kThickInner[] = {1, 3};

constexpr const char* kColorName[] = {"Color", "Mono"};
constexpr const char* kColorLabel[] = {"Color", "Grayscale"};
constexpr int16_t kColorInner[] = {0, 1};

constexpr const char* kDocName[] = {"Photo", "Graphics", "Custom"};
constexpr int16_t kDocInner[] = {4, 8, 12};

constexpr const char* kMatchName[] = {"Natural", "Vivid", "None"};
// The values do not follow the list order: "None" is the last item but gives 0. The item index
// must not be used in place of the inner value.
constexpr int16_t kMatchInner[] = {1, 2, 0};

constexpr const char* kJpegName[] = {"Recommended", "QualityPrior", "SpeedPrior"};
constexpr const char* kJpegLabel[] = {"Recommended Setting", "Improved Print Quality", "Improved Print Speed"};
constexpr int16_t kJpegInner[] = {0, 1, 2};

constexpr const char* kHalfToneName[] = {"Diffusion", "Dither"};
// Index and value are swapped here: "Diffusion" is item 0 with value 1, "Dither" is item 1 with
// value 0.
constexpr int16_t kHalfToneInner[] = {1, 0};

constexpr const char* kLangName[] = {"us", "canada", "other"};
constexpr const char* kLangLabel[] = {"LANG_USA", "LANG_CANADA", "LANG_OTHER"};
constexpr int16_t kLangInner[] = {1, 2, 0};

// Only equal lengths are checked here, not that the entries at one position belong together. A
// paper size has to be added at the same position in all three lists and the count raised.
static_assert(std::size(kPaperName) == 26 && std::size(kPaperLabel) == 26 && std::size(kPaperInner) == 26);
static_assert(std::size(kMediaName) == std::size(kMediaLabel) && std::size(kMediaName) == std::size(kMediaInner));
static_assert(std::size(kResoName) == std::size(kResoLabel) && std::size(kResoName) == std::size(kResoInner));

// One row of the parameter description from which the table is built.
struct ParamDesc {
  const char* pszName;
  const char* pszOption;
  int nKind;                      // ParamType
  int nItemCount;
  const char* const* ppszLabel;
  const char* const* ppszName;
  const int16_t* pnInner;
  const char* pszDefault;         // default item name, or null for a number
  int16_t nDefaultValue;          // default number
};

// N is deduced from all three arrays at once, so lists of different lengths do not compile. The
// array types also supply the item count, which therefore cannot drift from the lists.
template <size_t N>
constexpr ParamDesc Items(const char* pszName, const char* pszOption, const char* const (&names)[N],
                          const char* const (&labels)[N], const int16_t (&inner)[N], const char* pszDefault,
                          int nKind = kParamTypeItems) {
  // anSelectable in ParamInfo has kMaxItems entries, one for each item, so a longer list would
  // have items without a flag.
  static_assert(N <= kMaxItems);
  return {pszName, pszOption, nKind, static_cast<int>(N), labels, names, inner, pszDefault, 0};
}

// The null default name is what makes FindDefaultIndex return -1, the mark of a parameter without
// items.
constexpr ParamDesc Number(const char* pszName, const char* pszOption, int16_t nDefault) {
  return {pszName, pszOption, kParamTypeNumerical, 0, nullptr, nullptr, nullptr, nullptr, nDefault};
}

// Labels equal the names where no label of their own is given.
constexpr ParamDesc kParamDesc[kParamCount] = {
    Items("Media", "-md", kMediaName, kMediaLabel, kMediaInner, "Plain"),
    Items("RResolution", "-reso", kResoName, kResoLabel, kResoInner, "600x600dpi"),
    Items("BiDirPrint", "-bidir", kOnOffName, kOnOffName, kOnOffInner, "ON"),
    Items("ReversePrinting", "-rev", kOnOffName, kOnOffName, kOnOffInner, "OFF"),
    Items("MirrorPrint", "-mirro", kMirrorName, kMirrorLabel, kMirrorInner, "False"),
    Items("PaperType", "-pt", kPaperName, kPaperLabel, kPaperInner, "Letter"),
    Items("PaperThick", "-thick", kThickName, kThickName, kThickInner, "Regular"),
    Number("Copies", "-copy", 1),
    Items("ColorOrMono", "-corm", kColorName, kColorLabel, kColorInner, "Mono"),
    Items("Collate", "-collate", kOnOffName, kOnOffName, kOnOffInner, "OFF"),
    Items("Document", "-doc", kDocName, kDocName, kDocInner, "Photo"),
    Items("ColorMatch", "-cm", kMatchName, kMatchName, kMatchInner, "Natural"),
    Items("JpegPrinting", "-jpeg", kJpegName, kJpegLabel, kJpegInner, "Recommended"),
    Items("HalfTone", "-ht", kHalfToneName, kHalfToneName, kHalfToneInner, "Diffusion"),
    Items("ColorEnhance", "-ce", kOnOffName, kOnOffName, kOnOffInner, "OFF"),
    Items("SlowDrying", "-sd", kOnOffName, kOnOffName, kOnOffInner, "OFF"),
    Number("Brightness", "-brit", 0),
    Number("Contrast", "-cont", 0),
    Number("RedKey", "-red", 0),
    Number("GreenKey", "-green", 0),
    Number("BlueKey", "-blue", 0),
    Items("Language", nullptr, kLangName, kLangLabel, kLangInner, "us", kParamTypeLanguage),
};

constexpr int16_t FindDefaultIndex(const ParamDesc& desc) {
  if (desc.pszDefault == nullptr) return -1;
  for (int i = 0; i < desc.nItemCount; ++i) {
    // string_view is used because its comparison works at compile time, where strcmp is not
    // available. For "600x600dpi" in the resolution list the result is 2.
    if (std::string_view(desc.ppszName[i]) == desc.pszDefault) return static_cast<int16_t>(i);
  }
  return -2;  // caught by the static_assert below
}

// Built-in selectable flags: only "ON" of ReversePrinting and every Language
// item may be chosen before the function list says more.
constexpr bool IsBuiltInSelectable(int nId, int nItem) {
  // Item 1 of kOnOffName is "ON". The flags do not cover the defaults: in the built-in state a
  // checked SetItemParam refuses even "OFF" for ReversePrinting.
  return (nId == kParamReversePrinting && nItem == 1) || nId == kParamLanguage;
}

// Runs at compile time and joins each description row with its run-time fields. The row number is
// the parameter ID, so kParamDesc must stay in the order of the ParamId values.
constexpr std::array<ParamInfo, kParamCount> MakeBuiltInTable() {
  std::array<ParamInfo, kParamCount> table{};
  for (int nId = 0; nId < kParamCount; ++nId) {
    const ParamDesc& desc = kParamDesc[nId];
    ParamInfo& param = table[static_cast<size_t>(nId)];
    param.pszName = desc.pszName;
    param.pszOption = desc.pszOption;
    param.nItemCount = static_cast<int16_t>(desc.nItemCount);
    param.ppszItemLabel = desc.ppszLabel;
    param.ppszItemName = desc.ppszName;
    param.pnInnerValue = desc.pnInner;
    for (int i = 0; i < kMaxItems; ++i) {
      // Entries past the item count are set to 0 as well, so no flag is left undefined.
      param.anSelectable[i] = static_cast<int16_t>(i < desc.nItemCount && IsBuiltInSelectable(nId, i) ? 1 : 0);
    }
    // With both limits 0, a checked SetNumericalParam accepts nothing but 0 until a range is
    // filled in. Even the default of 1 for Copies lies outside this first range.
    param.nMax = 0;
    param.nMin = 0;
    param.nValue = desc.nDefaultValue;
    param.nIndex = FindDefaultIndex(desc);
  }
  return table;
}

// The constant original stays unchanged for the whole run; ResetRcInfo copies from it after the
// working table has been altered.
constexpr std::array<ParamInfo, kParamCount> kBuiltInTable = MakeBuiltInTable();

constexpr bool BuiltInTableIsSound() {
  for (int nId = 0; nId < kParamCount; ++nId) {
    const ParamInfo& param = kBuiltInTable[static_cast<size_t>(nId)];
    const bool bNumber = kParamDesc[nId].nKind == kParamTypeNumerical;
    // An index of -1 must occur exactly for numerical parameters. A misspelt default name gives -2
    // instead, which passes this line and fails on the next one.
    if (bNumber != (param.nIndex == -1)) return false;
    if (!bNumber && (param.nIndex < 0 || param.nIndex >= param.nItemCount)) return false;
  }
  return true;
}
static_assert(BuiltInTableIsSound(), "every default names an item of its list");
// IsNumericalId and GetParamType decide by ID alone, not by nKind. These checks tie the IDs they
// name to the description, but Contrast, RedKey and GreenKey inside the range are not tested one
// by one.
static_assert(kParamDesc[kParamCopies].nKind == kParamTypeNumerical &&
              kParamDesc[kParamBrightness].nKind == kParamTypeNumerical &&
              kParamDesc[kParamBlueKey].nKind == kParamTypeNumerical &&
              kParamDesc[kParamLanguage].nKind == kParamTypeLanguage);

// The working table that loading and options change. constinit makes sure it is filled at compile
// time, so code running before main already sees the defaults.
constinit std::array<ParamInfo, kParamCount> g_aParam = kBuiltInTable;

// Reads through pRcInfo without testing it, so a caller must rule out null first. The ID is
// checked against both the fixed table size and the store's own count, which may be smaller.
bool IsValidId(int nId, const RcInfo* pRcInfo) {
  return nId >= 0 && nId < kParamCount && nId < pRcInfo->nParamCount && pRcInfo->pParam != nullptr;
}

// Decimal conversion in the manner of atoi (leading white space, optional
// sign, digits up to the first other character, no digits = 0), but defined
// for every input: values beyond the 32-bit range stick at its ends.
int32_t ParseDecimal(const char* pszText) {
  const char* p = pszText;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool bNegative = false;
  // One sign at most is taken, and the pointer moves past it in the same step. In "+-5" the second
  // sign is no digit, so the result is 0.
  if (*p == '+' || *p == '-') bNegative = (*p++ == '-');
  int64_t nValue = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    // Once the value exceeds 2147483648 further digits are passed over but not added, which keeps
    // it far inside 64 bits. "99999999999" stops growing at 9999999999 and comes out as INT32_MAX.
    if (nValue <= static_cast<int64_t>(INT32_MAX) + 1) nValue = nValue * 10 + (*p - '0');
  }
  // Negating in 64 bits lets "-2147483648" through exactly; its positive half would not fit into
  // 32 bits.
  if (bNegative) nValue = -nValue;
  if (nValue > INT32_MAX) return INT32_MAX;
  if (nValue < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(nValue);
}

// Relies on Brightness to BlueKey being the unbroken run 16 to 20. An ID inserted between them
// would be taken for a number.
bool IsNumericalId(int nId) {
  return nId == kParamCopies || (nId >= kParamBrightness && nId <= kParamBlueKey);
}

}  // namespace

int32_t ParseDecimalValue(const char* pszText) { return pszText != nullptr ? ParseDecimal(pszText) : 0; }

// Searches stop at the first row whose name occurs in the text. A new model whose name contains an
// existing one, such as "ka101xw" beside "ka101x", must therefore stand before the shorter name.
// The null row ends every loop over the table.
const ModelRow ModelTable[] = {
    {"KA101X", "ka101x"},   {"KA103X", "ka103x"},   {"KA105X", "ka105x"},     {"KA107X", "ka107x"},
    {"KA109X", "ka109x"},   {"KA203X", "ka203x"},   {"KA205X", "ka205x"},     {"KA207X", "ka207x"},
    {"KA301XN", "ka301xn"}, {"KA305XW", "ka305xw"}, {"KB110X", "kb110x"},     {"KB120X", "kb120x"},
    {"KB130X", "kb130x"},   {"KB210XW", "kb210xw"}, {"KB210XN", "kb210xn"},   {"KB310XD", "kb310xd"},
    {"KB410XW", "kb410xw"}, {"KB510XDN", "kb510xdn"}, {"KB610XW", "kb610xw"}, {"KB710XN", "kb710xn"},
    {nullptr, nullptr},
};
static_assert(std::size(ModelTable) == 21, "20 models and the closing null row");

// The store only points at g_aParam and does not own it, so changes made through pParam are
// changes to that one table.
RcInfo g_RcInfo = {"", "", kParamCount, g_aParam.data()};

void ResetRcInfo(RcInfo* pRcInfo) {
  QV_REQUIRE(pRcInfo);
  std::memset(pRcInfo->szModel, 0, sizeof(pRcInfo->szModel));
  std::memset(pRcInfo->szPrinter, 0, sizeof(pRcInfo->szPrinter));
  pRcInfo->nParamCount = kParamCount;
  // A caller's own table is kept and must have room for kParamCount rows. A store without a table
  // gets the global one and from then on shares its settings with g_RcInfo.
  if (pRcInfo->pParam == nullptr) pRcInfo->pParam = g_aParam.data();
  // Whole rows are copied, so selectable flags and ranges filled in since the start are lost
  // together with the chosen values.
  for (int nId = 0; nId < kParamCount; ++nId) pRcInfo->pParam[nId] = kBuiltInTable[static_cast<size_t>(nId)];
}

int GetParamType(int nId, RcInfo* pRcInfo) {
  QV_REQUIRE(pRcInfo);
  // The store's count is part of the test, so a store with fewer parameters reports kParamTypeNone
  // for the IDs it lacks.
  if (nId < 0 || nId >= pRcInfo->nParamCount || nId > kParamLanguage) return kParamTypeNone;
  if (IsNumericalId(nId)) return kParamTypeNumerical;
  if (nId == kParamLanguage) return kParamTypeLanguage;
  return kParamTypeItems;
}

// Turns the current item into the number for the filter: Media with index 2 gives 8. Calling it
// for a numerical parameter stops the program, because its index is -1; those values are read from
// nValue.
int GetPjpInnerValue(int nId, RcInfo* pRcInfo) {
  QV_REQUIRE(pRcInfo);
  QV_REQUIRE(IsValidId(nId, pRcInfo));
  const ParamInfo* pParam = &pRcInfo->pParam[nId];
  // The trace comes before the check because the check does not return.
  if (pParam->nIndex < 0) DebugPrint("ID(%d) index(%d)\n", nId, pParam->nIndex);
  QV_REQUIRE(pParam->nIndex >= 0);
  QV_REQUIRE(pParam->nIndex < pParam->nItemCount && pParam->pnInnerValue != nullptr);
  return pParam->pnInnerValue[pParam->nIndex];
}

// Returns a pointer into the item lists, not a copy, so the caller must not free it. A numerical
// parameter gives null, the same answer as an unknown name.
const char* GetParamItemByName(const char* pszName, RcInfo* pRcInfo) {
  if (pszName == nullptr || pRcInfo == nullptr || pRcInfo->pParam == nullptr) return nullptr;
  for (int nId = 0; nId <= kParamLanguage && nId < pRcInfo->nParamCount; ++nId) {
    const ParamInfo* pParam = &pRcInfo->pParam[nId];
    if (std::strcmp(pParam->pszName, pszName) != 0) continue;
    if (pParam->nIndex < 0 || pParam->nIndex >= pParam->nItemCount || pParam->ppszItemName == nullptr) return nullptr;
    return pParam->ppszItemName[pParam->nIndex];
  }
  return nullptr;
}

// Returns 0 when the item was set, -1 for bad arguments or an unknown item, and -2 when the item
// exists but is not selectable. After -1 the previous choice is still in place; after -2 it is
// gone.
int SetItemParam(int nId, const char* pszItem, RcInfo* pRcInfo, int bCheck) {
  if (pszItem == nullptr || pRcInfo == nullptr || !IsValidId(nId, pRcInfo)) return -1;
  ParamInfo* pParam = &pRcInfo->pParam[nId];
  if (pParam->ppszItemName == nullptr) return -1;
  // The flags are indexed with the same i as the names, so the search must not run past kMaxItems
  // even if the item count is larger.
  const int nCount = pParam->nItemCount < kMaxItems ? pParam->nItemCount : kMaxItems;
  for (int i = 0; i < nCount; ++i) {
    if (std::strcmp(pParam->ppszItemName[i], pszItem) != 0) continue;
    if (bCheck && pParam->anSelectable[i] != 1) {
      // The refused parameter is left without a current item. GetPjpInnerValue would stop the
      // program on it and GetParamItemByName returns null, so a caller that gets -2 should not go
      // on to use this setting.
      pParam->nIndex = -1;
      return -2;
    }
    pParam->nIndex = static_cast<int16_t>(i);
    return 0;
  }
  return -1;
}

// Text without digits counts as 0 and is no error in itself. Returns -1 for bad arguments and -3
// when a checked value is outside nMin to nMax, both ends allowed; the old value then stays.
int SetNumericalParam(int nId, const char* pszValue, RcInfo* pRcInfo, int bCheck) {
  if (pszValue == nullptr || pRcInfo == nullptr || !IsValidId(nId, pRcInfo)) return -1;
  ParamInfo* pParam = &pRcInfo->pParam[nId];
  const int32_t nValue = ParseDecimal(pszValue);
  int nResult = 0;
  // The range is tested on the 32-bit value, before narrowing. Otherwise 65537 would shrink to 1
  // and pass as a valid number of copies.
  if (bCheck && (nValue < pParam->nMin || nValue > pParam->nMax)) {
    nResult = -3;
  } else {
    // Without the check, a value outside 16 bits wraps: 40000 is stored as -25536.
    pParam->nValue = static_cast<int16_t>(nValue);  // low 16 bits, as the table holds them
  }
  DebugPrint("SetNumericalParam: check(%d) index(%d) val(%d) min(%d) max(%d) nResult(%d)\n", bCheck, nId, nValue,
             pParam->nMin, pParam->nMax, nResult);
  return nResult;
}

int FindParamByOption(const char* pszOption, RcInfo* pRcInfo) {
  if (pszOption == nullptr || pRcInfo == nullptr || pRcInfo->pParam == nullptr) return -1;
  for (int nId = 0; nId < pRcInfo->nParamCount && nId < kParamCount; ++nId) {
    const char* pszParamOption = pRcInfo->pParam[nId].pszOption;
    // Language has no option text, so the null test is needed before strcmp, and that parameter
    // can never be found from the command line.
    if (pszParamOption != nullptr && std::strcmp(pszParamOption, pszOption) == 0) return nId;
  }
  return -1;
}

// "Copies=2" returns 7 and puts "2" into pszValue. Returns -1 when the name is unknown, with the
// value still filled in, and -2 when there is no line or no equals sign.
int SplitParamLine(const char* pszLine, char* pszValue) {
  // Cleared before the early returns, so a caller never sees the value of an earlier line.
  if (pszValue != nullptr) pszValue[0] = '\0';
  if (pszLine == nullptr) return -2;
  // The first equals sign divides the line; later ones belong to the value.
  const char* pszEqual = std::strchr(pszLine, '=');
  if (pszEqual == nullptr) return -2;
  if (pszValue != nullptr) {
    // The value buffer holds kValueBufferSize bytes; a longer value is cut.
    const size_t nLength = std::strlen(pszEqual + 1);
    const size_t nCopy = nLength < kValueBufferSize - 1 ? nLength : kValueBufferSize - 1;
    std::memcpy(pszValue, pszEqual + 1, nCopy);
    pszValue[nCopy] = '\0';
  }
  // The view covers the text before the equals sign without copying or changing the line. The
  // comparison is exact, so blanks must be gone already: "Copies =2" would not match.
  const std::string_view key(pszLine, static_cast<size_t>(pszEqual - pszLine));
  for (int nId = 0; nId < kParamCount; ++nId) {
    if (key == kParamDesc[nId].pszName) return nId;
  }
  return -1;
}

char* ReadTextLine(char* pszBuf, int nSize, FILE* pFile) {
  // A buffer of one byte would make fgets return an empty line for ever.
  if (pszBuf == nullptr || pFile == nullptr || nSize < 2) return nullptr;
  // A line longer than nSize - 1 characters arrives in pieces over several calls, and the caller
  // cannot tell a piece from a whole line. Null stands for both the end of the file and a read
  // error; ferror tells them apart.
  if (std::fgets(pszBuf, nSize, pFile) == nullptr) return nullptr;
  char* pszNewline = std::strchr(pszBuf, '\n');
  if (pszNewline != nullptr) *pszNewline = '\0';
  return pszBuf;
}

// Works in place: the write position never overtakes the read position, so no second buffer is
// needed. Blanks inside the text go too, "Plain Paper" becoming "PlainPaper", so item names in the
// tables must not contain any.
char* RemoveBlanks(char* pszLine) {
  if (pszLine == nullptr) return nullptr;
  char* pszOut = pszLine;
  for (const char* p = pszLine; *p != '\0'; ++p) {
    if (*p != ' ' && *p != '\t') *pszOut++ = *p;
  }
  *pszOut = '\0';
  return pszLine;
}

// Returns 0, 1 for a file that cannot be opened or read, or 5 for a bad section. Values go into
// the store line by line, so after an error the lines read so far have already taken effect. A
// file with only blank lines and comments gives 0 and changes no setting.
int LoadRcFile(const char* pszPath, RcInfo* pRcInfo) {
  QV_REQUIRE(pRcInfo);
  FILE* pFile = pszPath != nullptr ? std::fopen(pszPath, "r") : nullptr;
  if (pFile == nullptr) return static_cast<int>(ReportError(1, pszPath));

  int nResult = 0;
  bool bSection = false;
  char szLine[1024];
  char szValue[kValueBufferSize];
  while (ReadTextLine(szLine, static_cast<int>(sizeof(szLine)), pFile) != nullptr) {
    // Done before the line is looked at, so indented comments and section lines are recognised and
    // "Copies = 2" splits cleanly.
    RemoveBlanks(szLine);
    if (szLine[0] == '\0' || szLine[0] == '#') continue;
    if (szLine[0] == '[') {
      const char* pszName = szLine + 1;
      // The name runs up to the closing bracket, or to the end of the line if there is none; text
      // after the bracket is ignored.
      const size_t nLength = std::strcspn(pszName, "]");
      // "[]" names no printer either.
      if (bSection || nLength == 0 || nLength >= sizeof(pRcInfo->szPrinter)) {
        nResult = 5;
        break;
      }
      std::memcpy(pRcInfo->szPrinter, pszName, nLength);
      pRcInfo->szPrinter[nLength] = '\0';
      bSection = true;
      continue;
    }
    // A setting before the section line makes the file invalid; only blank lines and comments may
    // come first.
    if (!bSection) {
      nResult = 5;
      break;
    }
    const int nId = SplitParamLine(szLine, szValue);
    // Unknown names and lines without an equals sign are skipped and do not stop the loading.
    if (nId < 0) continue;
    if (GetParamType(nId, pRcInfo) == kParamTypeNumerical) {
      // Both setters run unchecked, as ranges and selectable flags restrict the command line and
      // not the file. Their results are not used: an unknown item keeps the earlier value, and of
      // two valid lines for one parameter the later wins.
      SetNumericalParam(nId, szValue, pRcInfo, 0);
    } else {
      SetItemParam(nId, szValue, pRcInfo, 0);
    }
  }
  // A read error would leave the table half loaded; the setup tool would then
  // write the unread settings back as built-in defaults.  Report it as a file
  // that cannot be read instead of carrying on.
  const bool bReadError = nResult == 0 && std::ferror(pFile) != 0;
  // The error state had to be read first, because the stream may not be used after it is closed.
  std::fclose(pFile);

  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    // The upper-case printer name only has to occur in the section name. Section "KA101X" sets the
    // model to "ka101x"; without a match szModel keeps what the caller put there. This runs after
    // a failed load as well.
    if (std::strstr(pRcInfo->szPrinter, pRow->pszPrinter) != nullptr) {
      std::snprintf(pRcInfo->szModel, sizeof(pRcInfo->szModel), "%s", pRow->pszModel);
      break;
    }
  }
  if (bReadError) return static_cast<int>(ReportError(1, pszPath));
  if (nResult == 5) ReportError(5, nullptr);
  return nResult;
}

// Hands the code back so that a caller can report and return in one statement. An unknown code
// prints nothing but is still returned, and codes 3, 4, 5, 9 and 10 ignore the text.
unsigned ReportError(unsigned nCode, const char* pszText) {
  switch (nCode) {
    case 1:
      if (pszText != nullptr) std::fprintf(stderr, "Error: %s :cannot open file !!\n", pszText);
      else std::fprintf(stderr, "Error: cannot open file !!\n");
      break;
    case 2:
      if (pszText != nullptr) std::fprintf(stderr, "Error: %s :invalid option !!\n", pszText);
      else std::fprintf(stderr, "Error: invalid option !!\n");
      break;
    case 3:
      std::fprintf(stderr, "Error: exception handling !!\n");
      break;
    case 4:
      std::fprintf(stderr, "Error: section not found !!\n");
      break;
    case 5:
      std::fprintf(stderr, "Error: invalid printer name at rc-file !!\n");
      break;
    case 6:
      // Null is replaced by an empty string because printing a null pointer with %s is undefined.
      std::fprintf(stderr, "Error: %s :invalid format found in paperinf !!\n", pszText != nullptr ? pszText : "");
      break;
    case 7:
      std::fprintf(stderr, "Error: %s: paper info not found in paperinf !!\n", pszText != nullptr ? pszText : "");
      break;
    case 8:
      std::fprintf(stderr, "Error: %s: this model is not supported !!\n", pszText != nullptr ? pszText : "");
      break;
    case 9:
      std::fprintf(stderr, "Error: memory allocation failed !!\n");
      break;
    case 10:
      std::fprintf(stderr, "Error: error occurred at print phase !!\n");
      break;
    case 11:
      if (pszText != nullptr) std::fprintf(stderr, "Error: %s :prohibited item is selected !!\n", pszText);
      else std::fprintf(stderr, "Error: prohibited item is selected !!\n");
      break;
    case 12:
      if (pszText != nullptr) std::fprintf(stderr, "Error: %s :out of setting range !!\n", pszText);
      else std::fprintf(stderr, "Error: out of setting range !!\n");
      break;
    default:
      break;
  }
  return nCode;
}

// The arguments of a call are still evaluated although nothing is printed, so they must be valid
// and cheap. The format attribute in the header also keeps the compiler checking them against the
// text.
int DebugPrint(const char* pszFormat, ...) {
  // The trace hook is switched off in this system; the trace points stay in
  // place so that a build with tracing uses the same texts.
  (void)pszFormat;
  return 0;
}
