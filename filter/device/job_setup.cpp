// Job set-up: the page layout and page information from the job record and
// the settings, the device context from those, and page buffering.
#include "filter/device/job_setup.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "filter/device/job_info.h"
#include "filter/device/mode_word.h"
#include "filter/device/print_mode.h"
#include "src_header/qvfiletool.h"

namespace {

// Several names can share one code (A4 and QvA4_B are both 9), so the code alone does not tell
// whether a page is borderless; the name does.
struct PaperNameRow {
  int16_t nCode;
  const char* pszName;
};

constexpr std::array<PaperNameRow, 46> PaperNameTable = {{
    {8, "A3"},
    {3, "Tabloid"},
    {9, "A4"},
    {1, "Letter"},
    {5, "Legal"},
    {7, "Executive"},
    {12, "B4"},
    {13, "B5"},
    {11, "A5"},
    {70, "A6"},
    {265, "PostC4x6"},
    {266, "IndexC5x8"},
    {272, "PhotoL"},
    {273, "Photo2L"},
    {43, "Postcard"},
    {82, "DoublePostcardRotated"},
    {28, "EnvC5"},
    {27, "EnvDL"},
    {20, "Env10"},
    {37, "EnvMonarch"},
    {91, "EnvYou4"},
    {9, "QvA4_B"},
    {1, "QvLetter_B"},
    {70, "QvA6_B"},
    {265, "QvPostC4x6_B"},
    {266, "QvIndexC5x8_B"},
    {272, "QvPhotoL_B"},
    {273, "QvPhoto2L_B"},
    {43, "QvHagaki_B"},
    {283, "QvA3_B"},
    {285, "QvLedger_B"},
    {284, "QvB4_B"},
    {8, "QvA3"},
    {287, "QvA3_S"},
    {289, "QvLedger_S"},
    {288, "QvB4_S"},
    {290, "QvA3_B_S"},
    {292, "QvLedger_B_S"},
    {291, "QvB4_B_S"},
    {34, "ISOB5"},
    {52, "TabloidExtra"},
    {58, "SuperB"},
    {73, "EnvChou3"},
    {263, "QvOrgK"},
    {256, "B6"},
    {264, "Statement"},
}};

// Item names in the table are at most 22 characters.
constexpr bool NamesFit() {
  // Runs in the compiler through the static_assert below, so a name that is too long stops the
  // build.
  for (const PaperNameRow& row : PaperNameTable) {
    if (std::string_view(row.pszName).size() > 22) return false;
  }
  return true;
}
static_assert(NamesFit());

// The B6 row holds the same number, so a result of 256 does not by itself prove that the name was
// missing.
constexpr int16_t kPaperCodeUnknown = 256;

// nMediaState for each nMediaCode 0..8; 9 and more give 0.
constexpr std::array<int16_t, 9> kMediaStateOfCode = {0, 1, 3, 4, 0, 9, 12, 13, 11};

// Bits of wPrintFlags: SetPageLayout sets them from the settings and SetupJob turns them into
// context fields. SetupJob does not test the enhance bit; the effect of enhancement reaches it
// through the tone words.
constexpr uint16_t kPrintFlagBiDir = 0x0010;
constexpr uint16_t kPrintFlagMirror = 0x0040;
constexpr uint16_t kPrintFlagVivid = 0x0080;
constexpr uint16_t kPrintFlagNoMatch = 0x0100;
constexpr uint16_t kPrintFlagDiffusion = 0x0200;
constexpr uint16_t kPrintFlagEnhance = 0x0400;
constexpr uint16_t kPrintFlagSlowDrying = 0x4000;
constexpr uint16_t kPrintFlagReverse = 0x8000;

constexpr uint16_t kPaperFlagBorderless = 0x0040;

// The single-precision value of 600/72, applied in double precision.
constexpr double kPointsToDots = 8.333333015441895;

// Reads the global settings, so these must be loaded before SetPageLayout runs. Callers here allow
// for a null result.
const char* Setting(const char* pszName) { return GetParamItemByName(pszName, &g_RcInfo); }

// A missing setting counts as not equal, so the other branch at each call is the default: without
// BiDirPrint the bidirectional bit is set, without HalfTone diffusion is chosen. The comparison is
// case-sensitive.
bool SettingIs(const char* pszName, const char* pszItem) {
  const char* pszValue = Setting(pszName);
  return pszValue != nullptr && std::strcmp(pszValue, pszItem) == 0;
}

// Finds the mark anywhere in the name, so QvA3_B_S counts as well as QvA4_B.
bool HasBorderlessMark(const char* pszName) { return pszName != nullptr && std::strstr(pszName, "_B") != nullptr; }

// The code is the position in the list, so the order of the names matters: 150x150dpi gives 0 and
// 1200x6000dpi gives 5. A null or unknown name gives 2, the same as 600x600dpi.
int16_t ResolutionCode(const char* pszName) {
  constexpr std::array<const char*, 6> kNames = {"150x150dpi",   "300x300dpi",   "600x600dpi",
                                                 "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"};
  if (pszName != nullptr) {
    for (size_t i = 0; i < kNames.size(); ++i) {
      if (std::strcmp(pszName, kNames[i]) == 0) return static_cast<int16_t>(i);
    }
  }
  return 2;
}

// Converts to dots at 600 per inch, where nUnit is the number of source units per inch. Any unit
// other than 72, 150 or 300 passes through as if already in dots.
int32_t PointsToDots(int32_t nValue, int16_t nUnit) {
  switch (nUnit) {
    // The factor lies slightly below 600/72, so the added 0.5 matters: 9 points give about
    // 74.999997, which the cast alone would cut to 74 instead of 75.
    case 72: return static_cast<int32_t>(static_cast<double>(nValue) * kPointsToDots + 0.5);
    case 150: return nValue * 4;
    case 300: return nValue * 2;
    default: return nValue;
  }
}

}  // namespace

// The product is formed in 64 bits so that it cannot overflow before the division. The quotient is
// cut toward zero: 595 * 120 / 72 is 991.67 and gives 991.
int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
  if (c == 0) return 0;  // no unit conversion has a zero divisor; bad input gets 0
  return static_cast<int32_t>(static_cast<int64_t>(a) * b / c);
}

int LookupPaperCode(const char* pszName, bool* pbBorderless) {
  // Cleared before any return, so the caller reads a defined value for null and unknown names too.
  if (pbBorderless != nullptr) *pbBorderless = false;
  if (pszName == nullptr) return kPaperCodeUnknown;
  for (const PaperNameRow& row : PaperNameTable) {
    if (std::strcmp(row.pszName, pszName) != 0) continue;
    if (pbBorderless != nullptr) *pbBorderless = HasBorderlessMark(row.pszName);
    return row.nCode;
  }
  return kPaperCodeUnknown;
}

// Fills the page information and layout that SetupJob reads, so it has to run first. With a null
// job, page or layout it changes nothing.
void SetPageLayout(const JobInfo* pJob, PageInfo* pPage) {
  if (pJob == nullptr || pPage == nullptr || pPage->pLayout == nullptr) return;
  PageLayout* pLayout = pPage->pLayout;

  pLayout->nMarginV = pJob->nMarginV;
  pLayout->nMarginH = pJob->nMarginH;
  // Points become 1/120 inch, cut down: a height of 842 points gives 1403.
  pLayout->nPaperHeight120 = static_cast<int16_t>(MulDiv(pJob->nPaperHeightPt, 120, 72));
  pLayout->nPaperWidth120 = static_cast<int16_t>(MulDiv(pJob->nPaperWidthPt, 120, 72));
  // Tells SetupJob that the margins and print size are still in points; PointsToDots chooses its
  // factor by this unit.
  pLayout->nUnitX = 72;
  pLayout->nUnitY = 72;
  pLayout->nPrintWidthPt = pJob->nPrintWidthPt;
  pLayout->nPrintHeightPt = pJob->nPrintHeightPt;
  pPage->nPaperWidth120 = pLayout->nPaperWidth120;
  pPage->nPaperHeight120 = pLayout->nPaperHeight120;
  pPage->nImageWidth = pJob->nImageWidth;
  pPage->nLineWidth = pJob->nImageWidth;

  // A page is one band of all its lines.  An empty page has no band at all
  // rather than a division by zero.
  pPage->nBandLines = pJob->nImageHeight;
  pPage->nBytesPerLine16 = static_cast<int16_t>(pJob->nBytesPerLine);
  if (pPage->nBandLines == 0) {
    pPage->nBandCount = 0;
    pPage->nLastBandLines = 0;
  } else {
    // With one band of all lines this gives a count of 1 and no rest. The rounding up serves
    // smaller bands: 100 lines in bands of 30 would give 4 bands, the last with 10 lines.
    pPage->nBandCount = static_cast<int16_t>(pJob->nImageHeight / pPage->nBandLines);
    const int16_t nRest = static_cast<int16_t>(pJob->nImageHeight % pPage->nBandLines);
    if (nRest != 0) {
      pPage->nBandCount = static_cast<int16_t>(pPage->nBandCount + 1);
      pPage->nLastBandLines = nRest;
    } else {
      pPage->nLastBandLines = pPage->nBandLines;
    }
  }

  // Only negative codes are caught here; SetupJob checks the upper end against its table.
  pLayout->nMediaCode = pJob->nMedia < 0 ? int16_t{0} : pJob->nMedia;

  pPage->nResolutionCode = ResolutionCode(Setting("RResolution"));
  pLayout->nResolutionCode = pPage->nResolutionCode;

  pPage->bColor = SettingIs("ColorOrMono", "Mono") ? int16_t{0} : int16_t{1};
  pPage->nInputFormat = 1;

  const int nThickness = SettingIs("PaperThick", "Thick") ? 3 : 1;
  // Bits 1 and 2 carry the thickness: 3 gives 4 and so 0x3D, 1 gives 0 and so 0x39. SetupJob reads
  // them back as class 2 or 0. The bits of 0x38 are set either way and are needed there for
  // bidirectional printing.
  uint16_t wPaperFlags = static_cast<uint16_t>(((nThickness * 2 - 2) & 6) + 0x39);

  uint16_t wPrintFlags = SettingIs("BiDirPrint", "OFF") ? uint16_t{0x0C} : uint16_t{0x0C | kPrintFlagBiDir};
  if (SettingIs("MirrorPrint", "True")) wPrintFlags |= kPrintFlagMirror;
  if (SettingIs("SlowDrying", "ON")) wPrintFlags |= kPrintFlagSlowDrying;
  if (SettingIs("ReversePrinting", "ON")) wPrintFlags |= kPrintFlagReverse;

  // An unknown JpegPrinting text keeps the earlier choice; the record is not
  // cleared by its owner, so a value outside 0..2 falls back to QualityPrior.
  const char* pszJpeg = Setting("JpegPrinting");
  if (pszJpeg == nullptr) {
    pPage->nJpegMode = 2;
  } else if (std::strcmp(pszJpeg, "Recommended") == 0) {
    pPage->nJpegMode = 0;
  } else if (std::strcmp(pszJpeg, "QualityPrior") == 0) {
    pPage->nJpegMode = 2;
  } else if (std::strcmp(pszJpeg, "SpeedPrior") == 0) {
    pPage->nJpegMode = 1;
  } else if (pPage->nJpegMode < 0 || pPage->nJpegMode > 2) {
    pPage->nJpegMode = 2;
  }

  const char* pszPaper = Setting("PaperType");
  bool bRowBorderless = false;
  pLayout->nPaperCode = static_cast<int16_t>(LookupPaperCode(pszPaper, &bRowBorderless));
  // The setting's own text is checked too, so a name that is not in the table but carries the mark
  // is still borderless, with the unknown code.
  if (bRowBorderless || HasBorderlessMark(pszPaper)) {
    wPaperFlags |= kPaperFlagBorderless;
  } else {
    wPaperFlags = static_cast<uint16_t>(wPaperFlags & ~kPaperFlagBorderless);
  }
  pLayout->wPaperFlags = wPaperFlags;

  const char* pszMatch = Setting("ColorMatch");
  if (pszMatch != nullptr && std::strcmp(pszMatch, "Vivid") == 0) {
    wPrintFlags = static_cast<uint16_t>((wPrintFlags | kPrintFlagVivid) & ~kPrintFlagNoMatch);
  } else if (pszMatch != nullptr && std::strcmp(pszMatch, "None") == 0) {
    wPrintFlags |= kPrintFlagNoMatch;
  } else {
    // Natural has no bit of its own: it is the state with both bits clear, and also the result of
    // a missing or unknown text.
    wPrintFlags = static_cast<uint16_t>(wPrintFlags & ~(kPrintFlagVivid | kPrintFlagNoMatch));
  }

  if (SettingIs("HalfTone", "Dither")) {
    wPrintFlags = static_cast<uint16_t>(wPrintFlags & ~kPrintFlagDiffusion);
  } else {
    wPrintFlags |= kPrintFlagDiffusion;
  }

  const bool bEnhance = SettingIs("ColorEnhance", "ON");
  if (bEnhance) {
    wPrintFlags |= kPrintFlagEnhance;
  } else {
    wPrintFlags = static_cast<uint16_t>(wPrintFlags & ~kPrintFlagEnhance);
  }
  pLayout->wPrintFlags = wPrintFlags;

  if (bEnhance) {
    // Monochrome pages take the brightness the other way round.
    const int nBrightness = pPage->bColor != 0 ? pJob->nBrightness : -pJob->nBrightness;
    // Two signed values share one word, contrast in the high byte. Masking keeps the two's
    // complement form: contrast 5 and brightness -10 give 0x05F6, and SetupJob's int8_t casts
    // restore both. Values must therefore fit -128..127.
    pLayout->wToneBC = static_cast<uint16_t>(((pJob->nContrast & 0xFF) << 8) | (nBrightness & 0xFF));
    pLayout->wToneRG = static_cast<uint16_t>(((pJob->nGreenKey & 0xFF) << 8) | (pJob->nRedKey & 0xFF));
    pLayout->wToneB = static_cast<uint16_t>(0x200 | (pJob->nBlueKey & 0xFF));
  } else {
    // With enhancement off, the job's tone values are ignored and SetupJob sees zero for all five.
    pLayout->wToneBC = 0;
    pLayout->wToneRG = 0;
    pLayout->wToneB = 0x200;
  }
}

// Turns the layout into the device context. It must follow SetPageLayout and come before
// SetPageBuffering, which tests the paper size and JPEG choice stored here.
void SetupJob(PageInfo* pPage) {
  if (pPage == nullptr || pPage->pContext == nullptr || pPage->pLayout == nullptr) return;
  PrintContext* pCtx = pPage->pContext;
  const PageLayout* pLayout = pPage->pLayout;
  const uint16_t wPrintFlags = pLayout->wPrintFlags;
  const uint16_t wPaperFlags = pLayout->wPaperFlags;

  pCtx->nJobStarted = 1;
  pCtx->nColorMode = pPage->bColor != 0 ? int16_t{2} : int16_t{1};

  const int nMediaCode = pLayout->nMediaCode;
  pCtx->nMediaState = (nMediaCode >= 0 && nMediaCode < static_cast<int>(kMediaStateOfCode.size()))
                          ? kMediaStateOfCode[static_cast<size_t>(nMediaCode)]
                          : int16_t{0};

  pCtx->bSlowDrying = (wPrintFlags & kPrintFlagSlowDrying) != 0 ? 1 : 0;
  if ((wPrintFlags & kPrintFlagReverse) != 0) {
    // Only this bit is changed, and it is cleared as well as set, so other output flags stay and
    // an earlier job's choice does not linger.
    pCtx->dwOutputFlags |= kOutputReverse;
    pCtx->bReverse = 1;
  } else {
    pCtx->dwOutputFlags &= ~kOutputReverse;
    pCtx->bReverse = 0;
  }
  if ((wPrintFlags & kPrintFlagMirror) != 0) {
    pCtx->dwOutputFlags |= kOutputMirror;
  } else {
    pCtx->dwOutputFlags &= ~kOutputMirror;
  }

  pCtx->nResolutionIndex = static_cast<uint8_t>(pLayout->nResolutionCode);
  // The 1200 dpi settings also get 600 here; only nResolutionIndex keeps them apart.
  pCtx->nDpi = pLayout->nResolutionCode == 0 ? int16_t{150} : pLayout->nResolutionCode == 1 ? int16_t{300} : int16_t{600};

  pCtx->nPaperSize = pLayout->nPaperCode;
  pCtx->bBorderless = (wPaperFlags & kPaperFlagBorderless) != 0 ? 1 : 0;
  pCtx->nPageModeCode = 7;
  // Tenths of a millimetre, 254 to the inch: a width of 991 gives 2097.
  pCtx->nPaperWidthMm10 = static_cast<int16_t>(MulDiv(pPage->nPaperWidth120, 254, 120));
  pCtx->nPaperThickClass = static_cast<int16_t>((wPaperFlags & 6) >> 1);

  pCtx->nBrightness = static_cast<int8_t>(pLayout->wToneBC & 0xFF);
  pCtx->nContrast = static_cast<int8_t>(pLayout->wToneBC >> 8);
  pCtx->nRedKey = static_cast<int8_t>(pLayout->wToneRG & 0xFF);
  pCtx->nGreenKey = static_cast<int8_t>(pLayout->wToneRG >> 8);
  pCtx->nBlueKey = static_cast<int8_t>(pLayout->wToneB & 0xFF);

  pCtx->nHalfTone = (wPrintFlags & kPrintFlagDiffusion) != 0 ? uint8_t{2} : uint8_t{1};

  // bNatural is left alone for None: the context comes zero-filled.
  if ((wPrintFlags & kPrintFlagNoMatch) != 0) {
    pCtx->nColorMatch = 3;
    pCtx->bColorMatchOn = 0;
  } else if ((wPrintFlags & kPrintFlagVivid) != 0) {
    pCtx->nColorMatch = 1;
    pCtx->bNatural = 0;
    pCtx->bColorMatchOn = 1;
  } else {
    pCtx->nColorMatch = 2;
    pCtx->bNatural = 1;
    pCtx->bColorMatchOn = 1;
  }

  pCtx->nCompression = 2;
  // Needs the setting and all three bits of 0x38 in the paper flags; SetPageLayout sets those
  // three for every page, so after it the setting decides.
  pCtx->bBiDir = ((wPrintFlags & kPrintFlagBiDir) != 0 && (wPaperFlags & 0x38) == 0x38) ? 1 : 0;

  // Receives nothing but the context, so the fields it depends on must be filled in above. The
  // JPEG choice below reads wPrintMode and has to stay after it.
  ComputePrintMode(pCtx);
  pCtx->nPageSetMode = 0;

  pCtx->bJpeg = 0;
  if (IsJpegCapable(pCtx) != 0) {
    // SpeedPrior (1) uses JPEG wherever the mode is capable, Recommended (0) only for a nonzero
    // media state in the glossy 1200 mode, and QualityPrior (2) leaves it off.
    switch (pPage->nJpegMode) {
      case 1: pCtx->bJpeg = 1; break;
      case 0: pCtx->bJpeg = (pCtx->nMediaState != 0 && ModeLow(pCtx->wPrintMode) == (kClass1200 | kModeGlossy1200)) ? 1 : 0; break;
      default: break;
    }
  }
  if (pCtx->bJpeg != 0) {
    pCtx->fJpegQuality = 0.5f;
    pCtx->nJpegLumaSampling = 0x22;
    pCtx->nJpegChromaAverage = 0;
  }

  pCtx->nEdgeMode = EdgeMode(pCtx);

  // From 1/120 inch to 600 dots per inch is exactly times 5, so 991 gives 4955.
  pCtx->nPaperWidthDots = MulDiv(pPage->nPaperWidth120, 600, 120);
  pCtx->nPaperHeightDots = MulDiv(pPage->nPaperHeight120, 600, 120);

  // The origin is the margin with its sign turned: a margin of -9 points gives 75 dots.
  pCtx->nOriginY = PointsToDots(-pLayout->nMarginV, pLayout->nUnitX);
  pCtx->nOriginX = PointsToDots(-pLayout->nMarginH, pLayout->nUnitX);
  pCtx->nPrintWidthDots = PointsToDots(pLayout->nPrintWidthPt, pLayout->nUnitX);
  pCtx->nPrintHeightDots = PointsToDots(pLayout->nPrintHeightPt, pLayout->nUnitX);

  pCtx->nBandIndex = 0;
  pCtx->nBandLines = 0;
  pCtx->nLastBandLines = 0;
  pCtx->wBandFlags = 0;
  // A null table makes UpdateColorTables run the colour set-up at its next call, so a new job does
  // not keep the tables of the one before.
  pCtx->pColorLut = nullptr;
  pCtx->nScreenMode = 0;
}

// Decides only whether tails are held back; AllocPageBuffer then acts on the flags, so it has to
// be called afterwards.
void SetPageBuffering(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  pCtx->nPageBufFlags = 0;
  pCtx->nPageBufStartPos = 0;
  pCtx->anPageBufSpare[0] = 0;
  pCtx->anPageBufSpare[1] = 0;
  // Only 150-dpi A4 and Letter pages hold their tails back.
  if (IsClass150(pCtx->wPrintMode) && (pCtx->nPaperSize == 9 || pCtx->nPaperSize == 1) &&
      pCtx->nPageBufInhibit == 0 && pCtx->bJpeg == 0) {
    pCtx->nPageBufFlags = kPageBufOn | kPageBufFirstPending;
  }
}

// Overwrites the old pointer without freeing it, so a buffer from an earlier job must go through
// FreePageBuffer first. Without the flag or the memory, the pointers stay null and the capacity 0.
void AllocPageBuffer(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  pCtx->pPageBuffer = nullptr;
  pCtx->pPageBufferPos = nullptr;
  pCtx->nPageBufCapacity = 0;
  if ((pCtx->nPageBufFlags & kPageBufOn) == 0) return;
  auto* pBuffer = static_cast<uint8_t*>(std::calloc(kPageBufferBytes, 1));
  if (pBuffer == nullptr) {
    pCtx->nPageBufFlags = 0;  // no buffer: the job prints without hold-back
    return;
  }
  pCtx->pPageBuffer = pBuffer;
  pCtx->pPageBufferPos = pBuffer;
  pCtx->nPageBufCapacity = kPageBufferBytes;
}

// Freeing null does nothing and the pointers are reset, so a second call, or one without a buffer,
// has no effect. The buffering flags are left as they are.
void FreePageBuffer(PrintContext* pCtx) {
  if (pCtx == nullptr) return;
  std::free(pCtx->pPageBuffer);
  pCtx->pPageBuffer = nullptr;
  pCtx->pPageBufferPos = nullptr;
  pCtx->nPageBufCapacity = 0;
}
