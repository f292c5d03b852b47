#define VLT_UNIT "vltclusterstats"

// Statistics of clusterings on a `dist` vector read in place: each point's
// weighted sums of distances to its own cluster and to every point (the
// medoids, the summaries and the sums of squares of the quality measures),
// its silhouette width, and the pairs ranked by distance (Hubert's gamma and
// the C index). Every sum runs over the points in increasing order on one
// thread: the values do not depend on the number of threads.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "vltdistrows.h"

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace {

struct RowSums {
    VltDistView dist;
    int n;
    int groups;
    const int* cluster;        // 0 .. groups - 1
    const double* weight;      // of the sums
    const double* silWeight;   // of the silhouette
    const double* groupWeight; // total silWeight of each group
    const int* groupSize;
    int workers;
    int block;
    double* rowScratch;   // workers * block * n
    double* groupScratch; // workers * groups
    double *own, *ownSq, *all, *allSq, *a, *b, *width;
    int* neighbor;
};

void rowSumsJob(void* data, int w) {
    RowSums& s = *static_cast<RowSums*>(data);
    const int n = s.n, G = s.groups;
    const int from = (int)((long long)n * w / s.workers);
    const int to = (int)((long long)n * (w + 1) / s.workers);
    double* rows = s.rowScratch + (size_t)w * s.block * n;
    double* byGroup = s.groupScratch + (size_t)w * G;
    for (int first = from; first < to; first += s.block) {
        const int count = first + s.block <= to ? s.block : to - first;
        s.dist.rows(first, count, rows);
        for (int r = 0; r < count; ++r) {
            const int o = first + r;
            const double* row = rows + (size_t)r * n;
            const int c = s.cluster[o];
            double own = 0.0, ownSq = 0.0, all = 0.0, allSq = 0.0;
            for (int g = 0; g < G; ++g) byGroup[g] = 0.0;
            for (int j = 0; j < n; ++j) {
                const double d = row[j];
                const double wd = s.weight[j] * d;
                const double wdd = wd * d;
                all += wd;
                allSq += wdd;
                if (s.cluster[j] == c) {
                    own += wd;
                    ownSq += wdd;
                }
                byGroup[s.cluster[j]] += s.silWeight[j] * d;
            }
            s.own[o] = own;
            s.ownSq[o] = ownSq;
            s.all[o] = all;
            s.allSq[o] = allSq;
            // Silhouette, weights counted as copies: mean distance to the
            // rest of the own cluster (its weight less one copy of o), and
            // to the nearest other cluster (the first on a tie).
            const double rest = s.groupWeight[c] - 1.0;
            double av = NA_REAL, bv = NA_REAL, wv = NA_REAL;
            int nb = NA_INTEGER;
            if (G > 1) {
                for (int g = 0; g < G; ++g) {
                    if (g == c || !(s.groupWeight[g] > 0)) continue;
                    const double m = byGroup[g] / s.groupWeight[g];
                    if (nb == NA_INTEGER || m < bv) {
                        bv = m;
                        nb = g + 1;
                    }
                }
                if (!(rest > 0) || nb == NA_INTEGER) {
                    // Alone in its cluster: width 0 by convention.
                    wv = 0.0;
                } else {
                    av = byGroup[c] / rest;
                    const double top = av > bv ? av : bv;
                    wv = top > 0 ? (bv - av) / top : 0.0;
                }
            }
            s.a[o] = av;
            s.b[o] = bv;
            s.width[o] = wv;
            s.neighbor[o] = nb;
        }
    }
}

int threadsArg(SEXP threads) {
    int t = Rf_asInteger(threads);
    return t == NA_INTEGER || t < 1 ? 1 : t;
}

}  // namespace

// vltClusterRows(d, n, cluster, groups, weights, silWeights, threads): for
// every point o, with cluster numbers from 1 to `groups`:
// own / own_sq: sum over the members j of o's cluster of weights[j] d(o, j)
// (and d squared); all / all_sq: the same over every point; a, b, neighbor
// and width: the silhouette under silWeights, counted as copies (a member
// alone in its cluster has width 0; with one group every width is NA).
extern "C" SEXP vltClusterRows(SEXP d, SEXP nArg, SEXP cluster, SEXP groups, SEXP weights,
                               SEXP silWeights, SEXP threads) {
    VltDistView dist = vltDistArg(d, nArg, "d", false);
    const int n = dist.n;
    const int G = Rf_asInteger(groups);
    if (G == NA_INTEGER || G < 1 || G > n) Rf_error("'groups' must be from 1 to %d", n);
    if (TYPEOF(cluster) != INTSXP || XLENGTH(cluster) != n) {
        Rf_error("'cluster' must hold %d cluster numbers", n);
    }
    if (TYPEOF(weights) != REALSXP || XLENGTH(weights) != n || TYPEOF(silWeights) != REALSXP ||
        XLENGTH(silWeights) != n) {
        Rf_error("'weights' must hold %d numbers", n);
    }
    int nprot = 0;
    SEXP handle;
    VltRowWorkers* pool = vltMakeRowWorkers(threadsArg(threads), &handle);
    PROTECT(handle);
    ++nprot;

    RowSums s;
    s.dist = dist;
    s.n = n;
    s.groups = G;
    s.weight = REAL_RO(weights);
    s.silWeight = REAL_RO(silWeights);
    s.workers = pool->size();
    s.block = (int)(4194304 / ((double)n * 8.0));
    if (s.block > 32) s.block = 32;
    const int share = (int)(((double)n - 1.0) / 2.0 / 7.0 / s.workers);
    if (s.block > share) s.block = share;
    if (s.block < 1) s.block = 1;

    SEXP zeroBased = PROTECT(Rf_allocVector(INTSXP, n + G));
    ++nprot;
    int* cl = INTEGER(zeroBased);
    int* size = cl + n;
    for (int g = 0; g < G; ++g) size[g] = 0;
    SEXP scratch = PROTECT(Rf_allocVector(REALSXP, (R_xlen_t)s.workers * s.block * n +
                                                       (R_xlen_t)s.workers * G + G));
    ++nprot;
    double* gw = REAL(scratch) + (size_t)s.workers * s.block * n + (size_t)s.workers * G;
    for (int g = 0; g < G; ++g) gw[g] = 0.0;
    for (int o = 0; o < n; ++o) {
        const int c = INTEGER(cluster)[o];
        if (c == NA_INTEGER || c < 1 || c > G) Rf_error("'cluster' must be from 1 to %d", G);
        cl[o] = c - 1;
        ++size[c - 1];
        gw[c - 1] += s.silWeight[o];
    }
    s.cluster = cl;
    s.groupSize = size;
    s.groupWeight = gw;
    s.rowScratch = REAL(scratch);
    s.groupScratch = REAL(scratch) + (size_t)s.workers * s.block * n;

    const char* names[] = {"own", "own_sq", "all", "all_sq", "a", "b", "width", "neighbor"};
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 8));
    ++nprot;
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 8));
    ++nprot;
    for (int j = 0; j < 8; ++j) {
        SET_STRING_ELT(nm, j, Rf_mkChar(names[j]));
        SET_VECTOR_ELT(out, j, Rf_allocVector(j == 7 ? INTSXP : REALSXP, n));
    }
    Rf_setAttrib(out, R_NamesSymbol, nm);
    s.own = REAL(VECTOR_ELT(out, 0));
    s.ownSq = REAL(VECTOR_ELT(out, 1));
    s.all = REAL(VECTOR_ELT(out, 2));
    s.allSq = REAL(VECTOR_ELT(out, 3));
    s.a = REAL(VECTOR_ELT(out, 4));
    s.b = REAL(VECTOR_ELT(out, 5));
    s.width = REAL(VECTOR_ELT(out, 6));
    s.neighbor = INTEGER(VECTOR_ELT(out, 7));
    pool->run(rowSumsJob, &s);
    UNPROTECT(nprot);
    return out;
}

// vltRankPairs(d, n, pairs): the pairs (every pair when `pairs` is NULL,
// else the pairs at those positions of the `dist` vector, from 1) in
// increasing order of distance, ties in the order of position: a list of
// the distances and of the two points (from 1) of each pair.
extern "C" SEXP vltRankPairs(SEXP d, SEXP nArg, SEXP pairs) {
    VltDistView dist = vltDistArg(d, nArg, "d", false);
    const int n = dist.n;
    const double total = (double)n * ((double)n - 1.0) / 2.0;
    R_xlen_t m;
    if (pairs == R_NilValue) {
        m = XLENGTH(d);
    } else {
        if (TYPEOF(pairs) != REALSXP) Rf_error("'pairs' must be positions");
        m = XLENGTH(pairs);
        for (R_xlen_t p = 0; p < m; ++p) {
            const double x = REAL(pairs)[p];
            if (!(x >= 1 && x <= total) || x != std::floor(x)) {
                Rf_error("'pairs' must be positions from 1 to %.0f", total);
            }
        }
    }
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP di = PROTECT(Rf_allocVector(REALSXP, m));
    SEXP ii = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP jj = PROTECT(Rf_allocVector(INTSXP, m));
    SEXP pos = PROTECT(Rf_allocVector(REALSXP, m));
    SEXP order = PROTECT(Rf_allocVector(REALSXP, m));
    double* position = REAL(pos);
    if (pairs == R_NilValue) {
        for (R_xlen_t p = 0; p < m; ++p) position[p] = (double)p;
    } else {
        for (R_xlen_t p = 0; p < m; ++p) position[p] = REAL(pairs)[p] - 1.0;
    }
    // Sorted by (distance, position): the pairs gathered with their
    // distances, so that the sort reads no scattered memory.
    struct Ranked {
        double distance;
        double position;
    };
    const double* v = dist.v;
    SEXP rankedStore = PROTECT(Rf_allocVector(RAWSXP, (R_xlen_t)(m * (R_xlen_t)sizeof(Ranked))));
    Ranked* ranked = reinterpret_cast<Ranked*>(RAW(rankedStore));
    for (R_xlen_t p = 0; p < m; ++p) {
        ranked[p].position = position[p];
        ranked[p].distance = v[(R_xlen_t)position[p]];
    }
    std::sort(ranked, ranked + m, [](const Ranked& x, const Ranked& y) {
        return x.distance < y.distance || (x.distance == y.distance && x.position < y.position);
    });
    double* idx = REAL(order);
    for (R_xlen_t p = 0; p < m; ++p) {
        idx[p] = ranked[p].position;
        position[p] = ranked[p].position;
    }
    // Column of each position: the first point a whose column ends after it.
    for (R_xlen_t p = 0; p < m; ++p) {
        const double at = position[p];
        const R_xlen_t q = (R_xlen_t)at;
        double guess = std::floor(n - 0.5 - std::sqrt(((double)n - 0.5) * ((double)n - 0.5) - 2.0 * at));
        int a = guess < 0 ? 0 : (guess > n - 2 ? n - 2 : (int)guess);
        while (a > 0 && (R_xlen_t)dist.columnStart(a) > q) --a;
        while (a < n - 2 && (R_xlen_t)dist.columnStart(a + 1) <= q) ++a;
        const int b = a + 1 + (int)(q - (R_xlen_t)dist.columnStart(a));
        REAL(di)[p] = v[q];
        INTEGER(ii)[p] = a + 1;
        INTEGER(jj)[p] = b + 1;
    }
    SET_VECTOR_ELT(out, 0, di);
    SET_VECTOR_ELT(out, 1, ii);
    SET_VECTOR_ELT(out, 2, jj);
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(nm, 0, Rf_mkChar("distance"));
    SET_STRING_ELT(nm, 1, Rf_mkChar("i"));
    SET_STRING_ELT(nm, 2, Rf_mkChar("j"));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(8);
    return out;
}

// vltGammaC(distance, i, j, cluster, weights, selfWeight): over ranked
// pairs (from vltRankPairs), pairs weighted by the product of their
// points' weights, plus within-cluster pairs of distance 0 of total weight
// `selfWeight` (the pairs of copies of one sequence, when weights count
// copies): Hubert's gamma (Goodman and Kruskal's gamma of the distance
// against "in different clusters") and the C index ((S - Smin) / (Smax -
// Smin), S the weighted sum of the within-cluster distances, Smin and Smax
// the sums of the smallest and largest distances of the same total weight).
extern "C" SEXP vltGammaC(SEXP dist, SEXP iArg, SEXP jArg, SEXP cluster, SEXP weights,
                          SEXP selfArg) {
    const R_xlen_t m = XLENGTH(dist);
    const double* d = REAL_RO(dist);
    const int* pi = INTEGER(iArg);
    const int* pj = INTEGER(jArg);
    const int* cl = INTEGER(cluster);
    const double* w = REAL_RO(weights);
    const R_xlen_t n = XLENGTH(cluster);
    const double self = Rf_asReal(selfArg);
    if (XLENGTH(iArg) != m || XLENGTH(jArg) != m || XLENGTH(weights) != n || !(self >= 0)) {
        Rf_error("ranked pairs and clustering do not match");
    }
    for (R_xlen_t p = 0; p < m; ++p) {
        if (pi[p] < 1 || pi[p] > n || pj[p] < 1 || pj[p] > n) Rf_error("a ranked pair is out of range");
    }
    double withinWeight = self, betweenWeight = 0.0, withinSum = 0.0;
    for (R_xlen_t p = 0; p < m; ++p) {
        const double u = w[pi[p] - 1] * w[pj[p] - 1];
        if (cl[pi[p] - 1] == cl[pj[p] - 1]) {
            withinWeight += u;
            withinSum += u * d[p];
        } else {
            betweenWeight += u;
        }
    }
    // Gamma: over runs of equal distances, within pairs against between
    // pairs strictly below (discordant) and strictly above (concordant).
    // The pairs of copies join the run at distance 0 (a run of their own
    // when no pair has distance 0).
    double concordant = 0.0, discordant = 0.0, betweenBelow = 0.0;
    bool selfDone = !(self > 0);
    R_xlen_t p = 0;
    while (p < m || !selfDone) {
        double wIn = 0.0, wOut = 0.0;
        if (!selfDone && (p >= m || d[p] >= 0)) {
            selfDone = true;
            wIn = self;
            if (p >= m || d[p] > 0) {
                discordant += wIn * betweenBelow;
                concordant += wIn * (betweenWeight - betweenBelow);
                continue;
            }
        }
        R_xlen_t q = p;
        while (q < m && d[q] == d[p]) {
            const double u = w[pi[q] - 1] * w[pj[q] - 1];
            if (cl[pi[q] - 1] == cl[pj[q] - 1]) wIn += u; else wOut += u;
            ++q;
        }
        discordant += wIn * betweenBelow;
        concordant += wIn * (betweenWeight - betweenBelow - wOut);
        betweenBelow += wOut;
        p = q;
    }
    // C index: the smallest and the largest distances summed up to the
    // within pairs' total weight (a share of the last pair's weight); the
    // pairs of copies count as distances 0.
    double sMin = 0.0, sMax = 0.0, left = withinWeight;
    selfDone = !(self > 0);
    for (R_xlen_t r = 0; r < m && left > 0; ++r) {
        if (!selfDone && d[r] > 0) {
            selfDone = true;
            left -= self < left ? self : left;
            if (!(left > 0)) break;
        }
        const double u = w[pi[r] - 1] * w[pj[r] - 1];
        const double take = u < left ? u : left;
        sMin += take * d[r];
        left -= take;
    }
    left = withinWeight;
    selfDone = !(self > 0);
    for (R_xlen_t r = m - 1; r >= 0 && left > 0; --r) {
        if (!selfDone && d[r] < 0) {
            selfDone = true;
            left -= self < left ? self : left;
            if (!(left > 0)) break;
        }
        const double u = w[pi[r] - 1] * w[pj[r] - 1];
        const double take = u < left ? u : left;
        sMax += take * d[r];
        left -= take;
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, 2));
    REAL(out)[0] = concordant + discordant > 0 ? (concordant - discordant) / (concordant + discordant)
                                               : NA_REAL;
    REAL(out)[1] = sMax > sMin ? (withinSum - sMin) / (sMax - sMin) : NA_REAL;
    UNPROTECT(1);
    return out;
}
