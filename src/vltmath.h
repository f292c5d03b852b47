#ifndef VELTRIS_VLTMATH_H
#define VELTRIS_VLTMATH_H

// Stand-ins for R's math helpers that the inner loops and the worker
// threads use (they call no R API), and the exponent of the exact lanes' unit.

#include <cmath>

#include <R.h>
#include <Rmath.h>

// R's fmin2 without the call into R, for the inner loops and for the code
// that runs on worker threads, which call no R API: NaN (x + y) when either
// operand is NaN, otherwise the smaller one (the second on a tie).
inline double vltFmin2(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    return (x < y) ? x : y;
}

// R's imin2 without the call into R.
inline int vltImin2(int x, int y) {
    return (x < y) ? x : y;
}

// R_pow(x, 0.5) without the call into R, case for case: 1 at 1, +0 at +-0,
// pow(x, 0.5) for the other finite x (NaN below 0), x + 0.5 (NaN) at NaN,
// +Inf at +Inf and R_NaN at -Inf (where pow itself would give +Inf).
inline double vltPowHalf(double x) {
    if (x == 1.0) return 1.0;
    if (x == 0.0) return 0.0;
    if (std::isfinite(x)) return std::pow(x, 0.5);
    if (std::isnan(x)) return x + 0.5;
    return x > 0.0 ? x : R_NaN;
}


// Exponent e of the largest power of two 2^e of which v (finite, > 0) is a
// whole multiple: what the exact integer lanes take as their unit.
int vltLowestBitExponent(double v);

#endif
