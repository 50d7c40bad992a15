// The CUPS side of the driver: PPD options, paper sizes, job settings.
#include "cups/cups_options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Turns what CUPS knows about a job into the filter's own settings, and works out how large a
// raster those settings call for. This table ties a PPD keyword to the setting it carries: ppdgen
// offers the setting's item names under that keyword, and ApplyJobSettings passes the chosen name
// back through the same row. Paper sizes come from a text file and are looked up by name.
// ExpectedRasterSize reads the settings rather than the job, so it matches the job only after
// ApplyJobSettings has run.
const QvPpdOption kQvPpdOptions[9] = {
    {"QvHalfTone", "Halftoning", kParamHalfTone, 20},
    {"QvColorMatch", "Color Matching", kParamColorMatch, 20},
    {"QvBiDirPrint", "Bidirectional Printing", kParamBiDirPrint, 20},
    {"QvMirrorPrint", "Mirror Printing", kParamMirrorPrint, 20},
    {"QvReversePrinting", "Reverse Printing", kParamReversePrinting, 20},
    {"QvSlowDrying", "Slow Drying", kParamSlowDrying, 20},
    {"QvColorEnhance", "Color Enhancement", kParamColorEnhance, 20},
    {"QvJpegPrinting", "JPEG Printing", kParamJpegPrinting, 20},
    {"QvPaperThick", "Paper Thickness", kParamPaperThick, 20},
};

bool LoadPaperList(const char* pszPath, QvPaperList* pList) {
  FILE* pFile = std::fopen(pszPath, "r");
  if (pFile == nullptr) return false;
  char szLine[1024];
  while (ReadTextLine(szLine, sizeof szLine, pFile) != nullptr) {
    char* pColon = std::strchr(szLine, ':');
    char* pTab1 = pColon != nullptr ? std::strchr(pColon, '\t') : nullptr;
    char* pTab2 = pTab1 != nullptr ? std::strchr(pTab1 + 1, '\t') : nullptr;
    // A missing colon or first tab leaves pTab2 null too, so this one test covers all three
    // separators.
    if (szLine[0] == '#' || pTab2 == nullptr) continue;
    QvPaperSize paper;
    paper.strName.assign(szLine, static_cast<size_t>(pColon - szLine));
    paper.nWidth600 = std::atoi(pTab1 + 1);
    paper.nHeight600 = std::atoi(pTab2 + 1);
    // atoi gives 0 for text that is not a number, so such lines are dropped here as well.
    if (paper.nWidth600 <= 0 || paper.nHeight600 <= 0) continue;
    // A point is 1/72 inch: 4960 x 7016 pixels become 595.2 x 841.92 points.
    paper.dWidthPt = paper.nWidth600 * 72.0 / 600.0;
    paper.dHeightPt = paper.nHeight600 * 72.0 / 600.0;
    pList->push_back(paper);
  }
  std::fclose(pFile);
  return !pList->empty();
}

const QvPaperSize* FindPaper(const QvPaperList& list, const char* pszName) {
  for (const QvPaperSize& p : list) {
    if (p.strName == pszName) return &p;  // the filter takes the first line too
  }
  return nullptr;
}

namespace {

// Names match without regard to case and the first match wins. The pointer refers into the
// caller's vector; null means the option was not given.
const std::string* FindOption(const std::vector<QvJobOption>& options, const char* pszName) {
  for (const QvJobOption& o : options) {
    if (strcasecmp(o.strName.c_str(), pszName) == 0) return &o.strValue;
  }
  return nullptr;
}

// Quality counts only above 300 dpi, as the finer modes start from a 600-dpi raster. An absent or
// unknown quality gives plain 600x600.
const char* ResolutionItem(int nDpi, const std::string* pQuality) {
  if (nDpi <= 150) return "150x150dpi";
  if (nDpi <= 300) return "300x300dpi";
  if (pQuality != nullptr) {
    if (*pQuality == "Fine") return "1200x1200dpi";
    if (*pQuality == "Photo") return "1200x2400dpi";
    if (*pQuality == "Highest") return "1200x6000dpi";
  }
  return "600x600dpi";
}

bool IsTrue(const std::string& s) {
  return strcasecmp(s.c_str(), "true") == 0 || strcasecmp(s.c_str(), "on") == 0 ||
         strcasecmp(s.c_str(), "yes") == 0;
}

}  // namespace

int ApplyJobSettings(RcInfo* pRc, const std::vector<QvJobOption>& options, int nCopies,
                     const QvPageDesc& page) {
  for (const QvPpdOption& opt : kQvPpdOptions) {
    if (const std::string* pValue = FindOption(options, opt.pszKeyword)) {
      SetItemParam(opt.nParamId, pValue->c_str(), pRc, 0);
    }
  }
  if (!page.strPageSize.empty()) SetItemParam(kParamPaperType, page.strPageSize.c_str(), pRc, 0);
  SetItemParam(kParamResolution, ResolutionItem(page.nDpi, FindOption(options, "QvPrintQuality")), pRc, 0);
  if (!page.strMediaType.empty()) SetItemParam(kParamMedia, page.strMediaType.c_str(), pRc, 0);
  SetItemParam(kParamColorOrMono, page.bColor ? "Color" : "Mono", pRc, 0);

  bool bCollate = false;
  if (const std::string* p = FindOption(options, "Collate")) bCollate = IsTrue(*p);
  // Looked up after Collate, so when both are given this one decides.
  if (const std::string* p = FindOption(options, "multiple-document-handling")) {
    bCollate = *p == "separate-documents-collated-copies";
  }
  if (nCopies < 1) nCopies = 1;
  if (nCopies > 9999) nCopies = 9999;
  // The filter makes uncollated copies only; collated copies are made by
  // feeding it the whole document again.
  const int nFeeds = bCollate ? nCopies : 1;
  // Exactly one side multiplies. Three collated copies give a count of "1" and a return of 3;
  // three uncollated ones give "3" and 1.
  char szCopies[16];
  std::snprintf(szCopies, sizeof szCopies, "%d", bCollate ? 1 : nCopies);
  SetNumericalParam(kParamCopies, szCopies, pRc, 0);
  SetItemParam(kParamCollate, "OFF", pRc, 0);
  return nFeeds;
}

bool ExpectedRasterSize(const QvPaperList& papers, RcInfo* pRc, int* pnWidth, int* pnHeight) {
  const char* pszPaper = GetParamItemByName("PaperType", pRc);
  const QvPaperSize* p = pszPaper != nullptr ? FindPaper(papers, pszPaper) : nullptr;
  if (p == nullptr) return false;
  const int nRes = GetPjpInnerValue(kParamResolution, pRc);
  // Inner values 0 and 1 stand for 150 and 300 dpi. Division drops any remainder: a 4960-pixel
  // width gives 1240 at 150 dpi.
  const int nDiv = nRes == 0 ? 4 : nRes == 1 ? 2 : 1;
  *pnWidth = p->nWidth600 / nDiv;
  *pnHeight = p->nHeight600 / nDiv;
  return true;
}
