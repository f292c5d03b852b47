#ifndef VELTRIS_VLTNORM_H
#define VELTRIS_VLTNORM_H

// The normalizations of a raw distance.

#include "vltmath.h"

// The normalizations, by the code the R side passes ("norm").
enum VltNorm : int {
    VLT_NORM_NONE = 0,
    VLT_NORM_MAXLENGTH = 1,
    VLT_NORM_GMEAN = 2,
    VLT_NORM_MAXDIST = 3,
    VLT_NORM_YUJIANBO = 4
};

// The largest distance of sequences of lengths m and n for the edit
// distances, which the normalizations divide by: a gap of |m - n| positions
// at `gapCost` each and min(m, n) substitutions at `maxscost`.
inline double vltLargestDistance(double gapCost, double maxscost, int m, int n) {
    return gapCost * (double)(n > m ? n - m : m - n) + maxscost * vltFmin2((double)m, (double)n);
}

// Whether a normalization reads the largest distance of the pair.
inline bool vltNormUsesLargestDistance(int norm) {
    return norm == VLT_NORM_GMEAN || norm == VLT_NORM_MAXDIST || norm == VLT_NORM_YUJIANBO;
}

// Normalization of a raw distance `rawdist` whose largest possible value is
// `maxdist`, for sequences of lengths l1 and l2 (or the quantities that stand
// in their places).
inline double vltNormalizeDistance(int norm, double rawdist, double maxdist, double l1,
                                   double l2) {
    if (rawdist == 0.0) return 0.0;
    switch (norm) {
    case VLT_NORM_MAXLENGTH:
        if (l1 > l2) return rawdist / l1;
        if (l2 > 0.0) return rawdist / l2;
        return 0.0;
    case VLT_NORM_GMEAN:
        if (l1 * l2 != 0.0) {
            double diff = maxdist - rawdist;
            return 1.0 - diff / (2.0 * vltPowHalf(l1) * vltPowHalf(l2));
        }
        return (l1 != l2) ? 1.0 : 0.0;
    case VLT_NORM_MAXDIST:
        return (maxdist != 0.0) ? rawdist / maxdist : 1.0;
    case VLT_NORM_YUJIANBO:
        return (maxdist != 0.0) ? (2.0 * rawdist) / (rawdist + maxdist) : 1.0;
    default:
        return rawdist;
    }
}

#endif
