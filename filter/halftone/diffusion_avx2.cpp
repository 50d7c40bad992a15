// The error-diffusion lane loops compiled a second time for AVX2: the same
// operations in the three-operand encoding, which needs no register copies
// between them.  Taken at run time only on processors that have AVX2; the
// sanitizer builds keep to the SSE2 form.
#include "filter/halftone/diffusion_lanes.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)

#pragma GCC push_options
#pragma GCC target("avx2")

#include "filter/halftone/diffusion_lanes_loop.h"

diffusion_lanes::LanesFn diffusion_lanes::PickLanesAvx2(bool bForward, bool bLevels,
                                                          bool bSameWhite) {
  return PickLanesHere(bForward, bLevels, bSameWhite);
}

#pragma GCC pop_options

#else

diffusion_lanes::LanesFn diffusion_lanes::PickLanesAvx2(bool, bool, bool) { return nullptr; }

#endif
