// What the CUPS side of the driver shares: the driver options of the PPD
// files, the paper sizes, and the overlay of a job's options and page header
// onto the printer's settings.
#pragma once

#include <string>
#include <vector>

#include "src_header/qvfiletool.h"

// A PPD option that carries one item-list setting of the filter; its
// choices are the setting's item names.
struct QvPpdOption {
  const char* pszKeyword;  // PPD main keyword and job option name
  const char* pszText;     // what the print dialog shows
  int nParamId;            // setting it sets
  int nOrder;              // OrderDependency
};

extern const QvPpdOption kQvPpdOptions[9];

struct QvPaperSize {
  std::string strName;
  int nWidth600 = 0;   // pixels at 600 dpi
  int nHeight600 = 0;
  double dWidthPt = 0;
  double dHeightPt = 0;
};
using QvPaperList = std::vector<QvPaperSize>;

// Reads every well-formed line of a paper-information file.
bool LoadPaperList(const char* pszPath, QvPaperList* pList);
const QvPaperSize* FindPaper(const QvPaperList& list, const char* pszName);

// One page as CUPS describes it, reduced to what the settings need.
struct QvPageDesc {
  std::string strPageSize;  // cupsPageSizeName or the PageSize choice
  int nDpi = 600;           // horizontal HWResolution
  std::string strMediaType; // MediaType of the header
  bool bColor = true;       // RGB raster (false: grey)
};

// A job option as name/value (from the CUPS option string).
struct QvJobOption {
  std::string strName;
  std::string strValue;
};

// Overlays the job's options, copies and page description on the settings
// already loaded from the printer's resource file.  Names that are not
// items of their setting are ignored, as the resource-file reader ignores
// them.  Returns the number of copies the filter itself must feed (1, or the
// copies when they are collated and the filter cannot make them).
int ApplyJobSettings(RcInfo* pRc, const std::vector<QvJobOption>& options, int nCopies,
                     const QvPageDesc& page);

// The raster size the filter expects for the settings (600-dpi numbers of
// the paper, divided by 4 at 150 dpi and by 2 at 300 dpi).
bool ExpectedRasterSize(const QvPaperList& papers, RcInfo* pRc, int* pnWidth, int* pnHeight);
