// The drivers and the capabilities each printer reports.
#include "printer-app/qv_drivers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "printer-app/qv_raster.h"
#include "setuptool/func_list.h"

namespace {

constexpr const char* kMake = "Quivane";

// Printable area of bordered paper: the filter keeps 16 points across and
// 14 points down free of ink, in hundredths of millimetres.
constexpr int kMarginLeftRight = 282;  // 8 points
// Points become hundredths of millimetres as points * 2540 / 72: 8 points give 282.2 and 7 points
// give 246.9, rounded to 282 and 247. FillMediaCol and QvDriverCallback report the same two
// values, so the default media and the printer-wide margins agree.
constexpr int kMarginBottomTop = 247;  // 7 points

struct DriverNames {
  char szDescription[64];
  char szDeviceId[128];
};

pappl_pr_driver_t g_aDrivers[kQvModelCount];
DriverNames g_aNames[kQvModelCount];
std::once_flag g_DriversOnce;

// Filled once by QvPapers. QvDriverCallback puts pointers to its szPwg strings into the media
// list, so the table must not be reloaded or changed while a printer uses that list.
QvPaperTable g_Papers;
std::once_flag g_PapersOnce;

// The value of one key of an IEEE 1284 device ID ("KEY:value;").
bool DeviceIdValue(const char* pszId, const char* pszKey, const char* pszAltKey, char* pszOut, size_t nSize) {
  // Walks the fields one by one. In "MFG:Quivane;MDL:KA105X;" the key MDL fails on the first
  // field, p moves behind its semicolon, and the second field matches with the value KA105X. A
  // null or empty ID gives false, and pszOut is written only on a match.
  const char* p = pszId;
  while (p != nullptr && *p != '\0') {
    while (*p == ' ') ++p;
    const char* pColon = std::strchr(p, ':');
    const char* pEnd = std::strchr(p, ';');
    if (pColon == nullptr) return false;
    // The last field may lack its semicolon; it then runs to the end of the string.
    if (pEnd == nullptr) pEnd = p + std::strlen(p);
    // A colon behind the semicolon belongs to a later field, so this field has no value and is
    // skipped.
    if (pColon < pEnd) {
      const size_t nKey = static_cast<size_t>(pColon - p);
      // Comparing the lengths first keeps a key that merely begins like the wanted one from
      // matching; letter case is ignored.
      const bool bMatch = (std::strlen(pszKey) == nKey && strncasecmp(p, pszKey, nKey) == 0) ||
                          (std::strlen(pszAltKey) == nKey && strncasecmp(p, pszAltKey, nKey) == 0);
      if (bMatch) {
        size_t nValue = static_cast<size_t>(pEnd - pColon - 1);
        // A long value is cut to leave room for the terminating null, so nSize must be at least 1.
        if (nValue >= nSize) nValue = nSize - 1;
        std::memcpy(pszOut, pColon + 1, nValue);
        pszOut[nValue] = '\0';
        return true;
      }
    }
    p = *pEnd == ';' ? pEnd + 1 : pEnd;
  }
  return false;
}

void FillMediaCol(const QvPaper& paper, const char* pszType, pappl_media_col_t* pCol) {
  // Zeroing first gives borderless paper its margins of 0; only bordered paper gets others below.
  std::memset(pCol, 0, sizeof *pCol);
  std::snprintf(pCol->size_name, sizeof pCol->size_name, "%s", paper.szPwg);
  pCol->size_width = paper.nWidth;
  pCol->size_length = paper.nLength;
  if (!paper.bBorderless) {
    pCol->left_margin = pCol->right_margin = kMarginLeftRight;
    pCol->bottom_margin = pCol->top_margin = kMarginBottomTop;
  }
  std::snprintf(pCol->source, sizeof pCol->source, "main");
  std::snprintf(pCol->type, sizeof pCol->type, "%s", pszType != nullptr ? pszType : "stationery");
}

// The keyword of the current item of a setting.
void CurrentKeyword(RcInfo* pRc, int nParamId, char* pszOut, size_t nSize) {
  const ParamInfo& param = pRc->pParam[nParamId];
  // An index outside the item list falls back to item 0, so the setting must have at least one
  // item.
  const int nIndex = param.nIndex >= 0 && param.nIndex < param.nItemCount ? param.nIndex : 0;
  ItemKeyword(param.ppszItemName[nIndex], pszOut, nSize);
}

// One vendor attribute: "-supported" with the items the model permits (the
// default among them), "-default" from the resource file.
void AddVendorAttribute(ipp_t* pAttrs, RcInfo* pRc, const QvVendorOption& opt) {
  const ParamInfo& param = pRc->pParam[opt.nParamId];
  const bool bResolution = std::strcmp(opt.pszAttr, kQvResolutionAttr) == 0;
  // One slot more than kMaxItems, for the "auto" entry that the resolution attribute puts before
  // its items.
  char aszKeys[kMaxItems + 1][64];
  const char* apszKeys[kMaxItems + 1];
  int nKeys = 0;
  if (bResolution) {
    std::snprintf(aszKeys[nKeys], sizeof aszKeys[nKeys], "%s", kQvResolutionAuto);
    apszKeys[nKeys] = aszKeys[nKeys];
    ++nKeys;
  }
  for (int i = 0; i < param.nItemCount && i < kMaxItems; ++i) {
    // The default is kept even where the function list does not permit it, so that "-default"
    // names one of the "-supported" values. With flags 1, 0, 1, 0 and nIndex 3, items 0, 2 and 3
    // are listed.
    if (param.anSelectable[i] != 1 && i != param.nIndex) continue;
    ItemKeyword(param.ppszItemName[i], aszKeys[nKeys], sizeof aszKeys[nKeys]);
    apszKeys[nKeys] = aszKeys[nKeys];
    ++nKeys;
  }
  char szDefault[64];
  CurrentKeyword(pRc, opt.nParamId, szDefault, sizeof szDefault);
  if (bResolution) {
    // The modes print-quality reaches by itself are "auto".
    const char* pszItem = param.ppszItemName[param.nIndex >= 0 ? param.nIndex : 0];
    // An item of 600x600dpi is thus reported as "auto", while 1200x6000dpi keeps the keyword
    // CurrentKeyword wrote.
    if (std::strcmp(pszItem, "150x150dpi") != 0 && std::strcmp(pszItem, "1200x2400dpi") != 0 &&
        std::strcmp(pszItem, "1200x6000dpi") != 0) {
      std::snprintf(szDefault, sizeof szDefault, "%s", kQvResolutionAuto);
    }
  }
  char szName[128];
  std::snprintf(szName, sizeof szName, "%s-supported", opt.pszAttr);
  // The keys live in local buffers; with the plain keyword tag CUPS copies them, so they may go
  // when the method returns.
  ippAddStrings(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, szName, nKeys, nullptr, apszKeys);
  std::snprintf(szName, sizeof szName, "%s-default", opt.pszAttr);
  ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, szName, nullptr, szDefault);
}

}  // namespace

// The list is built on the first call, and call_once makes concurrent callers wait for it. Filling
// stops at the table's end row, whose pszPrinter is null, or at kQvModelCount, which bounds both
// arrays.
pappl_pr_driver_t* QvDrivers() {
  std::call_once(g_DriversOnce, [] {
    for (int i = 0; i < kQvModelCount && ModelTable[i].pszPrinter != nullptr; ++i) {
      std::snprintf(g_aNames[i].szDescription, sizeof g_aNames[i].szDescription, "%s %s", kMake,
                    ModelTable[i].pszPrinter);
      std::snprintf(g_aNames[i].szDeviceId, sizeof g_aNames[i].szDeviceId, "MFG:%s;MDL:%s;CMD:QVRASTER;", kMake,
                    ModelTable[i].pszPrinter);
      g_aDrivers[i].name = ModelTable[i].pszModel;
      g_aDrivers[i].description = g_aNames[i].szDescription;
      g_aDrivers[i].device_id = g_aNames[i].szDeviceId;
      g_aDrivers[i].extension = nullptr;
    }
  });
  return g_aDrivers;
}

const ModelRow* QvModelForDriver(const char* pszDriver) {
  if (pszDriver == nullptr) return nullptr;
  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    if (std::strcmp(pRow->pszModel, pszDriver) == 0) return pRow;
  }
  return nullptr;
}

void QvModelFile(const ModelRow& model, const char* pszSuffix, char* pszOut, size_t nSize) {
  // No separator is inserted after QV_DATA_DIR, so it must end in a slash. For a pszModel of
  // ka105x and the suffix "rc" the path ends in ka105x/inf/qvka105xrc.
  std::snprintf(pszOut, nSize, "%s%s/inf/qv%s%s", QV_DATA_DIR, model.pszModel, model.pszModel, pszSuffix);
}

const char* QvPaperInfoPath() { return QV_DATA_DIR "paperinf"; }

const QvPaperTable& QvPapers() {
  // A failed load is not tried again, since call_once counts the attempt as done. QvDriverCallback
  // treats an nCount of 0 as missing paper information.
  std::call_once(g_PapersOnce, [] { LoadQvPapers(QvPaperInfoPath(), &g_Papers); });
  return g_Papers;
}

// The function list matters for reporting capabilities: QvDriverCallback asks for it, while
// QvStartJob does without, as a job starts from the resource file's defaults alone.
bool QvLoadModelSettings(const ModelRow& model, RcInfo* pRc, bool bWithFunctionList) {
  ResetRcInfo(pRc);
  char szPath[512];
  QvModelFile(model, "rc", szPath, sizeof szPath);
  if (LoadRcFile(szPath, pRc) != 0) return false;
  if (bWithFunctionList) {
    QvModelFile(model, "func", szPath, sizeof szPath);
    LoadFuncFile(szPath, pRc);  // without it only the defaults are offered
  }
  return true;
}

const char* QvAutoAdd(const char* /*pszInfo*/, const char* /*pszUri*/, const char* pszDeviceId, void* /*pData*/) {
  if (pszDeviceId == nullptr) return nullptr;
  char szMake[128];
  char szModel[128];
  if (!DeviceIdValue(pszDeviceId, "MFG", "MANUFACTURER", szMake, sizeof szMake) ||
      !DeviceIdValue(pszDeviceId, "MDL", "MODEL", szModel, sizeof szModel) || strcasecmp(szMake, kMake) != 0) {
    return nullptr;
  }
  // "KA105X" or "Quivane KA105X".
  const char* pszModel = szModel;
  const size_t nMake = std::strlen(kMake);
  // The make is dropped only when a space follows it: "Quivane KA105X" loses 8 characters and
  // leaves "KA105X".
  if (strncasecmp(pszModel, kMake, nMake) == 0 && pszModel[nMake] == ' ') pszModel += nMake + 1;
  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    // The device reports the printer name, but PAPPL expects a driver name, so the match is on
    // pszPrinter and the result is pszModel.
    if (strcasecmp(pRow->pszPrinter, pszModel) == 0) return pRow->pszModel;
  }
  return nullptr;
}

bool QvDriverCallback(pappl_system_t* pSystem, const char* pszDriver, const char* /*pszUri*/,
                      const char* /*pszDeviceId*/, pappl_pr_driver_data_t* pData, ipp_t** ppAttrs,
                      void* /*pCbData*/) {
  // The model, the papers and the settings are obtained before pData is written, so a false return
  // leaves it as it came.
  const ModelRow* pModel = QvModelForDriver(pszDriver);
  const QvPaperTable& papers = QvPapers();
  if (pModel == nullptr || papers.nCount == 0) {
    papplLog(pSystem, PAPPL_LOGLEVEL_ERROR, "Driver '%s' or the paper information '%s' is not available.",
             pszDriver != nullptr ? pszDriver : "", QvPaperInfoPath());
    return false;
  }
  ParamInfo aParam[kParamCount];
  RcInfo rc{};
  rc.pParam = aParam;
  if (!QvLoadModelSettings(*pModel, &rc, true)) {
    papplLog(pSystem, PAPPL_LOGLEVEL_ERROR, "The resource file of the %s cannot be read.", pModel->pszPrinter);
    return false;
  }

  QvSetRasterCallbacks(pData);
  std::snprintf(pData->make_and_model, sizeof pData->make_and_model, "%s %s", kMake, pModel->pszPrinter);
  pData->ppm = 1;
  pData->ppm_color = 1;
  pData->kind = PAPPL_KIND_DOCUMENT | PAPPL_KIND_PHOTO | PAPPL_KIND_ENVELOPE | PAPPL_KIND_POSTCARD;
  pData->has_supplies = true;
  pData->orient_default = IPP_ORIENT_PORTRAIT;
  pData->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_AUTO_MONOCHROME | PAPPL_COLOR_MODE_COLOR |
                           PAPPL_COLOR_MODE_MONOCHROME;
  const char* pszColor = GetParamItemByName("ColorOrMono", &rc);
  pData->color_default = pszColor != nullptr && std::strcmp(pszColor, "Mono") == 0 ? PAPPL_COLOR_MODE_MONOCHROME
                                                                                   : PAPPL_COLOR_MODE_COLOR;
  const char* pszDocument = GetParamItemByName("Document", &rc);
  pData->content_default = pszDocument != nullptr && std::strcmp(pszDocument, "Photo") == 0 ? PAPPL_CONTENT_PHOTO
                           : pszDocument != nullptr && std::strcmp(pszDocument, "Graphics") == 0
                               ? PAPPL_CONTENT_GRAPHIC
                               : PAPPL_CONTENT_AUTO;
  const char* pszResolution = GetParamItemByName("RResolution", &rc);
  pData->quality_default = QualityForResolutionItem(pszResolution);
  pData->scaling_default = PAPPL_SCALING_AUTO;
  pData->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
  pData->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
  pData->duplex = PAPPL_DUPLEX_NONE;
  pData->sides_supported = PAPPL_SIDES_ONE_SIDED;
  pData->sides_default = PAPPL_SIDES_ONE_SIDED;

  // Rasters of 300 and 600 dpi; print-quality draft, normal and high take
  // 300x300, 600x600 and 1200x1200 dpi (from a 600-dpi raster).
  pData->num_resolution = 2;
  pData->x_resolution[0] = pData->y_resolution[0] = 300;
  pData->x_resolution[1] = pData->y_resolution[1] = 600;
  // The default resolution follows the default quality: draft takes 300 dpi and the others 600,
  // the only two raster resolutions offered.
  pData->x_default = pData->y_default = pData->quality_default == IPP_QUALITY_DRAFT ? 300 : 600;

  pData->borderless = true;
  pData->left_right = kMarginLeftRight;
  pData->bottom_top = kMarginBottomTop;
  pData->num_media = 0;
  for (int i = 0; i < papers.nCount && pData->num_media < PAPPL_MAX_MEDIA; ++i) {
    const QvPaper& paper = papers.aPaper[i];
    // Borderless entries are left out of the size list; borderless printing is announced once by
    // the flag above.
    if (paper.bBorderless) continue;
    bool bSeen = false;
    for (int j = 0; j < pData->num_media; ++j) bSeen = bSeen || std::strcmp(pData->media[j], paper.szPwg) == 0;
    // Several entries may share a PWG name, and a size is to be listed once. Only the pointer is
    // stored, into the table QvPapers keeps.
    if (!bSeen) pData->media[pData->num_media++] = paper.szPwg;
  }
  const char* pszPaper = GetParamItemByName("PaperType", &rc);
  // The first paper stands in when PaperType is absent or matches no entry; with several matches
  // the last one wins, as the search runs on. A borderless entry can be the default too.
  const QvPaper* pDefault = &papers.aPaper[0];
  for (int i = 0; i < papers.nCount; ++i) {
    if (pszPaper != nullptr && std::strcmp(papers.aPaper[i].pszItem, pszPaper) == 0) pDefault = &papers.aPaper[i];
  }
  const char* pszType = MediaTypeToIpp(GetParamItemByName("Media", &rc));
  FillMediaCol(*pDefault, pszType, &pData->media_default);
  pData->num_source = 1;
  pData->source[0] = "main";
  pData->media_ready[0] = pData->media_default;
  pData->num_type = 0;
  for (const QvMediaType& type : kQvMediaTypes) pData->type[pData->num_type++] = type.pszIpp;

  pData->num_vendor = 0;
  // Passed to the caller through ppAttrs at the end; this method does not free it.
  ipp_t* pAttrs = ippNew();
  for (const QvVendorOption& opt : kQvVendorOptions) {
    // Each name goes into the vendor list and its values into pAttrs in the same pass, so the two
    // stay in step.
    pData->vendor[pData->num_vendor++] = opt.pszAttr;
    AddVendorAttribute(pAttrs, &rc, opt);
  }
  // What IPP Everywhere clients ask of every printer: our colour matching
  // picks the rendering ("auto"), there is no back side (one-sided only),
  // and no preferred attributes are offered.
  ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr, "auto");
  ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr, "auto");
  ippAddString(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr, "normal");
  ippAddBoolean(pAttrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  *ppAttrs = pAttrs;
  return true;
}

void QvPrinterCreated(pappl_printer_t* pPrinter, void* /*pData*/) {
  // No status channel from the printer: the levels are unknown (-1).
  pappl_supply_t aSupply[4] = {};
  const struct {
    pappl_supply_color_t color;
    const char* pszName;
  } kInks[4] = {{PAPPL_SUPPLY_COLOR_BLACK, "Black Ink"},
                {PAPPL_SUPPLY_COLOR_CYAN, "Cyan Ink"},
                {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Ink"},
                {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Ink"}};
  for (int i = 0; i < 4; ++i) {
    aSupply[i].color = kInks[i].color;
    std::snprintf(aSupply[i].description, sizeof aSupply[i].description, "%s", kInks[i].pszName);
    aSupply[i].is_consumed = true;
    aSupply[i].level = -1;
    aSupply[i].type = PAPPL_SUPPLY_TYPE_INK;
  }
  papplPrinterSetSupplies(pPrinter, 4, aSupply);
}
