// ppdgen: writes one PPD file per supported model from the settings store's
// parameter table (paper, media, resolution and option items) and the
// paper-information file (paper sizes), so the print dialog offers exactly
// what the filter understands.
//
//   ppdgen PAPERINF OUTDIR
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cups/cups_options.h"
#include "src_header/qvfiletool.h"

namespace {

// Printable-area margins of bordered paper in points: the filter's page
// geometry keeps 16 points across (8 a side) and 14 points down (7 at the
// top and the bottom) free of ink.
constexpr double kMarginSide = 8.0;
constexpr double kMarginTopBottom = 7.0;

// Writes one pick-one option whose choices are the setting's item names. ApplyJobSettings hands
// the chosen name to SetItemParam unchanged, so names must go out exactly as the table spells
// them; only the label after the slash is free text for the dialog.
void WriteOption(FILE* pOut, const QvPpdOption& opt, RcInfo* pRc) {
  const ParamInfo& param = pRc->pParam[opt.nParamId];
  std::fprintf(pOut, "*OpenUI *%s/%s: PickOne\n", opt.pszKeyword, opt.pszText);
  std::fprintf(pOut, "*OrderDependency: %d AnySetup *%s\n", opt.nOrder, opt.pszKeyword);
  // The default is whatever item the setting holds at this moment, so the settings must be
  // prepared before this is called.
  std::fprintf(pOut, "*Default%s: %s\n", opt.pszKeyword, param.ppszItemName[param.nIndex]);
  for (int i = 0; i < param.nItemCount; ++i) {
    // The empty code string means a choice sets nothing in the raster header. It reaches the
    // driver only as a job option.
    std::fprintf(pOut, "*%s %s/%s: \"\"\n", opt.pszKeyword, param.ppszItemName[i], param.ppszItemLabel[i]);
  }
  std::fprintf(pOut, "*CloseUI: *%s\n\n", opt.pszKeyword);
}

// Writes one model's complete PPD. Defaults and choices are read from the shared g_RcInfo, which
// is reset and changed here, so calls must not overlap and earlier contents of that structure do
// not survive. Returns false when the file cannot be opened, written or closed.
bool WritePpd(const char* pszPath, const ModelRow& model, const QvPaperList& papers) {
  FILE* pOut = std::fopen(pszPath, "w");
  if (pOut == nullptr) return false;
  RcInfo* pRc = &g_RcInfo;
  // This comes before any output because the Default lines below print the current item of each
  // setting. The two calls after it then choose the paper and colour defaults on top of the reset
  // state.
  ResetRcInfo(pRc);
  // The dialog's defaults are those of the bundled resource files.
  SetItemParam(kParamPaperType, "A4", pRc, 0);
  SetItemParam(kParamColorOrMono, "Color", pRc, 0);

  // The arguments follow the order of the conversions: seven times the printer name, then the
  // model name for QvModel alone. Adding a line with a conversion means adding its argument at the
  // same place. A doubled percent sign prints as one, which starts a PPD comment.
  std::fprintf(pOut,
               "*PPD-Adobe: \"4.3\"\n"
               "*%% PPD file for the Quivane %s, made by ppdgen from the driver's parameter table.\n"
               "*FormatVersion: \"4.3\"\n"
               "*FileVersion: \"1.0\"\n"
               "*LanguageVersion: English\n"
               "*LanguageEncoding: ISOLatin1\n"
               "*PCFileName: \"QV%s.PPD\"\n"
               "*Manufacturer: \"Quivane\"\n"
               "*Product: \"(%s)\"\n"
               "*ModelName: \"Quivane %s\"\n"
               "*ShortNickName: \"Quivane %s\"\n"
               "*NickName: \"Quivane %s, driver 1.0\"\n"
               "*1284DeviceID: \"MFG:Quivane;MDL:%s;CMD:QVRASTER;\"\n"
               "*PSVersion: \"(3010.000) 0\"\n"
               "*LanguageLevel: \"3\"\n"
               "*ColorDevice: True\n"
               "*DefaultColorSpace: RGB\n"
               "*FileSystem: False\n"
               "*Throughput: \"1\"\n"
               "*LandscapeOrientation: Plus90\n"
               "*TTRasterizer: Type42\n"
               "*cupsVersion: 2.4\n"
               "*cupsManualCopies: True\n"
               "*cupsFilter: \"application/vnd.cups-raster 100 rastertoquivane\"\n"
               "*QvModel: \"%s\"\n\n",
               model.pszPrinter, model.pszPrinter, model.pszPrinter, model.pszPrinter, model.pszPrinter,
               model.pszPrinter, model.pszPrinter, model.pszModel);

  // Paper sizes: PageSize, PageRegion, ImageableArea and PaperDimension.
  const ParamInfo& paper = pRc->pParam[kParamPaperType];
  // Taken once and used for all four paper defaults, so that page size, page region, imageable
  // area and dimension name the same paper.
  const char* pszDefault = paper.ppszItemName[paper.nIndex];
  static const char* const kSizeKeys[] = {"PageSize", "PageRegion"};
  // PPD readers expect PageSize and PageRegion to offer the same choices, so one loop writes both.
  for (const char* pszKey : kSizeKeys) {
    const bool bPageSize = std::strcmp(pszKey, "PageSize") == 0;
    std::fprintf(pOut, "*OpenUI *%s/%s: PickOne\n", pszKey, bPageSize ? "Media Size" : "Media Size");
    std::fprintf(pOut, "*OrderDependency: 10 AnySetup *%s\n", pszKey);
    std::fprintf(pOut, "*Default%s: %s\n", pszKey, pszDefault);
    for (int i = 0; i < paper.nItemCount; ++i) {
      const QvPaperSize* p = FindPaper(papers, paper.ppszItemName[i]);
      // A paper in the parameter table without a size in the paper file is left out. The two later
      // paper loops skip on the same test, which keeps every offered size paired with its
      // imageable area and dimension.
      if (p == nullptr) continue;
      std::fprintf(pOut, "*%s %s/%s: \"<</PageSize[%.2f %.2f]/ImagingBBox null>>setpagedevice\"\n", pszKey,
                   paper.ppszItemName[i], paper.ppszItemLabel[i], p->dWidthPt, p->dHeightPt);
    }
    std::fprintf(pOut, "*CloseUI: *%s\n\n", pszKey);
  }
  std::fprintf(pOut, "*DefaultImageableArea: %s\n", pszDefault);
  for (int i = 0; i < paper.nItemCount; ++i) {
    const QvPaperSize* p = FindPaper(papers, paper.ppszItemName[i]);
    if (p == nullptr) continue;
    // The marker is searched for anywhere in the item name, not just at its end. A new bordered
    // paper whose name contains it would therefore get zero margins.
    const bool bBorderless = std::strstr(paper.ppszItemName[i], "_B") != nullptr;
    const double dSide = bBorderless ? 0.0 : kMarginSide, dTb = bBorderless ? 0.0 : kMarginTopBottom;
    // The four numbers are left, bottom, right and top, measured from the lower left corner.
    // Bordered A4 of 595.2 x 841.92 points gives 8.00 7.00 587.20 834.92; a borderless one of that
    // size gives 0.00 0.00 595.20 841.92.
    std::fprintf(pOut, "*ImageableArea %s/%s: \"%.2f %.2f %.2f %.2f\"\n", paper.ppszItemName[i],
                 paper.ppszItemLabel[i], dSide, dTb, p->dWidthPt - dSide, p->dHeightPt - dTb);
  }
  std::fprintf(pOut, "\n*DefaultPaperDimension: %s\n", pszDefault);
  // Dimensions are the full sheet, without margins, for bordered and borderless papers alike.
  for (int i = 0; i < paper.nItemCount; ++i) {
    const QvPaperSize* p = FindPaper(papers, paper.ppszItemName[i]);
    if (p == nullptr) continue;
    std::fprintf(pOut, "*PaperDimension %s/%s: \"%.2f %.2f\"\n", paper.ppszItemName[i], paper.ppszItemLabel[i],
                 p->dWidthPt, p->dHeightPt);
  }
  std::fprintf(pOut, "\n");

  // Colour model: 8-bit RGB or 8-bit grey raster.
  std::fprintf(pOut,
               "*OpenUI *ColorModel/Color Mode: PickOne\n"
               "*OrderDependency: 10 AnySetup *ColorModel\n"
               "*DefaultColorModel: RGB\n"
               "*ColorModel RGB/Color: \"<</cupsColorSpace 1/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"\n"
               "*ColorModel Gray/Grayscale: \"<</cupsColorSpace 0/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice\"\n"
               "*CloseUI: *ColorModel\n\n");

  // Raster resolution; the 1200-dpi qualities print from a 600-dpi raster.
  std::fprintf(pOut,
               "*OpenUI *Resolution/Resolution: PickOne\n"
               "*OrderDependency: 10 AnySetup *Resolution\n"
               "*DefaultResolution: 600dpi\n"
               "*Resolution 150dpi/150 dpi (Fast): \"<</HWResolution[150 150]>>setpagedevice\"\n"
               "*Resolution 300dpi/300 dpi (Fast Normal): \"<</HWResolution[300 300]>>setpagedevice\"\n"
               "*Resolution 600dpi/600 dpi: \"<</HWResolution[600 600]>>setpagedevice\"\n"
               "*CloseUI: *Resolution\n\n"
               "*OpenUI *QvPrintQuality/Print Quality at 600 dpi: PickOne\n"
               "*OrderDependency: 20 AnySetup *QvPrintQuality\n"
               "*DefaultQvPrintQuality: Normal\n"
               "*QvPrintQuality Normal/Normal (600x600 dpi): \"\"\n"
               "*QvPrintQuality Fine/Fine (1200x1200 dpi): \"\"\n"
               "*QvPrintQuality Photo/Photo (1200x2400 dpi): \"\"\n"
               "*QvPrintQuality Highest/Highest (1200x6000 dpi): \"\"\n"
               "*CloseUI: *QvPrintQuality\n\n"
               "*UIConstraints: *Resolution 150dpi *QvPrintQuality Fine\n"
               "*UIConstraints: *Resolution 150dpi *QvPrintQuality Photo\n"
               "*UIConstraints: *Resolution 150dpi *QvPrintQuality Highest\n"
               "*UIConstraints: *Resolution 300dpi *QvPrintQuality Fine\n"
               "*UIConstraints: *Resolution 300dpi *QvPrintQuality Photo\n"
               "*UIConstraints: *Resolution 300dpi *QvPrintQuality Highest\n"
               "*UIConstraints: *QvPrintQuality Fine *Resolution 150dpi\n"
               "*UIConstraints: *QvPrintQuality Photo *Resolution 150dpi\n"
               "*UIConstraints: *QvPrintQuality Highest *Resolution 150dpi\n"
               "*UIConstraints: *QvPrintQuality Fine *Resolution 300dpi\n"
               "*UIConstraints: *QvPrintQuality Photo *Resolution 300dpi\n"
               "*UIConstraints: *QvPrintQuality Highest *Resolution 300dpi\n\n");

  // Media type, carried in the raster header as well.
  const ParamInfo& media = pRc->pParam[kParamMedia];
  std::fprintf(pOut, "*OpenUI *MediaType/Media Type: PickOne\n*OrderDependency: 10 AnySetup *MediaType\n");
  std::fprintf(pOut, "*DefaultMediaType: %s\n", media.ppszItemName[media.nIndex]);
  for (int i = 0; i < media.nItemCount; ++i) {
    // Each choice puts both the item name and its inner number into the page header. The name is
    // the part ApplyJobSettings needs, since it looks media up by item name.
    std::fprintf(pOut, "*MediaType %s/%s: \"<</MediaType(%s)/cupsMediaType %d>>setpagedevice\"\n",
                 media.ppszItemName[i], media.ppszItemLabel[i], media.ppszItemName[i], media.pnInnerValue[i]);
  }
  std::fprintf(pOut, "*CloseUI: *MediaType\n\n");

  // Walks the same table that ApplyJobSettings walks, so an option added there is both offered in
  // the dialog and applied to the job.
  for (const QvPpdOption& opt : kQvPpdOptions) WriteOption(pOut, opt, pRc);

  // Collate carries no code either: ApplyJobSettings reads it as a job option and turns it into
  // repeated feeds of the document. The rest is fixed text, the same for every model.
  std::fprintf(pOut,
               "*OpenUI *Collate/Collate Copies: Boolean\n"
               "*OrderDependency: 10 AnySetup *Collate\n"
               "*DefaultCollate: False\n"
               "*Collate True/On: \"\"\n"
               "*Collate False/Off: \"\"\n"
               "*CloseUI: *Collate\n\n"
               "*DefaultFont: Courier\n"
               "*Font Courier: Standard \"(002.004S)\" Standard ROM\n"
               "*Font Helvetica: Standard \"(001.006S)\" Standard ROM\n"
               "*Font Times-Roman: Standard \"(001.007S)\" Standard ROM\n"
               "*%% End of PPD file\n");
  // The error flag has to be read before the stream is closed, as the stream is gone afterwards.
  const bool bOk = std::ferror(pOut) == 0;
  // fclose stands first so that the file is closed even after a write error. It also flushes the
  // last buffered text, so a full disk may show up only here.
  return std::fclose(pOut) == 0 && bOk;
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 a failure with a file, and 0 that every PPD was written.
  if (argc != 3) {
    std::fprintf(stderr, "usage: ppdgen PAPERINF OUTDIR\n");
    return 2;
  }
  QvPaperList papers;
  // This also fails for a file that opens but holds no usable paper line, since a PPD without
  // sizes would be of no use.
  if (!LoadPaperList(argv[1], &papers)) {
    std::fprintf(stderr, "ppdgen: cannot read %s\n", argv[1]);
    return 1;
  }
  // The table ends with a row whose printer name is null, so new models must go before that row.
  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    // The directory must already exist, because opening a file for writing does not create it. A
    // file of the same name is overwritten.
    const std::string path = std::string(argv[2]) + "/quivane-" + pRow->pszModel + ".ppd";
    // The first failure ends the run; PPDs finished before it stay in the directory.
    if (!WritePpd(path.c_str(), *pRow, papers)) {
      std::fprintf(stderr, "ppdgen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
