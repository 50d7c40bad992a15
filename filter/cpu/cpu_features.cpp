// Processor detection and the switch to the plain routines.
#include "filter/cpu/cpu_features.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#endif

#include <cstdlib>
#include <cstring>

namespace {

CpuFeatures Detect() {
  CpuFeatures f{};
#if defined(__x86_64__) && defined(__GNUC__)
  // May run before the constructors: the processor data are set up first.
  __builtin_cpu_init();
  f.bSse2 = __builtin_cpu_supports("sse2");
#if QV_AVX2_FORMS
  f.bAvx2 = __builtin_cpu_supports("avx2");
  f.bBmi2 = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  // LZCNT: bit 5 of ECX in leaf 0x80000001 (not every compiler names it).
  unsigned int nEax = 0, nEbx = 0, nEcx = 0, nEdx = 0;
  f.bLzcnt = __get_cpuid(0x80000001u, &nEax, &nEbx, &nEcx, &nEdx) != 0 && (nEcx & (1u << 5)) != 0;
#endif
#endif
  return f;
}

bool ForcedPlain() {
#if defined(QV_PLAIN_ROUTINES)
  return true;
#else
  const char* psz = std::getenv("QV_PLAIN_ROUTINES");
  return psz != nullptr && *psz != '\0' && std::strcmp(psz, "0") != 0;
#endif
}

}  // namespace

const CpuFeatures& DetectedCpuFeatures() {
  static const CpuFeatures features = Detect();
  return features;
}

bool PlainRoutinesForced() {
  static const bool bForced = ForcedPlain();
  return bForced;
}

const CpuFeatures& RoutineFeatures() {
  static const CpuFeatures features = PlainRoutinesForced() ? CpuFeatures{} : DetectedCpuFeatures();
  return features;
}
