// The one place that decides which processor-specific routines may run.
//
// The processor is asked once.  Every stage takes its routines through
// RoutineFeatures() when it sets itself up, so one switch forces the plain
// routines everywhere:
//   - at run time, the environment variable QV_PLAIN_ROUTINES (any value
//     but "" or "0"), read once, at the first question;
//   - at build time, the CMake option QV_PLAIN_ROUTINES.
// Sanitizer builds never take the AVX2 forms (they are not compiled there,
// see QV_AVX2_FORMS); they run the SSE2 ones, which are the baseline of
// the x86-64 builds.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_SANITIZED 1
#endif

// Whether this build compiles the AVX2 forms (a second compilation of the
// vector loops, chosen at run time).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QV_SANITIZED)
#define QV_AVX2_FORMS 1
#else
#define QV_AVX2_FORMS 0
#endif

// Every function between the two marks is compiled for AVX2: the files that
// build a second form of their loops put their whole body between them.
// The standard headers such a body uses are included before the first
// mark, since clang does not take the attribute on functions it has seen.
#if defined(__clang__)
#define QV_AVX2_REGION_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define QV_AVX2_REGION_END _Pragma("clang attribute pop")
#else
#define QV_AVX2_REGION_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define QV_AVX2_REGION_END _Pragma("GCC pop_options")
#endif

struct CpuFeatures {
  bool bSse2;  // the 128-bit forms
  bool bAvx2;  // the 256-bit forms
  bool bBmi2;  // BMI1 and BMI2 bit instructions (with AVX2 in the coders)
  bool bLzcnt;  // the leading-zero count
};

// What the processor has, as far as this build can use it.
const CpuFeatures& DetectedCpuFeatures();
// What the routines may use on this run: the detected features, or none
// when the plain routines are forced.
const CpuFeatures& RoutineFeatures();
// Whether the plain routines are forced (build option or environment).
bool PlainRoutinesForced();
