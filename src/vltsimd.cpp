// Turns two user settings, the instruction set and the lane types, into the one int that a run
// passes to its kernels. For each, an R option that is set wins and the environment variable is
// not read. The text is mapped to a code, with negative codes for "auto" and unknown words, and
// the instruction set is then checked against what the processor supports. Bad settings end in an
// R error, which jumps out and does not return.
#define VLT_UNIT "vltsimd"

#include <cstdlib>
#include <cstring>

#include <R.h>
#include <Rinternals.h>

#include "vltsimd.h"

int vltSimdBest() {
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) && !VLT_PORTABLE_ONLY && \
    (defined(__GNUC__) || defined(__clang__))
    // -1 means not probed yet; the levels start at 0, so the processor is queried on the first
    // call only.
    static int best = -1;
    if (best < 0) {
        __builtin_cpu_init();
        // The AVX-512 kernels use the byte and word instructions (BW) too.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
            best = VLT_SIMD_AVX512;
        else if (__builtin_cpu_supports("avx2")) best = VLT_SIMD_AVX2;
        else best = VLT_SIMD_PORTABLE;
    }
    return best;
#else
    return VLT_SIMD_PORTABLE;
#endif
}

const char* vltSimdName(int level) {
    switch (level) {
    case VLT_SIMD_AVX512: return "avx512";
    case VLT_SIMD_AVX2: return "avx2";
    default: return "portable";
    }
}

// The level a setting asks for; -1 for "auto", -2 for an unknown value.
static int simdRequest(const char* v) {
    // NULL is tested first because getenv returns it for an unset variable, and strcmp must not
    // receive it.
    if (v == NULL || v[0] == '\0' || std::strcmp(v, "auto") == 0) return -1;
    if (std::strcmp(v, "portable") == 0) return VLT_SIMD_PORTABLE;
    if (std::strcmp(v, "avx2") == 0) return VLT_SIMD_AVX2;
    if (std::strcmp(v, "avx512") == 0) return VLT_SIMD_AVX512;
    return -2;
}

// The lane bits a setting asks for; -2 for an unknown value.
static int lanesRequest(const char* v) {
    if (v == NULL || v[0] == '\0' || std::strcmp(v, "auto") == 0) return 0;
    if (std::strcmp(v, "int16") == 0) return VLT_LANES_NOBITS;
    if (std::strcmp(v, "int32") == 0) return VLT_LANES_INT32;
    if (std::strcmp(v, "double") == 0) return VLT_LANES_DOUBLE;
    return -2;
}

static int lanesConfigure() {
    const char* source = "option \"veltris.lanes\"";
    const char* value = NULL;
    SEXP opt = Rf_GetOption1(Rf_install("veltris.lanes"));
    if (opt != R_NilValue) {
        // The type and length are checked before STRING_ELT touches the element, and NA is refused
        // here because R_CHAR would turn it into the ordinary text "NA".
        if (TYPEOF(opt) != STRSXP || Rf_xlength(opt) != 1 || STRING_ELT(opt, 0) == NA_STRING) {
            Rf_error("option \"veltris.lanes\" must be one of \"auto\", \"int16\", \"int32\", "
                     "\"double\"");
        }
        value = R_CHAR(STRING_ELT(opt, 0));
    } else {
        source = "environment variable VELTRIS_LANES";
        value = std::getenv("VELTRIS_LANES");
    }
    const int lanes = lanesRequest(value);
    if (lanes == -2) {
        // The value cannot be NULL here, since lanesRequest maps NULL to 0.
        Rf_error("%s must be one of \"auto\", \"int16\", \"int32\", \"double\", not \"%s\"",
                 source, value);
    }
    return lanes;
}

int vltSimdConfigure() {
    const char* source = "option \"veltris.simd\"";
    const char* value = NULL;
    SEXP opt = Rf_GetOption1(Rf_install("veltris.simd"));
    if (opt != R_NilValue) {
        if (TYPEOF(opt) != STRSXP || Rf_xlength(opt) != 1 || STRING_ELT(opt, 0) == NA_STRING) {
            Rf_error("option \"veltris.simd\" must be one of \"auto\", \"portable\", \"avx2\", "
                     "\"avx512\"");
        }
        value = R_CHAR(STRING_ELT(opt, 0));
    } else {
        source = "environment variable VELTRIS_SIMD";
        value = std::getenv("VELTRIS_SIMD");
    }
    int want = simdRequest(value);
    if (want == -2) {
        Rf_error("%s must be one of \"auto\", \"portable\", \"avx2\", \"avx512\", not \"%s\"",
                 source, value);
    }
    int best = vltSimdBest();
    // Levels are ordered, so a lower set than the best is accepted; "auto" is -1 and always
    // passes.
    if (want > best) {
        Rf_error("%s asks for \"%s\", which this processor does not run (best: \"%s\")",
                 source, value, vltSimdName(best));
    }
    // The level sits in the low four bits and the lane flags above them, so neither disturbs the
    // other: AVX2 with "int32" gives 0x1 | 0x10 = 0x11.
    return (want < 0 ? best : want) | lanesConfigure();
}
