// The ink scans' plain form (eight bytes a word) and the choice of form.
#include "filter/driver/ink_scan.h"

#include "filter/cpu/cpu_features.h"
#include "filter/driver/ink_scan_walk.h"

namespace {

struct PlainSteps {
  [[gnu::always_inline]] static bool AllWhite64(const uint8_t* p) {
    uint64_t aw[8];
    // Copied rather than cast, since the walk may hand in a p of any alignment.
    std::memcpy(aw, p, sizeof aw);
    // A cleared bit survives the AND, so a single 0xFE among the 64 bytes makes the result differ
    // from all ones.
    return (aw[0] & aw[1] & aw[2] & aw[3] & aw[4] & aw[5] & aw[6] & aw[7]) == ~uint64_t{0};
  }
  [[gnu::always_inline]] static bool AllWhite128(const uint8_t* p) { return AllWhite64(p) && AllWhite64(p + 64); }
  // Needs a step that failed AllWhite64: with bytes 0 to 62 white, 63 is returned untested.
  static size_t FirstInStep(const uint8_t* p) {
    size_t i = 0;
    while (i < 63 && p[i] == 0xFF) ++i;
    return i;
  }
  static size_t LastInStep(const uint8_t* p) {
    // Stopping at 0 keeps the unsigned index from wrapping; byte 0 is then the answer by
    // elimination.
    size_t i = 63;
    while (i > 0 && p[i] == 0xFF) --i;
    return i;
  }
};

}  // namespace

size_t FirstNonWhiteBytePlain(const uint8_t* pBytes, size_t nBytes) {
  return ink_scan_walk::FirstNonWhiteWalk<PlainSteps>(pBytes, nBytes);
}

size_t LastNonWhiteBytePlain(const uint8_t* pBytes, size_t nBytes) {
  return ink_scan_walk::LastNonWhiteWalk<PlainSteps>(pBytes, nBytes);
}

const InkScanForms& InkScanRoutines() {
  // Initialised on the first call only; later calls return the same pair.
  static const InkScanForms forms = RoutineFeatures().bSse2
                                        ? InkScanForms{FirstNonWhiteByteSse2, LastNonWhiteByteSse2}
                                        : InkScanForms{FirstNonWhiteBytePlain, LastNonWhiteBytePlain};
  return forms;
}
