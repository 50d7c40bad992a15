// The error-diffusion lane loops in their SSE2 form, the baseline of the
// x86-64 builds; diffusion_avx2.cpp builds the same loops a second time for
// AVX2.
#include <emmintrin.h>

#include "filter/halftone/diffusion_lanes.h"
#include "filter/halftone/diffusion_lanes_loop.h"

diffusion_lanes::LanesFn diffusion_lanes::PickLanesSse2(bool bForward, bool bLevels, bool bSameWhite) {
  return PickLanesHere(bForward, bLevels, bSameWhite);
}

void diffusion_lanes::SumAboveSse2(const int16_t* pPrev, const int16_t* pPrev2, int32_t nDots,
                                   int16_t* pAbove) {
  SumAboveHere(pPrev, pPrev2, nDots, pAbove);
}
