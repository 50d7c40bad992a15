// IPP job attributes onto our settings, and what each driver reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "printer-app/qv_drivers.h"
#include "printer-app/qv_settings.h"

namespace {

// Settings at their defaults, without a resource file, for ApplyIppJob to work on. rc points into
// the object's own array, so a copy of a Store would still use the array of the first one.
struct Store {
  ParamInfo aParam[kParamCount];
  RcInfo rc{};
  Store() {
    // ResetRcInfo needs the array attached, and the paper is set after it so that the reset cannot
    // undo it.
    rc.pParam = aParam;
    ResetRcInfo(&rc);
    SetItemParam(kParamPaperType, "A4", &rc, 0);
  }
  std::string Item(const char* pszName) {
    const char* psz = GetParamItemByName(pszName, &rc);
    // A missing item becomes an empty string, as a std::string must not be built from a null
    // pointer; the comparison then fails with a readable message.
    return psz != nullptr ? psz : "";
  }
};

// A plain colour job of one copy at normal quality and 600 dpi, which the tests then alter. All
// four margins get the same value: 0 asks for borderless, as the QvA4_B case shows, and 282 for a
// print with margins. Fields not set here are zero, so there are no vendor options.
pappl_pr_options_t Options(const char* pszSize, int nMargin, const char* pszType = "stationery") {
  pappl_pr_options_t options{};
  std::snprintf(options.media.size_name, sizeof options.media.size_name, "%s", pszSize);
  options.media.bottom_margin = options.media.top_margin = nMargin;
  options.media.left_margin = options.media.right_margin = nMargin;
  std::snprintf(options.media.type, sizeof options.media.type, "%s", pszType);
  options.copies = 1;
  options.print_color_mode = PAPPL_COLOR_MODE_COLOR;
  options.print_quality = IPP_QUALITY_NORMAL;
  options.printer_resolution[0] = options.printer_resolution[1] = 600;
  return options;
}

TEST(PrinterAppSettings, PaperInformationGivesEveryPwgSizeAndItsBorderlessTwin) {
  const QvPaperTable& papers = QvPapers();
  // This count follows the paper information: a paper added to or removed from it changes the
  // number here, and may change num_media in the driver test.
  ASSERT_EQ(papers.nCount, 26);
  struct {
    const char* pszPwg;
    bool bBorderless;
    const char* pszItem;
  } const kCases[] = {
      {"iso_a4_210x297mm", false, "A4"},         {"iso_a4_210x297mm", true, "QvA4_B"},
      {"na_letter_8.5x11in", true, "QvLetter_B"}, {"jpn_hagaki_100x148mm", true, "QvHagaki_B"},
      {"oe_photo-l_3.5x5in", true, "QvPhotoL_B"},  {"na_number-10_4.125x9.5in", false, "Env10"},
      // No borderless twin: printed with margins.
      {"na_legal_8.5x14in", true, "Legal"},
  };
  for (const auto& c : kCases) {
    const QvPaper* p = FindQvPaper(papers, c.pszPwg, c.bBorderless);
    // Fatal, because the next line reads through the pointer.
    ASSERT_NE(p, nullptr) << c.pszPwg;
    EXPECT_STREQ(p->pszItem, c.pszItem) << c.pszPwg;
  }
  // A size outside the table gives null; no nearest size is chosen.
  EXPECT_EQ(FindQvPaper(papers, "iso_a3_297x420mm", false), nullptr);
}

TEST(PrinterAppSettings, JobAttributesSetPaperMediaResolutionColourAndCopies) {
  const QvPaperTable& papers = QvPapers();
  {
    Store s;
    // The margin of 0 selects the borderless twin, and high quality leads to 1200x1200dpi although
    // the resolution in the options is 600.
    pappl_pr_options_t o = Options("iso_a4_210x297mm", 0, "photographic-glossy");
    o.print_quality = IPP_QUALITY_HIGH;
    o.print_color_mode = PAPPL_COLOR_MODE_MONOCHROME;
    o.copies = 5000;
    ASSERT_TRUE(ApplyIppJob(&s.rc, papers, &o));
    EXPECT_EQ(s.Item("PaperType"), "QvA4_B");
    EXPECT_EQ(s.Item("Media"), "QuivaneGlossy");
    EXPECT_EQ(s.Item("RResolution"), "1200x1200dpi");
    EXPECT_EQ(s.Item("ColorOrMono"), "Mono");
    // The 5000 copies asked for are cut to the limit instead of failing the job.
    EXPECT_EQ(s.rc.pParam[kParamCopies].nValue, kQvMaxCopies);
    EXPECT_EQ(s.Item("Collate"), "OFF");
  }
  {
    // Draft at 300 dpi; an unknown media type keeps the printer's default.
    Store s;
    // Set beforehand as the printer's default, so the check below sees whether the unknown type
    // left it alone.
    SetItemParam(kParamMedia, "Inkjet", &s.rc, 0);
    pappl_pr_options_t o = Options("na_letter_8.5x11in", 282, "cardstock");
    // The quality is still normal, so the 300 dpi result comes from this resolution alone.
    o.printer_resolution[0] = o.printer_resolution[1] = 300;
    ASSERT_TRUE(ApplyIppJob(&s.rc, papers, &o));
    EXPECT_EQ(s.Item("PaperType"), "Letter");
    EXPECT_EQ(s.Item("Media"), "Inkjet");
    EXPECT_EQ(s.Item("RResolution"), "300x300dpi");
    EXPECT_EQ(s.Item("ColorOrMono"), "Color");
  }
  {
    Store s;
    pappl_pr_options_t o = Options("iso_a3_297x420mm", 282);
    // A size without a paper entry fails the whole call, so a caller has to test the result before
    // it prints with these settings.
    EXPECT_FALSE(ApplyIppJob(&s.rc, papers, &o));
  }
}

TEST(PrinterAppSettings, VendorAttributesSetOurOtherSettings) {
  Store s;
  pappl_pr_options_t o = Options("iso_a4_210x297mm", 282);
  // The members of cups_option_t are plain char pointers, hence the casts. The texts are literals,
  // so the code that receives them may only read them. The values are in lower case, while the
  // items they select are spelled as in the resource file: dither becomes Dither.
  cups_option_t aVendor[] = {
      {const_cast<char*>("quivane-halftone"), const_cast<char*>("dither")},
      {const_cast<char*>("quivane-mirror"), const_cast<char*>("true")},
      {const_cast<char*>("quivane-jpeg-printing"), const_cast<char*>("speedprior")},
      {const_cast<char*>("quivane-paper-thickness"), const_cast<char*>("thick")},
      {const_cast<char*>("quivane-resolution"), const_cast<char*>("1200x6000dpi")},
      // Not an item: ignored, the default stays.
      {const_cast<char*>("quivane-color-matching"), const_cast<char*>("loud")},
  };
  // Options() leaves the vendor count at 0, so the array is seen only once both fields are set.
  o.num_vendor = static_cast<int>(std::size(aVendor));
  o.vendor = aVendor;
  ASSERT_TRUE(ApplyIppJob(&s.rc, QvPapers(), &o));
  EXPECT_EQ(s.Item("HalfTone"), "Dither");
  EXPECT_EQ(s.Item("MirrorPrint"), "True");
  EXPECT_EQ(s.Item("JpegPrinting"), "SpeedPrior");
  EXPECT_EQ(s.Item("PaperThick"), "Thick");
  // The vendor attribute wins over the 600 dpi that Options() put into printer_resolution.
  EXPECT_EQ(s.Item("RResolution"), "1200x6000dpi");
  EXPECT_EQ(s.Item("ColorMatch"), "Natural");
}

TEST(PrinterAppDrivers, DeviceIdsFindTheirDriver) {
  // The IDs vary the long and short key names, the order of the fields, the case, a blank after a
  // semicolon and a model that repeats the maker's name. Maker and model must both be known; a
  // null driver means that none is offered.
  const struct {
    const char* pszId;
    const char* pszDriver;
  } kCases[] = {
      {"MFG:Quivane;MDL:KA105X;CMD:QVRASTER;", "ka105x"},
      {"MANUFACTURER:QUIVANE;MODEL:Quivane KB510XDN;", "kb510xdn"},
      {"CMD:QVRASTER; MFG:Quivane; MDL:kb710xn", "kb710xn"},
      {"MFG:Quivane;MDL:KA999X;", nullptr},
      {"MFG:Other;MDL:KA105X;", nullptr},
      {"MDL:KA105X;", nullptr},
      {"", nullptr},
  };
  for (const auto& c : kCases) {
    // Only the device ID is passed, so the match cannot depend on the other arguments.
    const char* pszDriver = QvAutoAdd(nullptr, nullptr, c.pszId, nullptr);
    if (c.pszDriver == nullptr) {
      EXPECT_EQ(pszDriver, nullptr) << c.pszId;
    } else {
      ASSERT_NE(pszDriver, nullptr) << c.pszId;
      EXPECT_STREQ(pszDriver, c.pszDriver) << c.pszId;
    }
  }
}

// Every model's driver: name and make-and-model from the model table,
// sizes from the paper information, defaults from the resource file.
TEST(PrinterAppDrivers, EveryModelReportsItsCapabilitiesAndDefaults) {
  pappl_pr_driver_t* pDrivers = QvDrivers();
  for (int i = 0; i < kQvModelCount; ++i) {
    SCOPED_TRACE(pDrivers[i].name);
    // The drivers must stand in the order of ModelTable, as both are read with the same index.
    EXPECT_STREQ(pDrivers[i].name, ModelTable[i].pszModel);
    pappl_pr_driver_data_t data{};
    ipp_t* pAttrs = nullptr;
    // Fatal on failure, since the checks below rely on what the callback stored in data and
    // pAttrs.
    ASSERT_TRUE(QvDriverCallback(nullptr, pDrivers[i].name, "file:///dev/null", nullptr, &data, &pAttrs, nullptr));
    EXPECT_EQ(std::string(data.make_and_model), std::string("Quivane ") + ModelTable[i].pszPrinter);
    // Fewer than the 26 entries of the paper table; borderless printing is reported by the flag
    // below.
    EXPECT_EQ(data.num_media, 18);
    EXPECT_TRUE(data.borderless);
    EXPECT_EQ(data.num_type, 6);
    EXPECT_STREQ(data.media_default.size_name, "iso_a4_210x297mm");
    EXPECT_STREQ(data.media_default.type, "stationery");
    EXPECT_EQ(data.color_default, PAPPL_COLOR_MODE_COLOR);
    EXPECT_EQ(data.quality_default, IPP_QUALITY_NORMAL);
    EXPECT_EQ(data.x_default, 600);
    // Tied to the constant, so the vendor attributes a driver reports and kQvVendorCount have to
    // change together.
    EXPECT_EQ(data.num_vendor, kQvVendorCount);
    ipp_attribute_t* pHalftone = ippFindAttribute(pAttrs, "quivane-halftone-supported", IPP_TAG_KEYWORD);
    ASSERT_NE(pHalftone, nullptr);
    EXPECT_EQ(ippGetCount(pHalftone), 2);
    EXPECT_STREQ(ippGetString(ippFindAttribute(pAttrs, "quivane-halftone-default", IPP_TAG_KEYWORD), 0, nullptr),
                 "diffusion");
    EXPECT_STREQ(ippGetString(ippFindAttribute(pAttrs, "quivane-resolution-default", IPP_TAG_KEYWORD), 0, nullptr),
                 "auto");
    EXPECT_EQ(ippGetCount(ippFindAttribute(pAttrs, "quivane-resolution-supported", IPP_TAG_KEYWORD)), 7);
    // The callback hands the attributes over to its caller, so each round of the loop frees its
    // own set.
    ippDelete(pAttrs);
  }
  pappl_pr_driver_data_t data{};
  ipp_t* pAttrs = nullptr;
  // A name outside the model table must be refused rather than given some other model's
  // capabilities.
  EXPECT_FALSE(QvDriverCallback(nullptr, "ka999x", nullptr, nullptr, &data, &pAttrs, nullptr));
}

}  // namespace
