// IPP job attributes and printer defaults mapped onto our settings.
#include "printer-app/qv_settings.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Translates between IPP names and the item names of the settings store, in both directions.
// LoadQvPapers fills a paper table from the paper-information file, and ApplyIppJob needs that
// table, together with an RcInfo whose settings are already loaded, to overlay a job's options.
// The lookup helpers between them keep no state: they return pointers into constant tables or into
// the caller's paper table, so a FindQvPaper result is valid no longer than the table it came
// from.
const QvMediaType kQvMediaTypes[6] = {
    {"Plain", "stationery"},
    {"Inkjet", "stationery-inkjet"},
    {"QuivaneGlossyR", "photographic-high-gloss"},
    {"QuivaneGlossy", "photographic-glossy"},
    {"Glossy", "photographic"},
    {"Transparencies", "transparency"},
};

// ApplyIppJob picks the resolution attribute out before it searches this table, because that
// setting also depends on the raster's dpi and the print quality.
const QvVendorOption kQvVendorOptions[kQvVendorCount] = {
    {"quivane-halftone", kParamHalfTone},
    {"quivane-color-matching", kParamColorMatch},
    {"quivane-jpeg-printing", kParamJpegPrinting},
    {"quivane-bidirectional", kParamBiDirPrint},
    {"quivane-mirror", kParamMirrorPrint},
    {"quivane-reverse", kParamReversePrinting},
    {"quivane-slow-drying", kParamSlowDrying},
    {"quivane-color-enhance", kParamColorEnhance},
    {"quivane-paper-thickness", kParamPaperThick},
    {kQvResolutionAttr, kParamResolution},
};

namespace {

// Borderless items are this much wider and taller (600-dpi pixels) than
// their bordered twin.
constexpr int kBleed600 = 72;

struct PaperLine {
  int nWidth600;
  int nHeight600;
};

// Expects lines of the form name, colon, then the width after the first tab and the height after
// the second. On failure pLine may hold partial values, so use it only when the result is true.
bool FindPaperLine(const char* pszPath, const char* pszItem, PaperLine* pLine) {
  FILE* pFile = std::fopen(pszPath, "r");
  if (pFile == nullptr) return false;
  char szLine[1024];
  const size_t nName = std::strlen(pszItem);
  bool bFound = false;
  // The first line of an item counts, as the filter reads it.
  while (!bFound && ReadTextLine(szLine, sizeof szLine, pFile) != nullptr) {
    // The colon test keeps a name from matching a longer one that starts with it: "QvA4" must not
    // take the line of "QvA4_B". Comparing the name first guarantees that szLine[nName] lies
    // within the string.
    if (std::strncmp(szLine, pszItem, nName) != 0 || szLine[nName] != ':') continue;
    char* pTab1 = std::strchr(szLine + nName, '\t');
    char* pTab2 = pTab1 != nullptr ? std::strchr(pTab1 + 1, '\t') : nullptr;
    // A matching line with too few columns ends the search; later lines of the same item are not
    // tried.
    if (pTab2 == nullptr) break;
    pLine->nWidth600 = ParseDecimalValue(pTab1 + 1);
    pLine->nHeight600 = ParseDecimalValue(pTab2 + 1);
    bFound = pLine->nWidth600 > 0 && pLine->nHeight600 > 0;
    break;
  }
  std::fclose(pFile);
  return bFound;
}

// An inch is 2540 hundredths of a millimetre, so 4960 pixels become 20997.33 and round to 20997,
// or 209.97 mm. Adding 0.5 rounds correctly for positive sizes, which FindPaperLine guarantees for
// bordered items.
int Hundredths(int nPixels600) { return static_cast<int>(nPixels600 * 2540.0 / 600.0 + 0.5); }

}  // namespace

bool LoadQvPapers(const char* pszPaperInfo, QvPaperTable* pTable) {
  pTable->nCount = 0;
  RcInfo rc{};
  ParamInfo aParam[kParamCount];
  // pParam must point at storage before ResetRcInfo runs, since the PaperType item list is read
  // through it afterwards.
  rc.pParam = aParam;
  ResetRcInfo(&rc);
  const ParamInfo& paper = rc.pParam[kParamPaperType];
  for (int i = 0; i < paper.nItemCount && pTable->nCount < kQvMaxPapers; ++i) {
    PaperLine line{};
    if (!FindPaperLine(pszPaperInfo, paper.ppszItemName[i], &line)) continue;
    const bool bBorderless = std::strstr(paper.ppszItemName[i], "_B") != nullptr;
    // Taking the bleed off gives both twins the same PWG name: a borderless width of 5032 becomes
    // 4960. Left on, the size would be about 3 mm too large for the lookup.
    const int nW600 = bBorderless ? line.nWidth600 - kBleed600 : line.nWidth600;
    const int nH600 = bBorderless ? line.nHeight600 - kBleed600 : line.nHeight600;
    pwg_media_t* pMedia = pwgMediaForSize(Hundredths(nW600), Hundredths(nH600));
    if (pMedia == nullptr || pMedia->pwg == nullptr) continue;
    QvPaper& out = pTable->aPaper[pTable->nCount];
    out.nItem = i;
    // This pointer is kept after rc and aParam go out of scope, so the item names need storage
    // that outlives this function.
    out.pszItem = paper.ppszItemName[i];
    std::snprintf(out.szPwg, sizeof out.szPwg, "%s", pMedia->pwg);
    out.nWidth = pMedia->width;
    out.nLength = pMedia->length;
    out.bBorderless = bBorderless;
    out.nTwin = -1;
    ++pTable->nCount;
  }
  // Twins are linked in a second pass because the bordered item may come after the borderless one.
  // nTwin indexes aPaper, not the PaperType item list that nItem refers to.
  for (int i = 0; i < pTable->nCount; ++i) {
    if (!pTable->aPaper[i].bBorderless) continue;
    for (int j = 0; j < pTable->nCount; ++j) {
      if (!pTable->aPaper[j].bBorderless && std::strcmp(pTable->aPaper[j].szPwg, pTable->aPaper[i].szPwg) == 0) {
        pTable->aPaper[i].nTwin = j;
        break;
      }
    }
  }
  return pTable->nCount > 0;
}

// An exact match on name and margins returns at once; a bordered entry is remembered as the
// fallback for a borderless request. The reverse does not hold: a size that exists only as
// borderless gives null when margins are asked for.
const QvPaper* FindQvPaper(const QvPaperTable& table, const char* pszPwg, bool bBorderless) {
  if (pszPwg == nullptr) return nullptr;
  const QvPaper* pBordered = nullptr;
  for (int i = 0; i < table.nCount; ++i) {
    const QvPaper& p = table.aPaper[i];
    if (std::strcmp(p.szPwg, pszPwg) != 0) continue;
    if (p.bBorderless == bBorderless) return &p;
    if (!p.bBorderless && pBordered == nullptr) pBordered = &p;
  }
  // A size we print only with margins is printed with them.
  return pBordered;
}

const char* MediaTypeToIpp(const char* pszItem) {
  for (const QvMediaType& t : kQvMediaTypes) {
    if (pszItem != nullptr && std::strcmp(t.pszItem, pszItem) == 0) return t.pszIpp;
  }
  return nullptr;
}

const char* MediaTypeFromIpp(const char* pszIpp) {
  for (const QvMediaType& t : kQvMediaTypes) {
    if (pszIpp != nullptr && std::strcmp(t.pszIpp, pszIpp) == 0) return t.pszItem;
  }
  return nullptr;
}

// Output is cut to nSize - 1 characters and terminated; a size of 0 writes nothing. The cast to
// unsigned char is needed because tolower is undefined for negative values other than EOF.
void ItemKeyword(const char* pszItem, char* pszOut, size_t nSize) {
  size_t n = 0;
  for (; pszItem[n] != '\0' && n + 1 < nSize; ++n) {
    pszOut[n] = static_cast<char>(std::tolower(static_cast<unsigned char>(pszItem[n])));
  }
  if (nSize > 0) pszOut[n] = '\0';
}

// Only the item name is lowered, so the keyword must arrive in lower case: "diffusion" can match
// an item "Diffusion", but "Diffusion" as keyword gives -1.
int ItemFromKeyword(const RcInfo* pRc, int nParamId, const char* pszKeyword) {
  if (pszKeyword == nullptr) return -1;
  const ParamInfo& param = pRc->pParam[nParamId];
  char szKey[64];
  for (int i = 0; i < param.nItemCount; ++i) {
    ItemKeyword(param.ppszItemName[i], szKey, sizeof szKey);
    if (std::strcmp(szKey, pszKeyword) == 0) return i;
  }
  return -1;
}

// The "x" in the prefixes makes the whole horizontal resolution count. Null and unknown names fall
// back to normal.
ipp_quality_t QualityForResolutionItem(const char* pszItem) {
  if (pszItem == nullptr) return IPP_QUALITY_NORMAL;
  if (std::strncmp(pszItem, "150x", 4) == 0 || std::strncmp(pszItem, "300x", 4) == 0) return IPP_QUALITY_DRAFT;
  if (std::strncmp(pszItem, "1200x", 5) == 0) return IPP_QUALITY_HIGH;
  return IPP_QUALITY_NORMAL;
}

// "auto", null and unknown values match no item and fall through to the dpi rule. High quality
// matters only above 300 dpi: 300 stays at 300x300dpi, while 600 becomes 1200x1200dpi. The two
// finer modes can be reached only by naming them.
const char* ResolutionItemForJob(const char* pszVendor, int nRasterDpi, ipp_quality_t quality) {
  static const char* const kItems[] = {"150x150dpi",   "300x300dpi",   "600x600dpi",
                                       "1200x1200dpi", "1200x2400dpi", "1200x6000dpi"};
  if (pszVendor != nullptr) {
    for (const char* pszItem : kItems) {
      if (std::strcmp(pszItem, pszVendor) == 0) return pszItem;
    }
  }
  if (nRasterDpi <= 150) return kItems[0];
  if (nRasterDpi <= 300) return kItems[1];
  return quality == IPP_QUALITY_HIGH ? kItems[3] : kItems[2];
}

// The paper is checked first, so a refused job leaves pRc unchanged.
bool ApplyIppJob(RcInfo* pRc, const QvPaperTable& papers, const pappl_pr_options_t* pOptions) {
  const pappl_media_col_t& media = pOptions->media;
  // One non-zero margin is enough to make the job a bordered one.
  const bool bBorderless = media.bottom_margin == 0 && media.left_margin == 0 && media.right_margin == 0 &&
                           media.top_margin == 0;
  const QvPaper* pPaper = FindQvPaper(papers, media.size_name, bBorderless);
  if (pPaper == nullptr) return false;
  SetItemParam(kParamPaperType, pPaper->pszItem, pRc, 0);

  // An unknown media type keeps the value loaded from the printer's settings.
  if (const char* pszMedia = MediaTypeFromIpp(media.type)) SetItemParam(kParamMedia, pszMedia, pRc, 0);
  SetItemParam(kParamColorOrMono,
               pOptions->print_color_mode == PAPPL_COLOR_MODE_MONOCHROME ||
                       pOptions->print_color_mode == PAPPL_COLOR_MODE_AUTO_MONOCHROME ||
                       pOptions->print_color_mode == PAPPL_COLOR_MODE_BI_LEVEL
                   ? "Mono"
                   : "Color",
               pRc, 0);
  // Other content hints leave the loaded Document setting alone.
  if (pOptions->print_content_optimize == PAPPL_CONTENT_PHOTO) {
    SetItemParam(kParamDocument, "Photo", pRc, 0);
  } else if (pOptions->print_content_optimize == PAPPL_CONTENT_GRAPHIC) {
    SetItemParam(kParamDocument, "Graphics", pRc, 0);
  }

  // The resolution is collected here and applied after the loop; if the attribute occurs twice,
  // the last one counts.
  const char* pszResolution = nullptr;
  for (int i = 0; i < pOptions->num_vendor; ++i) {
    const char* pszName = pOptions->vendor[i].name;
    const char* pszValue = pOptions->vendor[i].value;
    if (std::strcmp(pszName, kQvResolutionAttr) == 0) {
      pszResolution = pszValue;
      continue;
    }
    for (const QvVendorOption& opt : kQvVendorOptions) {
      if (std::strcmp(opt.pszAttr, pszName) != 0) continue;
      // Unknown keywords are ignored and the loaded setting stays. The index leads back to the
      // item name in its original case, which is what SetItemParam is given.
      const int nItem = ItemFromKeyword(pRc, opt.nParamId, pszValue);
      if (nItem >= 0) SetItemParam(opt.nParamId, pRc->pParam[opt.nParamId].ppszItemName[nItem], pRc, 0);
    }
  }
  SetItemParam(kParamResolution,
               ResolutionItemForJob(pszResolution, pOptions->printer_resolution[0], pOptions->print_quality), pRc,
               0);

  // Copies are made by the filter, one page after another from its spool
  // file.
  int nCopies = pOptions->copies < 1 ? 1 : pOptions->copies;
  // Together with the lower bound this keeps copies within 1 to 999: 0 becomes 1 and 5000 becomes
  // 999.
  if (nCopies > kQvMaxCopies) nCopies = kQvMaxCopies;
  char szCopies[16];
  std::snprintf(szCopies, sizeof szCopies, "%d", nCopies);
  SetNumericalParam(kParamCopies, szCopies, pRc, 0);
  SetItemParam(kParamCollate, "OFF", pRc, 0);
  return true;
}
