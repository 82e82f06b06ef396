#pragma once
// Silences one g++ warning around the statement that triggers it, for
// warnings known to be false positives of g++ 12; say why beside each use:
//
//   // g++ 12 misreads the insert at 0 behind "lit" + string as overlapping.
//   MAVU_GCC_IGNORE_BEGIN("-Wrestrict")
//   return "\"" + std::string(s) + "\"";
//   MAVU_GCC_IGNORE_END
//
// Other compilers see nothing (clang does not know some of these warnings).
#if defined(__GNUC__) && !defined(__clang__)
#define MAVU_DETAIL_PRAGMA(x) _Pragma(#x)
#define MAVU_GCC_IGNORE_BEGIN(warning) \
  _Pragma("GCC diagnostic push") MAVU_DETAIL_PRAGMA(GCC diagnostic ignored warning)
#define MAVU_GCC_IGNORE_END _Pragma("GCC diagnostic pop")
#else
#define MAVU_GCC_IGNORE_BEGIN(warning)
#define MAVU_GCC_IGNORE_END
#endif
