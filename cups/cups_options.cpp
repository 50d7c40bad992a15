// The CUPS side of the driver: PPD options, paper sizes, job settings.
#include "cups/cups_options.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

const QvPpdGroupName kQvPpdGroups[kQvGroupCount] = {
    {"General", "General"},
    {"PrintQuality", "Print Quality"},
    {"Color", "Color"},
    {"Advanced", "Advanced"},
};

// ApplyJobSettings walks this table and passes each job choice to the parameter in the same row.
// The "Qv" prefix matters: ResolveChoices uses it to pick out the driver's own options, match
// their values itself and warn about bad ones. Quality and high-quality mode have no row because
// ResolutionItem folds both into the single resolution parameter.
const QvPpdOption kQvPpdOptions[14] = {
    {"QvHalfTone", "Halftoning - Diffusion for smooth tones, Dither for speed", kParamHalfTone, kQvGroupQuality},
    {"QvJpegPrinting", "JPEG Printing (photo media) - quality or speed", kParamJpegPrinting, kQvGroupQuality},
    {"QvBiDirPrint", "Bidirectional Printing - print in both head directions (faster)", kParamBiDirPrint,
     kQvGroupQuality},
    {"QvColorMatch", "Color Matching - how screen colors become ink colors", kParamColorMatch, kQvGroupColor},
    {"QvColorEnhance", "Color Enhancement - turns on Brightness, Contrast and the color keys", kParamColorEnhance,
     kQvGroupColor},
    {"QvBrightness", "Brightness (with Color Enhancement on)", kParamBrightness, kQvGroupColor},
    {"QvContrast", "Contrast (with Color Enhancement on)", kParamContrast, kQvGroupColor},
    {"QvRedKey", "Red (with Color Enhancement on)", kParamRedKey, kQvGroupColor},
    {"QvGreenKey", "Green (with Color Enhancement on)", kParamGreenKey, kQvGroupColor},
    {"QvBlueKey", "Blue (with Color Enhancement on)", kParamBlueKey, kQvGroupColor},
    {"QvMirrorPrint", "Mirror Printing - the page flipped left to right", kParamMirrorPrint, kQvGroupAdvanced},
    {"QvReversePrinting", "Reverse Printing - the page turned upside down", kParamReversePrinting, kQvGroupAdvanced},
    {"QvSlowDrying", "Slow Drying - more drying time (plain paper and grayscale prints)", kParamSlowDrying,
     kQvGroupAdvanced},
    {"QvPaperThick", "Paper Thickness - Thick for cards and envelopes", kParamPaperThick, kQvGroupAdvanced},
};

// The last number is the raster resolution a quality needs before its own print mode applies;
// High, for one, prints 1200 x 1200 from a 600-dpi raster. A null resolution, as for Normal,
// leaves the mode to the raster's resolution.
const QvQuality kQvQualities[3] = {
    {"Draft", "Draft (300 x 300 dpi)", "300x300dpi", 300},
    {"Normal", "Normal (at the chosen Resolution, 600 dpi by default)", nullptr, 0},
    {"High", "High (1200 dpi, see High Quality Mode)", "1200x1200dpi", 600},
};

// These refine High. ResolutionItem compares the raster with High's row above and not with the
// numbers here, so the two have to agree.
const QvQuality kQvHighModes[3] = {
    {"Fine", "Fine (1200 x 1200 dpi)", "1200x1200dpi", 600},
    {"Photo", "Photo (1200 x 2400 dpi)", "1200x2400dpi", 600},
    {"Highest", "Highest (1200 x 6000 dpi)", "1200x6000dpi", 600},
};

// The comparison is case-sensitive, and an unlisted label comes back as the caller's own pointer,
// valid only as long as the argument is.
const char* ReadableLabel(const char* pszLabel) {
  if (std::strcmp(pszLabel, "ON") == 0 || std::strcmp(pszLabel, "True") == 0) return "On";
  if (std::strcmp(pszLabel, "OFF") == 0 || std::strcmp(pszLabel, "False") == 0) return "Off";
  return pszLabel;
}

// Each line holds a name, a colon, then a tab, the width, a tab and the height, both in dots at
// 600 dpi. Papers are appended, so the result is also true when the list already had entries and
// this file added none.
bool LoadPaperList(const char* pszPath, QvPaperList* pList) {
  FILE* pFile = std::fopen(pszPath, "r");
  if (pFile == nullptr) return false;
  char szLine[1024];
  while (ReadTextLine(szLine, sizeof szLine, pFile) != nullptr) {
    // Each search starts only if the one before succeeded, so a non-null pTab2 proves that all
    // three separators are there.
    char* pColon = std::strchr(szLine, ':');
    char* pTab1 = pColon != nullptr ? std::strchr(pColon, '\t') : nullptr;
    char* pTab2 = pTab1 != nullptr ? std::strchr(pTab1 + 1, '\t') : nullptr;
    if (szLine[0] == '#' || pTab2 == nullptr) continue;
    QvPaperSize paper;
    paper.strName.assign(szLine, static_cast<size_t>(pColon - szLine));
    // atoi stops at the tab after the width and gives 0 for text that is no number, which the
    // check below then drops.
    paper.nWidth600 = std::atoi(pTab1 + 1);
    paper.nHeight600 = std::atoi(pTab2 + 1);
    if (paper.nWidth600 <= 0 || paper.nHeight600 <= 0) continue;
    // Dots to points: 4960 dots * 72 / 600 = 595.2 pt.
    paper.dWidthPt = paper.nWidth600 * 72.0 / 600.0;
    paper.dHeightPt = paper.nHeight600 * 72.0 / 600.0;
    pList->push_back(paper);
  }
  std::fclose(pFile);
  return !pList->empty();
}

// The match is case-sensitive. The result points into the list, so it must not be kept once the
// list grows or goes away.
const QvPaperSize* FindPaper(const QvPaperList& list, const char* pszName) {
  for (const QvPaperSize& p : list) {
    if (p.strName == pszName) return &p;  // the filter takes the first line too
  }
  return nullptr;
}

namespace {

constexpr const char* kBorderlessSuffix = ".Fullbleed";

const ParamInfo& PaperParam() { return g_RcInfo.pParam[kParamPaperType]; }

// The length test demands at least one character between "Qv" and "_B", so the bare "Qv_B" does
// not count.
bool IsBorderlessItem(const char* pszName) {
  const size_t n = std::strlen(pszName);
  return n > 4 && std::strncmp(pszName, "Qv", 2) == 0 && std::strcmp(pszName + n - 2, "_B") == 0;
}

// The margined paper a borderless item belongs to: the first item with the
// same printer paper code.
int MarginedItemOf(int nItem) {
  // nItem is used as an index unchecked; PpdSizeName tests the range before it calls here.
  const ParamInfo& paper = PaperParam();
  for (int i = 0; i < paper.nItemCount; ++i) {
    if (paper.pnInnerValue[i] == paper.pnInnerValue[nItem] && !IsBorderlessItem(paper.ppszItemName[i])) return i;
  }
  return -1;
}

// Names compare without regard to case and the first of any duplicates wins. The pointer refers to
// the string inside the vector, and null means the option is absent.
const std::string* FindOption(const std::vector<QvJobOption>& options, const char* pszName) {
  for (const QvJobOption& o : options) {
    if (strcasecmp(o.strName.c_str(), pszName) == 0) return &o.strValue;
  }
  return nullptr;
}

bool IsTrueWord(const char* psz) {
  return strcasecmp(psz, "true") == 0 || strcasecmp(psz, "on") == 0 || strcasecmp(psz, "yes") == 0;
}
bool IsFalseWord(const char* psz) {
  return strcasecmp(psz, "false") == 0 || strcasecmp(psz, "off") == 0 || strcasecmp(psz, "no") == 0;
}

// The choice a job's value means: the choice of that name in any case, or,
// for an option whose choices say on and off, the one a boolean word means.
const char* MatchChoice(ppd_option_t* pOption, const char* pszValue) {
  // All the names are tried before any boolean reading, so a choice spelled like the value wins.
  // The PPD's own spelling is returned: "yes" for an option with the choices OFF and ON gives
  // "ON".
  for (int i = 0; i < pOption->num_choices; ++i) {
    if (strcasecmp(pOption->choices[i].choice, pszValue) == 0) return pOption->choices[i].choice;
  }
  const bool bTrue = IsTrueWord(pszValue), bFalse = IsFalseWord(pszValue);
  if (!bTrue && !bFalse) return nullptr;
  for (int i = 0; i < pOption->num_choices; ++i) {
    const char* pszChoice = pOption->choices[i].choice;
    if ((bTrue && IsTrueWord(pszChoice)) || (bFalse && IsFalseWord(pszChoice))) return pszChoice;
  }
  return nullptr;
}

const char* ResolutionItem(int nDpi, const std::string* pQuality, const std::string* pHighMode) {
  if (pQuality != nullptr) {
    for (const QvQuality& q : kQvQualities) {
      // A quality's own mode needs the raster it asks for; a raster of
      // another resolution (the renderer did not follow) prints at its own.
      if (*pQuality != q.pszChoice || q.pszResolution == nullptr || nDpi != q.nRasterDpi) continue;
      // An unknown or absent high mode falls through to High's own 1200x1200dpi. A 600-dpi raster
      // with High and Photo gives 1200x2400dpi, while a 300-dpi raster with the same choices never
      // gets here and prints at 300x300dpi.
      if (std::strcmp(q.pszChoice, "High") == 0 && pHighMode != nullptr) {
        for (const QvQuality& m : kQvHighModes) {
          if (*pHighMode == m.pszChoice) return m.pszResolution;
        }
      }
      return q.pszResolution;
    }
  }
  // Without a usable quality the raster's resolution is rounded up to the next mode, so 200
  // becomes 300x300dpi; everything above 300 gets 600x600dpi.
  if (nDpi <= 150) return "150x150dpi";
  if (nDpi <= 300) return "300x300dpi";
  return "600x600dpi";
}

}  // namespace

// A borderless item is named after its margined partner plus the suffix: if QvX_B shares its paper
// code with X, it becomes X.Fullbleed. Without a partner it keeps its own name, and an index out
// of range gives an empty string.
std::string PpdSizeName(int nItem) {
  const ParamInfo& paper = PaperParam();
  if (nItem < 0 || nItem >= paper.nItemCount) return {};
  const char* pszName = paper.ppszItemName[nItem];
  if (!IsBorderlessItem(pszName)) return pszName;
  const int nMargined = MarginedItemOf(nItem);
  return nMargined >= 0 ? std::string(paper.ppszItemName[nMargined]) + kBorderlessSuffix : pszName;
}

// Both the PPD name and the item's own name are accepted, so this reverses PpdSizeName and also
// takes QvX_B directly.
int PaperItemOfPpdSize(const char* pszName) {
  const ParamInfo& paper = PaperParam();
  for (int i = 0; i < paper.nItemCount; ++i) {
    if (PpdSizeName(i) == pszName || std::strcmp(paper.ppszItemName[i], pszName) == 0) return i;
  }
  return -1;
}

std::vector<QvJobOption> ResolveChoices(ppd_file_t* pPpd, const std::vector<QvJobOption>& options,
                                        std::vector<std::string>* pWarnings) {
  // Defaults are marked first so that options the job does not mention still have a choice to
  // report at the end.
  ppdMarkDefaults(pPpd);
  // The IPP names (print-color-mode, print-quality, media-type,
  // multiple-document-handling) go to CUPS first: its presets mark
  // several options at once.  The job's own driver options are marked
  // after them, so they win, and are matched here, where a value that
  // means nothing can be told.
  cups_option_t* pOthers = nullptr;
  int nOthers = 0;
  std::vector<std::pair<ppd_option_t*, const QvJobOption*>> ours;
  for (const QvJobOption& o : options) {
    ppd_option_t* pOption = ppdFindOption(pPpd, o.strName.c_str());
    // The test uses the PPD's keyword, not the job's spelling of it, which may differ in case.
    const bool bOurs = pOption != nullptr && (std::strncmp(pOption->keyword, "Qv", 2) == 0 ||
                                              std::strcmp(pOption->keyword, "MediaType") == 0 ||
                                              std::strcmp(pOption->keyword, "cupsPrintQuality") == 0 ||
                                              std::strcmp(pOption->keyword, "Collate") == 0);
    if (bOurs) {
      ours.emplace_back(pOption, &o);
    } else {
      nOthers = cupsAddOption(o.strName.c_str(), o.strValue.c_str(), nOthers, &pOthers);
    }
  }
  cupsMarkOptions(pPpd, nOthers, pOthers);
  cupsFreeOptions(nOthers, pOthers);
  for (const auto& [pOption, pJob] : ours) {
    if (const char* pszChoice = MatchChoice(pOption, pJob->strValue.c_str())) {
      ppdMarkOption(pPpd, pOption->keyword, pszChoice);
    } else if (pWarnings != nullptr) {
      // The choice marked at this moment is the one that stays in force; it may come from a preset
      // or an earlier duplicate and not from the PPD's defaults.
      ppd_choice_t* pDefault = ppdFindMarkedChoice(pPpd, pOption->keyword);
      pWarnings->push_back("Option " + pJob->strName + "=" + pJob->strValue + " matches no choice; " +
                           (pDefault != nullptr ? pDefault->choice : "the default") + " is used.");
    }
  }

  std::vector<QvJobOption> choices;
  for (int nGroup = 0; nGroup < pPpd->num_groups; ++nGroup) {
    const ppd_group_t& group = pPpd->groups[nGroup];
    for (int i = 0; i < group.num_options; ++i) {
      ppd_option_t& opt = group.options[i];
      if (ppd_choice_t* pChoice = ppdFindMarkedChoice(pPpd, opt.keyword)) {
        choices.push_back({opt.keyword, pChoice->choice});
      }
    }
  }
  return choices;
}

// Returns how many times the caller must feed the whole document. A setting the job leaves out, or
// leaves to the printer's default, keeps the value already in pRc.
int ApplyJobSettings(RcInfo* pRc, const std::vector<QvJobOption>& choices, int nCopies, const QvPageDesc& page) {
  for (const QvPpdOption& opt : kQvPpdOptions) {
    const std::string* pValue = FindOption(choices, opt.pszKeyword);
    if (pValue == nullptr || *pValue == kQvPrinterDefault) continue;
    if (GetParamType(opt.nParamId, pRc) == kParamTypeNumerical) {
      SetNumericalParam(opt.nParamId, pValue->c_str(), pRc, 0);
    } else {
      SetItemParam(opt.nParamId, pValue->c_str(), pRc, 0);
    }
  }
  if (!page.strPageSize.empty()) {
    const int nItem = PaperItemOfPpdSize(page.strPageSize.c_str());
    // The parameter takes the item's own name, so X.Fullbleed is translated back to QvX_B here. An
    // unknown size leaves the paper as it was.
    if (nItem >= 0) SetItemParam(kParamPaperType, g_RcInfo.pParam[kParamPaperType].ppszItemName[nItem], pRc, 0);
  }
  SetItemParam(kParamResolution,
               ResolutionItem(page.nDpi, FindOption(choices, "cupsPrintQuality"), FindOption(choices, "QvHighQuality")),
               pRc, 0);
  // The raster header carries the media the renderer was told; without one
  // (the choice "the printer's setting" writes none) the resource file's stays.
  if (!page.strMediaType.empty() && page.strMediaType != kQvPrinterDefault) {
    SetItemParam(kParamMedia, page.strMediaType.c_str(), pRc, 0);
  } else if (const std::string* p = FindOption(choices, "MediaType"); p != nullptr && *p != kQvPrinterDefault) {
    SetItemParam(kParamMedia, p->c_str(), pRc, 0);
  }
  // Colour follows the raster page itself, whatever the job's choices say.
  SetItemParam(kParamColorOrMono, page.bColor ? "Color" : "Mono", pRc, 0);

  const std::string* pCollate = FindOption(choices, "Collate");
  const bool bCollate = pCollate != nullptr && IsTrueWord(pCollate->c_str());
  // The limits come before the split into feeds and copies, so they bound both: 0 becomes 1, and
  // 12000 becomes 9999.
  if (nCopies < 1) nCopies = 1;
  if (nCopies > 9999) nCopies = 9999;
  // rasterfilter makes uncollated copies only; collated copies are made by
  // feeding it the whole document again.
  const int nFeeds = bCollate ? nCopies : 1;
  char szCopies[16];
  std::snprintf(szCopies, sizeof szCopies, "%d", bCollate ? 1 : nCopies);
  SetNumericalParam(kParamCopies, szCopies, pRc, 0);
  // Collation stays off in both cases, since the repeated feeds already produce it.
  SetItemParam(kParamCollate, "OFF", pRc, 0);
  return nFeeds;
}

// Reads the paper and resolution from pRc, so ApplyJobSettings has to run first for the job's
// choices to count. When the paper is unknown the result is false and the outputs are left
// untouched.
bool ExpectedRasterSize(const QvPaperList& papers, RcInfo* pRc, int* pnWidth, int* pnHeight) {
  const char* pszPaper = GetParamItemByName("PaperType", pRc);
  const QvPaperSize* p = pszPaper != nullptr ? FindPaper(papers, pszPaper) : nullptr;
  if (p == nullptr) return false;
  const int nRes = GetPjpInnerValue(kParamResolution, pRc);
  // Paper sizes are in 600-dpi dots, so the divisor scales them to the raster: a width of 4960
  // becomes 1240 for value 0, 2480 for value 1 and stays 4960 otherwise. The division drops any
  // remainder.
  const int nDiv = nRes == 0 ? 4 : nRes == 1 ? 2 : 1;
  *pnWidth = p->nWidth600 / nDiv;
  *pnHeight = p->nHeight600 / nDiv;
  return true;
}
