// The pass modes of the print head.  The line maps are generated at compile
// time from the rule that places the nozzle rows of every pass on the page:
// pass m's nozzle row j prints colour line S(m) - pitch * B + pitch * j +
// (pitch / 2 - 1) and black line S(m) - pitch * B + pitch * j + (pitch - 1),
// where S(m) is the paper feed, in raster lines, up to and including pass m.
#include "filter/output/pass_mode.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "filter/device/mode_word.h"

namespace {

constexpr int kMaxPhases = kMaxPlaneBuffers;

constexpr std::array<uint16_t, kMaxPhases> Filled(uint16_t nValue) {
  std::array<uint16_t, kMaxPhases> a{};
  for (uint16_t& v : a) v = nValue;
  return a;
}

// Envelope modes: one long phase, then single-line phases that let the last
// passes be pushed down at the page end.
constexpr std::array<uint16_t, kMaxPhases> LongThenSingles(uint16_t nFirst) {
  std::array<uint16_t, kMaxPhases> a = Filled(1);
  a[0] = nFirst;
  return a;
}

constexpr auto kLines94 = Filled(94);
constexpr auto kLines93 = Filled(93);
constexpr auto kLines47 = Filled(47);
constexpr auto kLines45 = Filled(45);
constexpr auto kLines43 = Filled(43);
constexpr auto kLinesEnv2 = LongThenSingles(187);
constexpr auto kLinesEnv4 = LongThenSingles(373);
constexpr auto kLinesEnv8 = LongThenSingles(745);

constexpr std::array<uint8_t, kMaxPhases> IdentityOffsets() {
  std::array<uint8_t, kMaxPhases> a{};
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
  return a;
}
// Every row carries flush offsets; those of the envelope rows are 0 to N - 1,
// which for the other rows flushes the buffers in the order of EmitBlock.
constexpr auto kFlushOffsets = IdentityOffsets();

// The shape of one multi-pass row, from which its line maps follow.  In the
// rows whose lines are printed twice a fixed pattern picks one pass: '0' the
// earlier, '1' the later, complemented on odd phases.
struct RowRule {
  int nPhases;
  int nBlockHeight;
  int nPitch;
  int nMaps;
  const uint16_t* pnLines;   // lines per phase; the feed per phase is the same
  const char* pszColorPattern;
  const char* pszBlackPattern;
};

constexpr RowRule kRule2 = {2, 93, 2, 1, kLines93.data(), nullptr, nullptr};
constexpr RowRule kRule4 = {4, 93, 4, 1, kLines93.data(), nullptr, nullptr};
constexpr RowRule kRule6 = {8, 93, 8, 1, kLines93.data(), nullptr, nullptr};
constexpr RowRule kRule8 = {16, 93, 16, 1, kLines93.data(), nullptr, nullptr};
constexpr RowRule kRule10 = {40, 93, 40, 1, kLines93.data(), nullptr, nullptr};
constexpr RowRule kRule12 = {2, 45, 2, 1, kLines45.data(), nullptr, nullptr};
constexpr RowRule kRule14 = {4, 45, 4, 1, kLines45.data(), nullptr, nullptr};
constexpr RowRule kRule16 = {8, 45, 8, 1, kLines45.data(), nullptr, nullptr};
constexpr RowRule kRule18 = {16, 45, 16, 1, kLines45.data(), nullptr, nullptr};
constexpr RowRule kRule20 = {40, 43, 40, 1, kLines43.data(), nullptr, nullptr};
constexpr RowRule kRule24 = {2, 94, 2, 2, kLinesEnv2.data(), nullptr, nullptr};
constexpr RowRule kRule26 = {4, 94, 4, 4, kLinesEnv4.data(), nullptr, nullptr};
constexpr RowRule kRule28 = {8, 94, 8, 8, kLinesEnv8.data(), nullptr, nullptr};
constexpr RowRule kRule30 = {8, 94, 4, 2, kLines47.data(), "00101101", "01001011"};
constexpr RowRule kRule32 = {16, 94, 8, 2, kLines47.data(), "0100101010110101", "0101010010101011"};

// The passes (at most two are kept) whose nozzle rows print a raster line,
// among the passes from nFirstPass on.
struct Passes {
  int nCount;
  std::array<int, 2> anPass;
  std::array<int, 2> anRow;
};

constexpr Passes FindPasses(const RowRule& rule, int nFirstPass, int nLine, int nLineOffset) {
  Passes found{};
  int nFeedSum = 0;
  for (int nPass = 0;; ++nPass) {
    nFeedSum += rule.pnLines[nPass % rule.nPhases];
    const int nTopLine = nFeedSum - rule.nPitch * rule.nBlockHeight + nLineOffset;
    if (nTopLine > nLine) break;  // later passes start lower still
    if (nPass < nFirstPass) continue;
    const int nDistance = nLine - nTopLine;
    if (nDistance % rule.nPitch == 0 && nDistance / rule.nPitch < rule.nBlockHeight) {
      if (found.nCount < 2) {
        found.anPass[static_cast<size_t>(found.nCount)] = nPass;
        found.anRow[static_cast<size_t>(found.nCount)] = nDistance / rule.nPitch;
      }
      ++found.nCount;
    }
  }
  return found;
}

constexpr int FirstLineOfPhase(const RowRule& rule, int nPhase) {
  int nLine = 0;
  for (int nEarlier = 0; nEarlier < nPhase; ++nEarlier) nLine += rule.pnLines[nEarlier];
  return nLine;
}

constexpr size_t PickPass(const char* pszPattern, int nPhase, int nLine) {
  if (pszPattern == nullptr) return 0;
  const std::string_view pattern(pszPattern);
  int nBit = pattern[static_cast<size_t>(nLine) % pattern.size()] - '0';
  if ((nPhase & 1) != 0) nBit ^= 1;
  return static_cast<size_t>(nBit);
}

// The buffer that a pass is emitted from.
constexpr uint8_t BufferOfPass(const RowRule& rule, int nPass) {
  return static_cast<uint8_t>(((nPass % rule.nPhases) + 1) % rule.nPhases);
}

constexpr LineMapEntry MakeEntry(const RowRule& rule, int nPhase, int nLine) {
  const int nRasterLine = FirstLineOfPhase(rule, nPhase) + nLine;
  const Passes color = FindPasses(rule, nPhase, nRasterLine, rule.nPitch / 2 - 1);
  const Passes black = FindPasses(rule, nPhase, nRasterLine, rule.nPitch - 1);
  const size_t ic = PickPass(rule.pszColorPattern, nPhase, nLine);
  const size_t ik = PickPass(rule.pszBlackPattern, nPhase, nLine);
  return {BufferOfPass(rule, color.anPass[ic]), static_cast<uint8_t>(color.anRow[ic]),
          BufferOfPass(rule, black.anPass[ik]), static_cast<uint8_t>(black.anRow[ik])};
}

// Every line of every map is printed by exactly one pass (two in the
// patterned rows) for colour and for black.
constexpr bool RuleHolds(const RowRule& rule) {
  const int nExpected = rule.pszColorPattern != nullptr ? 2 : 1;
  for (int nPhase = 0; nPhase < rule.nMaps; ++nPhase) {
    const int nFirst = FirstLineOfPhase(rule, nPhase);
    for (int nLine = nFirst; nLine < nFirst + rule.pnLines[nPhase]; ++nLine) {
      if (FindPasses(rule, nPhase, nLine, rule.nPitch / 2 - 1).nCount != nExpected) return false;
      if (FindPasses(rule, nPhase, nLine, rule.nPitch - 1).nCount != nExpected) return false;
    }
  }
  return true;
}

static_assert(RuleHolds(kRule2) && RuleHolds(kRule4) && RuleHolds(kRule6) && RuleHolds(kRule8));
static_assert(RuleHolds(kRule10) && RuleHolds(kRule12) && RuleHolds(kRule14) && RuleHolds(kRule16));
static_assert(RuleHolds(kRule18) && RuleHolds(kRule20) && RuleHolds(kRule24) && RuleHolds(kRule26));
static_assert(RuleHolds(kRule28) && RuleHolds(kRule30) && RuleHolds(kRule32));

template <size_t Len>
constexpr std::array<LineMapEntry, Len> BuildMap(const RowRule& rule, int nPhase) {
  std::array<LineMapEntry, Len> map{};
  for (size_t nLine = 0; nLine < Len; ++nLine) map[nLine] = MakeEntry(rule, nPhase, static_cast<int>(nLine));
  return map;
}

constexpr auto kMap2 = BuildMap<93>(kRule2, 0);
constexpr auto kMap4 = BuildMap<93>(kRule4, 0);
constexpr auto kMap6 = BuildMap<93>(kRule6, 0);
constexpr auto kMap8 = BuildMap<93>(kRule8, 0);
constexpr auto kMap10 = BuildMap<93>(kRule10, 0);
constexpr auto kMap12 = BuildMap<45>(kRule12, 0);
constexpr auto kMap14 = BuildMap<45>(kRule14, 0);
constexpr auto kMap16 = BuildMap<45>(kRule16, 0);
constexpr auto kMap18 = BuildMap<45>(kRule18, 0);
constexpr auto kMap20 = BuildMap<43>(kRule20, 0);
constexpr auto kMap24a = BuildMap<187>(kRule24, 0);
constexpr auto kMap24b = BuildMap<1>(kRule24, 1);
constexpr auto kMap26a = BuildMap<373>(kRule26, 0);
constexpr auto kMap26b = BuildMap<1>(kRule26, 1);
constexpr auto kMap26c = BuildMap<1>(kRule26, 2);
constexpr auto kMap26d = BuildMap<1>(kRule26, 3);
constexpr auto kMap28a = BuildMap<745>(kRule28, 0);
constexpr auto kMap28b = BuildMap<1>(kRule28, 1);
constexpr auto kMap28c = BuildMap<1>(kRule28, 2);
constexpr auto kMap28d = BuildMap<1>(kRule28, 3);
constexpr auto kMap28e = BuildMap<1>(kRule28, 4);
constexpr auto kMap28f = BuildMap<1>(kRule28, 5);
constexpr auto kMap28g = BuildMap<1>(kRule28, 6);
constexpr auto kMap28h = BuildMap<1>(kRule28, 7);
constexpr auto kMap30a = BuildMap<47>(kRule30, 0);
constexpr auto kMap30b = BuildMap<47>(kRule30, 1);
constexpr auto kMap32a = BuildMap<47>(kRule32, 0);
constexpr auto kMap32b = BuildMap<47>(kRule32, 1);

constexpr const LineMapEntry* kMaps2[] = {kMap2.data()};
constexpr const LineMapEntry* kMaps4[] = {kMap4.data()};
constexpr const LineMapEntry* kMaps6[] = {kMap6.data()};
constexpr const LineMapEntry* kMaps8[] = {kMap8.data()};
constexpr const LineMapEntry* kMaps10[] = {kMap10.data()};
constexpr const LineMapEntry* kMaps12[] = {kMap12.data()};
constexpr const LineMapEntry* kMaps14[] = {kMap14.data()};
constexpr const LineMapEntry* kMaps16[] = {kMap16.data()};
constexpr const LineMapEntry* kMaps18[] = {kMap18.data()};
constexpr const LineMapEntry* kMaps20[] = {kMap20.data()};
constexpr const LineMapEntry* kMaps24[] = {kMap24a.data(), kMap24b.data()};
constexpr const LineMapEntry* kMaps26[] = {kMap26a.data(), kMap26b.data(), kMap26c.data(), kMap26d.data()};
constexpr const LineMapEntry* kMaps28[] = {kMap28a.data(), kMap28b.data(), kMap28c.data(), kMap28d.data(),
                                           kMap28e.data(), kMap28f.data(), kMap28g.data(), kMap28h.data()};
constexpr const LineMapEntry* kMaps30[] = {kMap30a.data(), kMap30b.data()};
constexpr const LineMapEntry* kMaps32[] = {kMap32a.data(), kMap32b.data()};

// 1/24000 inch per raster line of a resolution class.
constexpr uint16_t FeedUnit(uint16_t wClass) {
  switch (wClass) {
    case 0x100: return 160;
    case 0x200: return 80;
    case 0x300: return 40;
    case 0x500: return 20;
    case 0x600: return 10;
    case 0x700: return 4;
    default: return 160;
  }
}

constexpr uint16_t kKOnlyKey = kModeMono;

constexpr PassModeRow SinglePassRow(uint16_t wClass, uint8_t nEdge) {
  return {.wSubModeKey = 0, .wClassKey = wClass, .wKOnlyKey = 0, .nEdgeKey = nEdge, .bMultiPass = 0,
          .nPhases = 1, .nBlockHeight = 94, .pnPhaseLines = kLines94.data(), .pnPhaseFeed = kLines94.data(),
          .abPassCommand = {0x00, 0x5D}, .nPitch = 1, .nMaps = 0, .pFlushOffsets = kFlushOffsets.data(),
          .ppMaps = nullptr, .nFeedUnit = FeedUnit(wClass)};
}

constexpr PassModeRow MultiPassRow(uint16_t wSubMode, uint16_t wClass, uint8_t nEdge, const RowRule& rule,
                                   uint8_t b0, uint8_t b1, const LineMapEntry* const* ppMaps) {
  return {.wSubModeKey = wSubMode, .wClassKey = wClass, .wKOnlyKey = 0, .nEdgeKey = nEdge, .bMultiPass = 1,
          .nPhases = static_cast<uint8_t>(rule.nPhases), .nBlockHeight = static_cast<uint8_t>(rule.nBlockHeight),
          .pnPhaseLines = rule.pnLines, .pnPhaseFeed = rule.pnLines, .abPassCommand = {b0, b1},
          .nPitch = static_cast<uint8_t>(rule.nPitch), .nMaps = static_cast<uint8_t>(rule.nMaps),
          .pFlushOffsets = kFlushOffsets.data(), .ppMaps = ppMaps, .nFeedUnit = FeedUnit(wClass)};
}

// Rows come in pairs that differ only in the K-only key.
constexpr PassModeRow KOnly(PassModeRow row) {
  row.wKOnlyKey = kKOnlyKey;
  return row;
}

constexpr PassModeRow kRow0 = SinglePassRow(0x100, 0);
constexpr PassModeRow kRow2 = MultiPassRow(0, 0x200, 0, kRule2, 0x01, 0x5D, kMaps2);
constexpr PassModeRow kRow4 = MultiPassRow(0, 0x300, 0, kRule4, 0x01, 0x5D, kMaps4);
constexpr PassModeRow kRow6 = MultiPassRow(0, 0x500, 0, kRule6, 0x01, 0x5D, kMaps6);
constexpr PassModeRow kRow8 = MultiPassRow(0, 0x600, 0, kRule8, 0x01, 0x5D, kMaps8);
constexpr PassModeRow kRow10 = MultiPassRow(0, 0x700, 0, kRule10, 0x01, 0x5D, kMaps10);
constexpr PassModeRow kRow12 = MultiPassRow(0, 0x200, 1, kRule12, 0x01, 0x2D, kMaps12);
constexpr PassModeRow kRow14 = MultiPassRow(0, 0x300, 1, kRule14, 0x01, 0x2D, kMaps14);
constexpr PassModeRow kRow16 = MultiPassRow(0, 0x500, 1, kRule16, 0x01, 0x2D, kMaps16);
constexpr PassModeRow kRow18 = MultiPassRow(0, 0x600, 1, kRule18, 0x01, 0x2D, kMaps18);
constexpr PassModeRow kRow20 = MultiPassRow(0, 0x700, 1, kRule20, 0x03, 0x2D, kMaps20);
constexpr PassModeRow kRow22 = SinglePassRow(0x100, 16);
constexpr PassModeRow kRow24 = MultiPassRow(0, 0x200, 16, kRule24, 0x00, 0x5D, kMaps24);
constexpr PassModeRow kRow26 = MultiPassRow(0, 0x300, 16, kRule26, 0x00, 0x5D, kMaps26);
constexpr PassModeRow kRow28 = MultiPassRow(0, 0x500, 16, kRule28, 0x00, 0x5D, kMaps28);
constexpr PassModeRow kRow30 = MultiPassRow(0x10, 0x300, 4, kRule30, 0x00, 0x5D, kMaps30);
constexpr PassModeRow kRow32 = MultiPassRow(0x10, 0x500, 4, kRule32, 0x00, 0x5D, kMaps32);

struct RowKeys {
  uint16_t wSubMode;
  uint16_t wClass;
  uint16_t wKOnly;
  uint8_t nEdge;
};

RowKeys KeysOf(const PrintContext* pCtx) {
  const uint16_t wMode = pCtx->wPrintMode;
  return {static_cast<uint16_t>(wMode & kModePassKeyMask), ModeClass(wMode),
          IsKOnlyMode(wMode) ? kKOnlyKey : uint16_t{0}, static_cast<uint8_t>(pCtx->nEdgeMode & 0x7F)};
}

bool RowMatches(const PassModeRow& row, const RowKeys& keys) {
  return row.wSubModeKey == keys.wSubMode && row.wClassKey == keys.wClass && row.wKOnlyKey == keys.wKOnly &&
         row.nEdgeKey == keys.nEdge;
}

}  // namespace

const PassModeRow PassModeTable[kPassModeRows] = {
    kRow0,  KOnly(kRow0),  kRow2,  KOnly(kRow2),  kRow4,  KOnly(kRow4),  kRow6,  KOnly(kRow6),
    kRow8,  KOnly(kRow8),  kRow10, KOnly(kRow10), kRow12, KOnly(kRow12), kRow14, KOnly(kRow14),
    kRow16, KOnly(kRow16), kRow18, KOnly(kRow18), kRow20, KOnly(kRow20), kRow22, KOnly(kRow22),
    kRow24, KOnly(kRow24), kRow26, KOnly(kRow26), kRow28, KOnly(kRow28), kRow30, KOnly(kRow30),
    kRow32, KOnly(kRow32),
};

const PassModeRow* FindPassModeRow(const PrintContext* pCtx) {
  if (pCtx == nullptr) return &PassModeTable[0];
  const RowKeys keys = KeysOf(pCtx);
  for (const PassModeRow& row : PassModeTable) {
    if (RowMatches(row, keys)) return &row;
  }
  // No row for this sub-mode or edge mode: the plain row of the same
  // resolution class keeps the page's line spacing; row 0 is the 150-dpi one.
  const RowKeys plain = {0, keys.wClass, keys.wKOnly, 0};
  for (const PassModeRow& row : PassModeTable) {
    if (RowMatches(row, plain)) return &row;
  }
  return &PassModeTable[0];
}

int GetPassCount(const PrintContext* pCtx) { return FindPassModeRow(pCtx)->nPhases; }
