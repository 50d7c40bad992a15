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
#include <string_view>

#include "cups/cups_options.h"
#include "src_header/qvfiletool.h"

namespace {

// Printable-area margins of bordered paper in points: the filter's page
// geometry keeps 16 points across (8 a side) and 14 points down (7 at the
// top and the bottom) free of ink.
constexpr double kMarginSide = 8.0;
constexpr double kMarginTopBottom = 7.0;

// Translations of the dialog's texts, keyed by the English text.  The
// languages listed in *cupsLanguages; UTF-8, as CUPS reads localised text.
struct Translation {
  // This is the lookup key, compared byte for byte with the text a writer passes in. Rewording an
  // option, group or choice text means changing its key here too, or the dialog shows that text in
  // English in all four languages.
  const char* pszEnglish;
  // The position is the language: index 0 is German, 3 is Japanese. It has to follow kLanguages,
  // since the writers use one nLang for both arrays.
  const char* apszText[4];  // de, fr, es, ja
};
// Adding or reordering a language touches several places together: this array, apszText in each
// row, the loops that count to 4 and the *cupsLanguages line in WritePpd.
constexpr const char* kLanguages[4] = {"de", "fr", "es", "ja"};
// One row serves every place that shows the same English text. Row order matters just for a
// repeated key such as "Print Quality", where the first row is the one used.
constexpr Translation kTranslations[] = {
    {"General", {"Allgemein", "Général", "General", "一般"}},
    {"Print Quality", {"Druckqualität", "Qualité d'impression", "Calidad de impresión", "印刷品質"}},
    {"Color", {"Farbe", "Couleur", "Color", "カラー"}},
    {"Advanced", {"Erweitert", "Avancé", "Avanzado", "詳細設定"}},
    {"Media Size", {"Papierformat", "Format du papier", "Tamaño del papel", "用紙サイズ"}},
    {"Media Type", {"Papiersorte", "Type de papier", "Tipo de papel", "用紙の種類"}},
    {"Color Mode", {"Farbmodus", "Mode couleur", "Modo de color", "カラーモード"}},
    {"Resolution", {"Auflösung", "Résolution", "Resolución", "解像度"}},
    {"Collate Copies", {"Kopien sortieren", "Assembler les copies", "Intercalar copias", "部単位で印刷"}},
    {"Printer's Setting", {"Einstellung des Druckers", "Réglage de l'imprimante", "Ajuste de la impresora",
                           "プリンターの設定"}},
    {"On", {"Ein", "Activé", "Activado", "オン"}},
    {"Off", {"Aus", "Désactivé", "Desactivado", "オフ"}},
    {"Grayscale", {"Graustufen", "Niveaux de gris", "Escala de grises", "グレースケール"}},
    {"Halftoning - Diffusion for smooth tones, Dither for speed",
     {"Rasterung - Diffusion für weiche Töne, Dither für Tempo", "Tramage - diffusion pour des tons doux, dither pour la vitesse",
      "Semitonos - difusión para tonos suaves, tramado para rapidez", "ハーフトーン - 滑らかな階調は拡散、速度はディザ"}},
    {"JPEG Printing (photo media) - quality or speed",
     {"JPEG-Druck (Fotopapier) - Qualität oder Tempo", "Impression JPEG (papier photo) - qualité ou vitesse",
      "Impresión JPEG (papel fotográfico) - calidad o rapidez", "JPEG印刷（写真用紙） - 品質または速度"}},
    {"Bidirectional Printing - print in both head directions (faster)",
     {"Bidirektionaler Druck - in beide Kopfrichtungen (schneller)",
      "Impression bidirectionnelle - dans les deux sens de la tête (plus rapide)",
      "Impresión bidireccional - en ambos sentidos del cabezal (más rápida)", "双方向印刷 - ヘッドの往復で印刷（高速）"}},
    {"Color Matching - how screen colors become ink colors",
     {"Farbabgleich - wie Bildschirmfarben zu Tintenfarben werden",
      "Correspondance des couleurs - des couleurs d'écran aux encres",
      "Ajuste de color - de los colores de pantalla a la tinta", "カラーマッチング - 画面の色からインクの色へ"}},
    {"Color Enhancement - turns on Brightness, Contrast and the color keys",
     {"Farbverbesserung - schaltet Helligkeit, Kontrast und Farbregler ein",
      "Amélioration des couleurs - active luminosité, contraste et teintes",
      "Mejora del color - activa brillo, contraste y ajustes de color", "色補正 - 明るさ・コントラスト・色調整を有効にする"}},
    {"Brightness (with Color Enhancement on)",
     {"Helligkeit (mit Farbverbesserung)", "Luminosité (avec l'amélioration des couleurs)",
      "Brillo (con la mejora del color)", "明るさ（色補正オン時）"}},
    {"Contrast (with Color Enhancement on)",
     {"Kontrast (mit Farbverbesserung)", "Contraste (avec l'amélioration des couleurs)",
      "Contraste (con la mejora del color)", "コントラスト（色補正オン時）"}},
    {"Red (with Color Enhancement on)",
     {"Rot (mit Farbverbesserung)", "Rouge (avec l'amélioration des couleurs)", "Rojo (con la mejora del color)",
      "赤（色補正オン時）"}},
    {"Green (with Color Enhancement on)",
     {"Grün (mit Farbverbesserung)", "Vert (avec l'amélioration des couleurs)", "Verde (con la mejora del color)",
      "緑（色補正オン時）"}},
    {"Blue (with Color Enhancement on)",
     {"Blau (mit Farbverbesserung)", "Bleu (avec l'amélioration des couleurs)", "Azul (con la mejora del color)",
      "青（色補正オン時）"}},
    {"Mirror Printing - the page flipped left to right",
     {"Spiegeldruck - die Seite links-rechts gespiegelt", "Impression miroir - page inversée gauche-droite",
      "Impresión en espejo - página invertida de izquierda a derecha", "ミラー印刷 - ページを左右反転"}},
    {"Reverse Printing - the page turned upside down",
     {"Umgekehrter Druck - die Seite auf dem Kopf", "Impression inversée - page à l'envers",
      "Impresión invertida - página al revés", "反転印刷 - ページを上下逆さに"}},
    {"Slow Drying - more drying time (plain paper and grayscale prints)",
     {"Langsames Trocknen - mehr Trockenzeit (Normalpapier und Graustufen)",
      "Séchage lent - plus de temps de séchage (papier ordinaire et niveaux de gris)",
      "Secado lento - más tiempo de secado (papel normal y escala de grises)",
      "低速乾燥 - 乾燥時間を長く（普通紙とグレースケール）"}},
    {"Paper Thickness - Thick for cards and envelopes",
     {"Papierstärke - Dick für Karten und Umschläge", "Épaisseur du papier - épais pour cartes et enveloppes",
      "Grosor del papel - grueso para tarjetas y sobres", "用紙の厚さ - はがき・封筒は厚紙"}},
    {"Print Quality", {"Druckqualität", "Qualité d'impression", "Calidad de impresión", "印刷品質"}},
    {"Draft (300 x 300 dpi)", {"Entwurf (300 x 300 dpi)", "Brouillon (300 x 300 ppp)", "Borrador (300 x 300 ppp)",
                               "ドラフト (300 x 300 dpi)"}},
    {"Normal (at the chosen Resolution, 600 dpi by default)",
     {"Normal (mit der gewählten Auflösung, sonst 600 dpi)", "Normale (à la résolution choisie, 600 ppp par défaut)",
      "Normal (a la resolución elegida, 600 ppp por omisión)", "標準（選んだ解像度、既定は600 dpi）"}},
    {"High (1200 dpi, see High Quality Mode)", {"Hoch (1200 dpi, siehe Hochqualitätsmodus)",
                                                "Élevée (1200 ppp, voir Mode haute qualité)",
                                                "Alta (1200 ppp, ver Modo de alta calidad)", "高品質 (1200 dpi、高品質モード参照)"}},
    {"High Quality Mode (with Print Quality High)",
     {"Hochqualitätsmodus (bei Druckqualität Hoch)", "Mode haute qualité (avec la qualité Élevée)",
      "Modo de alta calidad (con calidad Alta)", "高品質モード（印刷品質が高品質のとき）"}},
    {"Fine (1200 x 1200 dpi)", {"Fein (1200 x 1200 dpi)", "Fin (1200 x 1200 ppp)", "Fina (1200 x 1200 ppp)",
                                "きれい (1200 x 1200 dpi)"}},
    {"Photo (1200 x 2400 dpi)", {"Foto (1200 x 2400 dpi)", "Photo (1200 x 2400 ppp)", "Foto (1200 x 2400 ppp)",
                                 "写真 (1200 x 2400 dpi)"}},
    {"Highest (1200 x 6000 dpi)", {"Höchste (1200 x 6000 dpi)", "Maximale (1200 x 6000 ppp)",
                                   "Máxima (1200 x 6000 ppp)", "最高 (1200 x 6000 dpi)"}},
    {"Natural", {"Natürlich", "Naturel", "Natural", "ナチュラル"}},
    {"Vivid", {"Lebendig", "Vif", "Vívido", "ビビッド"}},
    {"None", {"Keiner", "Aucun", "Ninguno", "なし"}},
    {"Diffusion", {"Fehlerdiffusion", "Diffusion", "Difusión", "誤差拡散"}},
    {"Dither", {"Dither", "Dither", "Tramado", "ディザ"}},
    {"Recommended Setting", {"Empfohlene Einstellung", "Réglage recommandé", "Ajuste recomendado", "推奨設定"}},
    {"Improved Print Quality", {"Bessere Druckqualität", "Meilleure qualité", "Mejor calidad", "品質優先"}},
    {"Improved Print Speed", {"Schnellerer Druck", "Impression plus rapide", "Impresión más rápida", "速度優先"}},
    {"Regular", {"Normal", "Normal", "Normal", "普通"}},
    {"Thick", {"Dick", "Épais", "Grueso", "厚紙"}},
    {"Plain Paper", {"Normalpapier", "Papier ordinaire", "Papel normal", "普通紙"}},
    {"Inkjet Paper", {"Inkjet-Papier", "Papier jet d'encre", "Papel para inyección de tinta", "インクジェット紙"}},
    {"Other Photo Paper", {"Anderes Fotopapier", "Autre papier photo", "Otro papel fotográfico", "その他の写真用紙"}},
    {"Transparencies", {"Folien", "Transparents", "Transparencias", "OHPフィルム"}},
};

// Searches the table from the top and returns the first match, or nullptr when the text has no
// row. Both callers then print the English text, so a missing row is not an error. nLang is not
// checked and must be 0 to 3.
const char* Translate(const char* pszEnglish, int nLang) {
  for (const Translation& t : kTranslations) {
    if (std::strcmp(t.pszEnglish, pszEnglish) == 0) return t.apszText[nLang];
  }
  return nullptr;
}

// "*de.Translation Keyword/Text" for an option or group, "*de.Keyword
// Choice/Text" for a choice; names and numbers (A4, 600 dpi, +10) stay as
// they are in every language.
void WriteOptionTranslations(FILE* pOut, const char* pszKeyword, const char* pszText) {
  // Each language gets its line even when nothing was translated. "Resolution", for example, gives
  // "*de.Translation Resolution/Auflösung" and, at nLang 1, "*fr.Translation
  // Resolution/Résolution".
  for (int nLang = 0; nLang < 4; ++nLang) {
    const char* psz = Translate(pszText, nLang);
    std::fprintf(pOut, "*%s.Translation %s/%s: \"\"\n", kLanguages[nLang], pszKeyword, psz != nullptr ? psz : pszText);
  }
}

// Same fallback as for options, but the option's keyword takes the place of the word Translation.
// ColorModel's choice Gray with the text "Grayscale" becomes "*de.ColorModel Gray/Graustufen".
void WriteChoiceTranslations(FILE* pOut, const char* pszKeyword, const char* pszChoice, const char* pszText) {
  for (int nLang = 0; nLang < 4; ++nLang) {
    const char* psz = Translate(pszText, nLang);
    std::fprintf(pOut, "*%s.%s %s/%s: \"\"\n", kLanguages[nLang], pszKeyword, pszChoice, psz != nullptr ? psz : pszText);
  }
}

// CUPS keeps at most 80 bytes of an option's or a choice's text.
static_assert([] {
  // Runs at compile time, so a translation that is too long stops the build instead of being cut
  // in the dialog. The size is in bytes, not characters: a Japanese kana or kanji takes three
  // bytes in UTF-8, so about 26 of them fill the 80. Texts that have no row in the table are not
  // measured.
  for (const Translation& t : kTranslations) {
    if (std::string_view(t.pszEnglish).size() > 80) return false;
    for (const char* psz : t.apszText) {
      if (std::string_view(psz).size() > 80) return false;
    }
  }
  return true;
}());

// Starts an option block that the caller must fill with Choice calls and end with CloseUi for the
// same keyword. pszDefault has to be the keyword of one of those choices, not its text. nOrder
// decides when the chosen code is sent to the renderer: lower numbers go first, so a higher one
// can override what they set.
void OpenUi(FILE* pOut, const char* pszKeyword, const char* pszText, int nOrder, const char* pszDefault) {
  std::fprintf(pOut, "*OpenUI *%s/%s: PickOne\n", pszKeyword, pszText);
  std::fprintf(pOut, "*OrderDependency: %d AnySetup *%s\n", nOrder, pszKeyword);
  std::fprintf(pOut, "*Default%s: %s\n", pszKeyword, pszDefault);
  WriteOptionTranslations(pOut, pszKeyword, pszText);
}

// pszCode is the PostScript sent when the choice is picked. An empty one tells the renderer
// nothing, so the choice takes effect only through the job options and PPD defaults that the
// filter resolves. A colon in pszText or a double quote in pszCode would end that field early in
// the PPD syntax.
void Choice(FILE* pOut, const char* pszKeyword, const char* pszChoice, const char* pszText, const char* pszCode) {
  std::fprintf(pOut, "*%s %s/%s: \"%s\"\n", pszKeyword, pszChoice, pszText, pszCode);
  WriteChoiceTranslations(pOut, pszKeyword, pszChoice, pszText);
}

void CloseUi(FILE* pOut, const char* pszKeyword) { std::fprintf(pOut, "*CloseUI: *%s\n\n", pszKeyword); }

// A driver option: "the printer's setting" first and by default, then the
// setting's items or numbers.
void WriteOption(FILE* pOut, const QvPpdOption& opt, RcInfo* pRc) {
  // The item list comes from the settings table at nParamId, so new items of a setting appear in
  // the dialog without a change here. An item count of 0 marks a numerical setting.
  const ParamInfo& param = pRc->pParam[opt.nParamId];
  OpenUi(pOut, opt.pszKeyword, opt.pszText, 20, kQvPrinterDefault);
  Choice(pOut, opt.pszKeyword, kQvPrinterDefault, "Printer's Setting", "");
  if (param.nItemCount == 0) {
    // Both ends are included: -50, -40 and so on up to 50 make eleven choices. The step has to
    // divide the range evenly for the maximum to be offered.
    for (int n = kQvNumberMin; n <= kQvNumberMax; n += kQvNumberStep) {
      char szChoice[16];
      std::snprintf(szChoice, sizeof szChoice, "%d", n);
      char szText[16];
      // Only the shown text carries a plus sign. For n = 10 the choice keyword is "10" and the
      // text "+10"; for -10 both are "-10", and 0 stays "0".
      std::snprintf(szText, sizeof szText, "%s%d", n > 0 ? "+" : "", n);
      Choice(pOut, opt.pszKeyword, szChoice, szText, "");
    }
  } else {
    for (int i = 0; i < param.nItemCount; ++i) {
      // The keyword is the item's own name from the settings table, which is what the job option
      // brings back to the filter. Changing only the label alters the dialog; changing the name
      // alters what queues and jobs have to say.
      Choice(pOut, opt.pszKeyword, param.ppszItemName[i], ReadableLabel(param.ppszItemLabel[i]), "");
    }
  }
  CloseUi(pOut, opt.pszKeyword);
}

// nGroup is used as an index into kQvPpdGroups without a check. Groups are written one after
// another, so CloseGroup with the same number must come before the next OpenGroup.
void OpenGroup(FILE* pOut, int nGroup) {
  std::fprintf(pOut, "*OpenGroup: %s/%s\n", kQvPpdGroups[nGroup].pszKeyword, kQvPpdGroups[nGroup].pszText);
  WriteOptionTranslations(pOut, kQvPpdGroups[nGroup].pszKeyword, kQvPpdGroups[nGroup].pszText);
}

void CloseGroup(FILE* pOut, int nGroup) {
  std::fprintf(pOut, "*CloseGroup: %s\n\n", kQvPpdGroups[nGroup].pszKeyword);
}

// Goes through the whole option table and picks one group's entries. Within a group the dialog
// order is the table order, while entries of different groups may be mixed in the table.
void WriteDriverOptions(FILE* pOut, int nGroup, RcInfo* pRc) {
  for (const QvPpdOption& opt : kQvPpdOptions) {
    if (opt.nGroup == nGroup) WriteOption(pOut, opt, pRc);
  }
}

// The size a PPD paper declares: its own, or for a borderless paper the
// nominal size of its margined paper (the filter spreads the page over the
// larger borderless raster).
const QvPaperSize* PpdPaper(const QvPaperList& papers, int nItem, bool* pbBorderless) {
  // Reads the shared g_RcInfo, not a parameter, so WritePpd has to reset it before the sizes are
  // written. nItem must be below the item count of PaperType.
  const char* pszItem = g_RcInfo.pParam[kParamPaperType].ppszItemName[nItem];
  // A borderless paper is recognised by its name alone: PpdSizeName gives back the item's own name
  // for a paper with margins and a different one for a borderless paper.
  const std::string name = PpdSizeName(nItem);
  *pbBorderless = name != pszItem;
  // Cutting at the last dot turns "A4.Fullbleed" into "A4", so the borderless entry gets the size
  // of the margined paper. The result is null when the paper file has no such size, and callers
  // must test for that.
  return FindPaper(papers, *pbBorderless ? name.substr(0, name.rfind('.')).c_str() : pszItem);
}

// Writes the same papers four times: as PageSize, PageRegion, ImageableArea and PaperDimension. A
// size must appear in all four under the same name, so each loop uses the same PpdPaper lookup and
// the same skip.
void WriteSizes(FILE* pOut, const QvPaperList& papers) {
  const ParamInfo& paper = g_RcInfo.pParam[kParamPaperType];
  // Serves as the default of all four tables, so the paper items must include one whose PPD name
  // is A4, and the paper file must hold its size.
  const std::string strDefault = "A4";
  static const char* const kSizeKeys[] = {"PageSize", "PageRegion"};
  for (const char* pszKey : kSizeKeys) {
    OpenUi(pOut, pszKey, "Media Size", 10, strDefault.c_str());
    for (int i = 0; i < paper.nItemCount; ++i) {
      bool bBorderless = false;
      const QvPaperSize* p = PpdPaper(papers, i, &bBorderless);
      // A paper that the settings table knows but the paper file does not is left out of the
      // dialog, since there are no dimensions to declare for it.
      if (p == nullptr) continue;
      char szCode[128];
      // Sizes are in points, 72 to the inch. The null ImagingBBox asks the renderer not to limit
      // the page to a bounding box left from an earlier setting.
      std::snprintf(szCode, sizeof szCode, "<</PageSize[%.2f %.2f]/ImagingBBox null>>setpagedevice", p->dWidthPt,
                    p->dHeightPt);
      Choice(pOut, pszKey, PpdSizeName(i).c_str(), paper.ppszItemLabel[i], szCode);
    }
    CloseUi(pOut, pszKey);
  }
  std::fprintf(pOut, "*DefaultImageableArea: %s\n", strDefault.c_str());
  for (int i = 0; i < paper.nItemCount; ++i) {
    bool bBorderless = false;
    const QvPaperSize* p = PpdPaper(papers, i, &bBorderless);
    if (p == nullptr) continue;
    // The four numbers are left, bottom, right and top, measured from the lower left corner of the
    // paper. A margined paper of 595 by 842 points gives "8.00 7.00 587.00 835.00"; its borderless
    // twin gives "0.00 0.00 595.00 842.00".
    const double dSide = bBorderless ? 0.0 : kMarginSide, dTb = bBorderless ? 0.0 : kMarginTopBottom;
    std::fprintf(pOut, "*ImageableArea %s/%s: \"%.2f %.2f %.2f %.2f\"\n", PpdSizeName(i).c_str(),
                 paper.ppszItemLabel[i], dSide, dTb, p->dWidthPt - dSide, p->dHeightPt - dTb);
  }
  std::fprintf(pOut, "\n*DefaultPaperDimension: %s\n", strDefault.c_str());
  for (int i = 0; i < paper.nItemCount; ++i) {
    bool bBorderless = false;
    const QvPaperSize* p = PpdPaper(papers, i, &bBorderless);
    if (p == nullptr) continue;
    // This is the full sheet, without margins taken off, so a margined paper and its borderless
    // twin declare equal dimensions here and differ only in ImageableArea.
    std::fprintf(pOut, "*PaperDimension %s/%s: \"%.2f %.2f\"\n", PpdSizeName(i).c_str(), paper.ppszItemLabel[i],
                 p->dWidthPt, p->dHeightPt);
  }
  std::fprintf(pOut, "\n");
}

// Writes one model's PPD from top to bottom, replacing an existing file. False means that opening,
// writing or closing failed; in the last two cases an incomplete file may be left at pszPath.
bool WritePpd(const char* pszPath, const ModelRow& model, const QvPaperList& papers) {
  FILE* pOut = std::fopen(pszPath, "w");
  if (pOut == nullptr) return false;
  RcInfo* pRc = &g_RcInfo;
  // Has to come before the first item list is read: the helpers below take their papers, media and
  // options from this one global, which is used again for each model.
  ResetRcInfo(pRc);

  // The eight %s are filled in order: seven times the printer name, then the model name for
  // QvModel. That last value is what the filter's ModelOfPpd compares, by exact match, with
  // pszModel in the same ModelTable, so it must be written unchanged or the job ends with an
  // error.
  std::fprintf(pOut,
               "*PPD-Adobe: \"4.3\"\n"
               "*%% PPD file for the Quivane %s, made by ppdgen from the driver's parameter table.\n"
               "*FormatVersion: \"4.3\"\n"
               "*FileVersion: \"1.1\"\n"
               "*LanguageVersion: English\n"
               "*LanguageEncoding: ISOLatin1\n"
               "*cupsLanguages: \"de fr es ja\"\n"
               "*PCFileName: \"QV%s.PPD\"\n"
               "*Manufacturer: \"Quivane\"\n"
               "*Product: \"(%s)\"\n"
               "*ModelName: \"Quivane %s\"\n"
               "*ShortNickName: \"Quivane %s\"\n"
               "*NickName: \"Quivane %s, driver 1.1\"\n"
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
               // The filter makes the copies (uncollated by rasterfilter,
               // collated by feeding the document again): the renderer
               // sends each page once.
               "*cupsManualCopies: False\n"
               "*cupsFilter: \"application/vnd.cups-raster 100 rastertoquivane\"\n"
               "*QvModel: \"%s\"\n\n",
               model.pszPrinter, model.pszPrinter, model.pszPrinter, model.pszPrinter, model.pszPrinter,
               model.pszPrinter, model.pszPrinter, model.pszModel);

  OpenGroup(pOut, kQvGroupGeneral);
  WriteSizes(pOut, papers);

  // Media type, carried in the raster header; the printer's setting writes none.
  const ParamInfo& media = pRc->pParam[kParamMedia];
  OpenUi(pOut, "MediaType", "Media Type", 10, kQvPrinterDefault);
  Choice(pOut, "MediaType", kQvPrinterDefault, "Printer's Setting", "");
  for (int i = 0; i < media.nItemCount; ++i) {
    char szCode[128];
    // The item name travels in the raster header, where the filter picks it up as the page's media
    // type. It stands inside a PostScript string, so a name with an unpaired parenthesis would
    // break the code.
    std::snprintf(szCode, sizeof szCode, "<</MediaType(%s)/cupsMediaType %d>>setpagedevice", media.ppszItemName[i],
                  media.pnInnerValue[i]);
    Choice(pOut, "MediaType", media.ppszItemName[i], media.ppszItemLabel[i], szCode);
  }
  CloseUi(pOut, "MediaType");

  // Colour model: 8-bit RGB or 8-bit grey raster.
  OpenUi(pOut, "ColorModel", "Color Mode", 10, "RGB");
  // Colour space 1 is RGB and 0 is grey where 255 is white; order 0 means the colours of a pixel
  // lie together. Both choices match what HeaderSupported accepts in the filter: 8 bits, with 3
  // bytes per pixel for RGB and 1 for grey. Another depth or order here would make the filter
  // refuse the job.
  Choice(pOut, "ColorModel", "RGB", "Color", "<</cupsColorSpace 1/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice");
  Choice(pOut, "ColorModel", "Gray", "Grayscale",
         "<</cupsColorSpace 0/cupsColorOrder 0/cupsBitsPerColor 8>>setpagedevice");
  CloseUi(pOut, "ColorModel");

  // Neither choice has code, because the renderer sends the document once in both cases. The
  // filter finds the choice among the job's options and feeds the pages again when copies are to
  // be collated.
  OpenUi(pOut, "Collate", "Collate Copies", 10, "False");
  Choice(pOut, "Collate", "True", "On", "");
  Choice(pOut, "Collate", "False", "Off", "");
  CloseUi(pOut, "Collate");
  CloseGroup(pOut, kQvGroupGeneral);

  // Print quality: the mode, and the raster resolution it needs (written
  // after Resolution's, so it wins); Normal prints at the Resolution option's.
  OpenGroup(pOut, kQvGroupQuality);
  // The order number 20 is what puts this code after that of Resolution, which has 10. The place
  // in the file does not: this block stands before Resolution's.
  OpenUi(pOut, "cupsPrintQuality", "Print Quality", 20, "Normal");
  for (const QvQuality& q : kQvQualities) {
    // Stays empty when nRasterDpi is 0, so the resolution set by the Resolution option is left
    // alone. A value of 300 would give "<</HWResolution[300 300]>>setpagedevice".
    char szCode[96] = "";
    if (q.nRasterDpi > 0) {
      std::snprintf(szCode, sizeof szCode, "<</HWResolution[%d %d]>>setpagedevice", q.nRasterDpi, q.nRasterDpi);
    }
    Choice(pOut, "cupsPrintQuality", q.pszChoice, q.pszText, szCode);
  }
  CloseUi(pOut, "cupsPrintQuality");
  OpenUi(pOut, "QvHighQuality", "High Quality Mode (with Print Quality High)", 20, "Fine");
  // The raster resolution of these modes is not written here, as it comes from the
  // cupsPrintQuality choice. This option only tells the filter which mode to print.
  for (const QvQuality& q : kQvHighModes) Choice(pOut, "QvHighQuality", q.pszChoice, q.pszText, "");
  CloseUi(pOut, "QvHighQuality");
  // These are the three resolutions for which the filter can work out a raster size. A paper 4800
  // pixels wide at 600 dpi is expected to be 2400 wide at 300 dpi and 1200 at 150 dpi.
  OpenUi(pOut, "Resolution", "Resolution", 10, "600dpi");
  Choice(pOut, "Resolution", "150dpi", "150 dpi", "<</HWResolution[150 150]>>setpagedevice");
  Choice(pOut, "Resolution", "300dpi", "300 dpi", "<</HWResolution[300 300]>>setpagedevice");
  Choice(pOut, "Resolution", "600dpi", "600 dpi", "<</HWResolution[600 600]>>setpagedevice");
  CloseUi(pOut, "Resolution");
  WriteDriverOptions(pOut, kQvGroupQuality, pRc);
  CloseGroup(pOut, kQvGroupQuality);

  // These groups hold nothing but driver options, so a loop is enough. An entry of kQvPpdOptions
  // reaches the PPD only if its group is Quality, written above, or one of the two listed here; a
  // new group has to be added to this list.
  for (int nGroup : {kQvGroupColor, kQvGroupAdvanced}) {
    OpenGroup(pOut, nGroup);
    WriteDriverOptions(pOut, nGroup, pRc);
    CloseGroup(pOut, nGroup);
  }

  std::fprintf(pOut,
               "*DefaultFont: Courier\n"
               "*Font Courier: Standard \"(002.004S)\" Standard ROM\n"
               "*Font Helvetica: Standard \"(001.006S)\" Standard ROM\n"
               "*Font Times-Roman: Standard \"(001.007S)\" Standard ROM\n"
               "*%% End of PPD file\n");
  // The error flag must be read before fclose, which ends the stream.
  const bool bOk = std::ferror(pOut) == 0;
  // fclose stands on the left so that it runs even after a write error. It also flushes the last
  // buffered text, so a full disk may show up only here.
  return std::fclose(pOut) == 0 && bOk;
}

}  // namespace

// Returns 2 for a wrong call and 1 when the paper file cannot be read or a PPD cannot be written,
// so a build step can stop on either.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: ppdgen PAPERINF OUTDIR\n");
    return 2;
  }
  QvPaperList papers;
  // The list is loaded once, before any output, and then shared read-only by all models. If it
  // fails, no PPD is touched.
  if (!LoadPaperList(argv[1], &papers)) {
    std::fprintf(stderr, "ppdgen: cannot read %s\n", argv[1]);
    return 1;
  }
  // The table ends at a row with a null pszPrinter. The filter's own search stops at a null
  // pszModel, so the closing row needs both to be null.
  for (const ModelRow* pRow = ModelTable; pRow->pszPrinter != nullptr; ++pRow) {
    // The file name comes from the model name, so two rows with the same pszModel would write to
    // the same file and the later one would stay. OUTDIR must already exist, as fopen makes no
    // folders.
    const std::string path = std::string(argv[2]) + "/quivane-" + pRow->pszModel + ".ppd";
    // The first failure ends the run. PPD files of earlier models stay in OUTDIR, so its content
    // may then be a mix of new and old files.
    if (!WritePpd(path.c_str(), *pRow, papers)) {
      std::fprintf(stderr, "ppdgen: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
