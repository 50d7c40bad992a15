// How IPP job attributes and printer defaults meet our settings: paper
// sizes and their PWG names, media types, print quality and resolution,
// colour, copies and the vendor attributes of our other settings.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>

#include "src_header/qvfiletool.h"

// One paper item of the settings store with its size from the
// paper-information file and its PWG media name.
struct QvPaper {
  int nItem;             // index in the PaperType item list
  const char* pszItem;   // e.g. "QvA4_B"
  char szPwg[64];        // PWG self-describing name, e.g. "iso_a4_210x297mm"
  int nWidth;            // hundredths of millimetres (the PWG size)
  int nLength;
  bool bBorderless;      // a bleed size: printed for the same PWG name without margins
  int nTwin;             // bordered twin of a borderless item (index in the list), or -1
};

constexpr int kQvMaxPapers = 32;
struct QvPaperTable {
  QvPaper aPaper[kQvMaxPapers];
  int nCount;
};

// Reads the paper-information file for every PaperType item; items whose
// line is missing or whose size has no PWG name are left out.  False when
// the file cannot be read or names no paper at all.
bool LoadQvPapers(const char* pszPaperInfo, QvPaperTable* pTable);
// The paper to print for a PWG size name; a borderless item when one exists
// and bBorderless asks for it.  Null for an unknown size.
const QvPaper* FindQvPaper(const QvPaperTable& table, const char* pszPwg, bool bBorderless);

// Media types: our Media items and their IPP names.
struct QvMediaType {
  const char* pszItem;
  const char* pszIpp;
};
extern const QvMediaType kQvMediaTypes[6];
const char* MediaTypeToIpp(const char* pszItem);
const char* MediaTypeFromIpp(const char* pszIpp);

// Our other settings as vendor attributes: the attribute name and the
// setting; the keywords are the setting's item names in lower case.
struct QvVendorOption {
  const char* pszAttr;
  int nParamId;
};
constexpr int kQvVendorCount = 10;
extern const QvVendorOption kQvVendorOptions[kQvVendorCount];
// "quivane-resolution" also takes "auto": the mode follows print-quality
// and the raster's resolution.
constexpr const char* kQvResolutionAttr = "quivane-resolution";
constexpr const char* kQvResolutionAuto = "auto";

// The keyword of an item ("1200x1200dpi", "diffusion", "on").
void ItemKeyword(const char* pszItem, char* pszOut, size_t nSize);
// The item of a setting named by its keyword, or -1.
int ItemFromKeyword(const RcInfo* pRc, int nParamId, const char* pszKeyword);

// The print-quality a resolution item stands for: 150 and 300 dpi draft,
// 600 dpi normal, the 1200-dpi modes high.
ipp_quality_t QualityForResolutionItem(const char* pszItem);
// The resolution item a job gets: an explicit "quivane-resolution" wins;
// otherwise a raster of 150 or 300 dpi prints at that resolution and a
// 600-dpi raster at 600x600 dpi, or at 1200x1200 dpi for print-quality=high.
const char* ResolutionItemForJob(const char* pszVendor, int nRasterDpi, ipp_quality_t quality);

// The copies PAPPL accepts (copies-supported 1-999); the filter makes them
// all.
constexpr int kQvMaxCopies = 999;

// Overlays the job's options on the settings already loaded from the
// printer's resource file: paper, media type, resolution, colour, copies
// (uncollated, made by the filter) and the vendor attributes.  Returns false
// when the paper is not one we print (the job is refused with a message).
bool ApplyIppJob(RcInfo* pRc, const QvPaperTable& papers, const pappl_pr_options_t* pOptions);
