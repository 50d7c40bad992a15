// What the CUPS side of the driver shares: the driver options of the PPD
// files, the paper sizes, and the overlay of a job's options and page header
// onto the printer's settings.
#pragma once

#include <cups/ppd.h>

#include <string>
#include <vector>

#include "src_header/qvfiletool.h"

// The choice of every driver option that means "what the printer's
// settings file says" (the file the setup tool writes).
inline constexpr const char* kQvPrinterDefault = "PrinterDefault";

// Where an option sits in the print dialog.
enum QvPpdGroup { kQvGroupGeneral = 0, kQvGroupQuality, kQvGroupColor, kQvGroupAdvanced, kQvGroupCount };

struct QvPpdGroupName {
  const char* pszKeyword;
  const char* pszText;
};
extern const QvPpdGroupName kQvPpdGroups[kQvGroupCount];

// A PPD option that carries one setting of the filter: an item list (its
// choices are the setting's item names) or a number (choices in steps).
// Every one of them has the choice kQvPrinterDefault as well.
struct QvPpdOption {
  const char* pszKeyword;  // PPD main keyword and job option name
  const char* pszText;     // what the print dialog shows: what the option does
  int nParamId;            // setting it sets
  int nGroup;              // QvPpdGroup
};

extern const QvPpdOption kQvPpdOptions[14];

// Numbers offered for the numerical options (Brightness, Contrast, keys).
inline constexpr int kQvNumberMin = -50, kQvNumberMax = 50, kQvNumberStep = 10;

// The print-quality choices (cupsPrintQuality, which CUPS maps to IPP
// print-quality draft, normal and high): the mode each one prints and the
// raster resolution it asks of the renderer (0: the Resolution option's).
// CUPS keeps no other cupsPrintQuality choice (it replaces one by
// print-quality), so the 1200-dpi modes of High are a second option,
// QvHighQuality, kQvHighModes.
struct QvQuality {
  const char* pszChoice;
  const char* pszText;
  const char* pszResolution;  // RResolution item at a 600-dpi raster
  int nRasterDpi;
};
extern const QvQuality kQvQualities[3];
extern const QvQuality kQvHighModes[3];

// What the dialog shows for an item: the table's label made readable.
const char* ReadableLabel(const char* pszLabel);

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

// PPD name of a PaperType item: its own name for papers with margins, the
// margined paper's name with ".Fullbleed" for a borderless one (the name
// CUPS maps to the standard size with zero margins).
std::string PpdSizeName(int nItem);
// The PaperType item of a PPD size name (or of an item name), or -1.
int PaperItemOfPpdSize(const char* pszName);

// One page as CUPS describes it, reduced to what the settings need.
struct QvPageDesc {
  std::string strPageSize;  // cupsPageSizeName or the PageSize choice
  int nDpi = 600;           // horizontal HWResolution
  std::string strMediaType; // MediaType of the header
  bool bColor = true;       // RGB raster (false: grey)
};

// A job option as name/value (from the CUPS option string), or an option's
// chosen value as keyword/choice.
struct QvJobOption {
  std::string strName;
  std::string strValue;
};

// The job's options as the queue's PPD resolves them: for each driver
// option (and MediaType, cupsPrintQuality, Collate) the job's choice, else
// the queue's default.  Values are matched to the choices however CUPS
// spells them (any case; true/false, on/off, yes/no for two-way options);
// a value that matches no choice is reported in *pWarnings and the queue's
// default stays.
std::vector<QvJobOption> ResolveChoices(ppd_file_t* pPpd, const std::vector<QvJobOption>& options,
                                        std::vector<std::string>* pWarnings);

// Overlays the resolved choices, copies and page description on the
// settings already loaded from the printer's resource file.  A choice
// kQvPrinterDefault (or none) keeps the resource file's value.  Returns the
// number of times the filter must feed the document (1, or the copies when
// they are collated, which rasterfilter cannot make).
int ApplyJobSettings(RcInfo* pRc, const std::vector<QvJobOption>& choices, int nCopies, const QvPageDesc& page);

// The raster size the filter expects for the settings (600-dpi numbers of
// the paper, divided by 4 at 150 dpi and by 2 at 300 dpi).
bool ExpectedRasterSize(const QvPaperList& papers, RcInfo* pRc, int* pnWidth, int* pnHeight);
