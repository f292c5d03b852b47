#define VLT_UNIT "describe"

// Descriptions of a sequence set that read every position of every sequence:
// transition counts, the measures of each sequence, the state counts of each
// position, and the sums of the discrepancy analysis of a distance matrix
// under many relabellings at once.
//
// Every function here reads the set as R made it (codes from 0, NA after each
// end, lengths, optional spell durations, case weights) and checks whatever
// could make it read or write outside an object; the argument checks users
// see live in R. Scratch comes from R_alloc, so an error at any point leaves
// nothing behind.

#include <R.h>
#include <Rinternals.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VLT_DESCRIBE_X86 1
#endif

#include "vltdebug.h"
#include "vltsimd.h"

extern "C" {
SEXP vltTransitionCounts(SEXP codes, SEXP lengths, SEXP durations, SEXP weights, SEXP nstates,
                         SEXP groups, SEXP ngroups, SEXP mode);
SEXP vltIndicators(SEXP codes, SEXP lengths, SEXP durations, SEXP nstates);
SEXP vltStateCounts(SEXP codes, SEXP lengths, SEXP weights, SEXP nstates);
SEXP vltDiscrepancySums(SEXP d, SEXP weights, SEXP labels, SEXP ngroups, SEXP threads);
SEXP vltDiscrepancyRows(SEXP d, SEXP weights, SEXP labels);
}

namespace {

// The shape of a set's code matrix, checked against its lengths, weights and
// durations; every code inside a sequence's length must be a state.
struct SetShape {
    R_xlen_t n;
    int len;
    int states;
};

SetShape checkSet(SEXP codes, SEXP lengths, SEXP weights, SEXP durations, SEXP nstates) {
    if (TYPEOF(codes) != INTSXP) Rf_error("the codes must be an integer matrix");
    SEXP dim = Rf_getAttrib(codes, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) Rf_error("the codes must be a matrix");
    SetShape s;
    s.n = INTEGER(dim)[0];
    s.len = INTEGER(dim)[1];
    if (TYPEOF(nstates) != INTSXP || Rf_xlength(nstates) != 1 || INTEGER(nstates)[0] == NA_INTEGER ||
        INTEGER(nstates)[0] < 0) {
        Rf_error("the number of states must be a count");
    }
    s.states = INTEGER(nstates)[0];
    if (TYPEOF(lengths) != INTSXP || Rf_xlength(lengths) != s.n) {
        Rf_error("the lengths must be an integer vector of one count per sequence");
    }
    const int* len = INTEGER(lengths);
    const int* code = INTEGER(codes);
    for (R_xlen_t i = 0; i < s.n; i++) {
        if (len[i] == NA_INTEGER || len[i] < 0 || len[i] > s.len) {
            Rf_error("the length of sequence %lld is not between 0 and %d", (long long)i + 1, s.len);
        }
    }
    for (int t = 0; t < s.len; t++) {
        const int* col = code + (R_xlen_t)t * s.n;
        for (R_xlen_t i = 0; i < s.n; i++) {
            if (t < len[i] && (col[i] == NA_INTEGER || col[i] < 0 || col[i] >= s.states)) {
                Rf_error("sequence %lld holds a code that is not a state at position %d",
                         (long long)i + 1, t + 1);
            }
        }
    }
    if (weights != R_NilValue && (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != s.n)) {
        Rf_error("the weights must be a double vector of one weight per sequence");
    }
    if (durations != R_NilValue &&
        (TYPEOF(durations) != REALSXP || Rf_xlength(durations) != s.n * (R_xlen_t)s.len)) {
        Rf_error("the durations must be a double matrix of the shape of the codes");
    }
    return s;
}

}  // namespace

// Weighted counts of the pairs (state at t, state at t + 1) within each
// sequence, staying in a state included. `mode`:
//   0  one a x a matrix per step t -> t + 1 (an a x a x (L - 1) array);
//   1  the sum of those matrices, added step after step;
//   2  one a x a matrix per group (`groups`: 0-based group of each sequence;
//      with `durations`, a spell of whole duration d counts d - 1 stays and
//      one move to the next spell, as the positions it stands for would).
// The counts of a step add the weights in the order of the sequences, and
// mode 1 adds the steps in their order: the same sums, in the same order, as
// the tables by position that the transition-rate costs were first built
// from, so those costs keep their bits.
SEXP vltTransitionCounts(SEXP codes, SEXP lengths, SEXP durations, SEXP weights, SEXP nstates,
                         SEXP groups, SEXP ngroups, SEXP mode) {
    VLT_TRACE(5, "vltTransitionCounts\n");
    SetShape s = checkSet(codes, lengths, weights, durations, nstates);
    if (weights == R_NilValue) Rf_error("the weights must be given");
    if (TYPEOF(mode) != INTSXP || Rf_xlength(mode) != 1 || INTEGER(mode)[0] < 0 || INTEGER(mode)[0] > 2) {
        Rf_error("the mode must be 0, 1 or 2");
    }
    const int m = INTEGER(mode)[0];
    int G = 1;
    const int* grp = NULL;
    if (m == 2) {
        if (TYPEOF(ngroups) != INTSXP || Rf_xlength(ngroups) != 1 || INTEGER(ngroups)[0] < 1) {
            Rf_error("the number of groups must be a positive count");
        }
        G = INTEGER(ngroups)[0];
        if (TYPEOF(groups) != INTSXP || Rf_xlength(groups) != s.n) {
            Rf_error("the groups must be an integer vector of one group per sequence");
        }
        grp = INTEGER(groups);
        for (R_xlen_t i = 0; i < s.n; i++) {
            if (grp[i] == NA_INTEGER || grp[i] < 0 || grp[i] >= G) {
                Rf_error("the group of sequence %lld is not between 0 and %d", (long long)i + 1, G - 1);
            }
        }
    }
    const R_xlen_t a = s.states;
    const R_xlen_t cells = a * a;
    const int steps = s.len > 1 ? s.len - 1 : 0;
    const int* len = INTEGER(lengths);
    const int* code = INTEGER(codes);
    const double* w = REAL(weights);
    const R_xlen_t n = s.n;

    SEXP out;
    if (m == 0) {
        out = PROTECT(Rf_alloc3DArray(REALSXP, (int)a, (int)a, steps));
    } else if (m == 1) {
        out = PROTECT(Rf_allocMatrix(REALSXP, (int)a, (int)a));
    } else {
        out = PROTECT(Rf_alloc3DArray(REALSXP, (int)a, (int)a, G));
    }
    double* res = REAL(out);
    std::memset(res, 0, sizeof(double) * (size_t)Rf_xlength(out));

    if (m == 2 && durations != R_NilValue) {
        const double* dur = REAL(durations);
        for (R_xlen_t i = 0; i < n; i++) {
            double* base = res + cells * grp[i];
            for (int k = 0; k < len[i]; k++) {
                const int from = code[i + (R_xlen_t)k * n];
                base[from + a * from] += w[i] * (dur[i + (R_xlen_t)k * n] - 1.0);
                if (k + 1 < len[i]) base[from + a * code[i + (R_xlen_t)(k + 1) * n]] += w[i];
            }
        }
    } else if (m == 2) {
        for (int t = 0; t < steps; t++) {
            const int* now = code + (R_xlen_t)t * n;
            const int* next = now + n;
            for (R_xlen_t i = 0; i < n; i++) {
                if (len[i] > t + 1) res[cells * grp[i] + now[i] + a * next[i]] += w[i];
            }
        }
    } else {
        double* step = m == 0 ? NULL : (double*)R_alloc((size_t)cells > 0 ? (size_t)cells : 1, sizeof(double));
        for (int t = 0; t < steps; t++) {
            double* into = m == 0 ? res + cells * t : step;
            if (m == 1) std::memset(step, 0, sizeof(double) * (size_t)cells);
            const int* now = code + (R_xlen_t)t * n;
            const int* next = now + n;
            for (R_xlen_t i = 0; i < n; i++) {
                if (len[i] > t + 1) into[now[i] + a * next[i]] += w[i];
            }
            if (m == 1) for (R_xlen_t c = 0; c < cells; c++) res[c] = res[c] + step[c];
        }
    }
    UNPROTECT(1);
    return out;
}

// The measures of each sequence, one row each (n x 9, by column): length,
// spells, transitions, distinct states, entropy, normalized entropy,
// complexity, turbulence and the number of distinct subsequences of the
// sequence of distinct successive states (the empty one included). Spells
// are runs of one state (consecutive spells in the same state are one);
// time is counted in positions or, with `durations`, in durations.
SEXP vltIndicators(SEXP codes, SEXP lengths, SEXP durations, SEXP nstates) {
    VLT_TRACE(5, "vltIndicators\n");
    SetShape s = checkSet(codes, lengths, R_NilValue, durations, nstates);
    const R_xlen_t n = s.n;
    const int a = s.states;
    const int* len = INTEGER(lengths);
    const int* code = INTEGER(codes);
    const double* dur = durations == R_NilValue ? NULL : REAL(durations);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)n, 9));
    double* res = REAL(out);
    double* col[9];
    for (int k = 0; k < 9; k++) col[k] = res + n * k;

    // Scratch, sized once: time in each state and the last spell (from 1) in
    // each state, reset after each sequence for the states it visited; the
    // visited states; the spell durations; the subsequence counts by prefix.
    const size_t as = a > 0 ? (size_t)a : 1;
    const size_t ls = (size_t)s.len + 1;
    double* timeIn = (double*)R_alloc(as, sizeof(double));
    int* lastSpell = (int*)R_alloc(as, sizeof(int));
    int* visited = (int*)R_alloc(as, sizeof(int));
    double* spellTime = (double*)R_alloc(ls, sizeof(double));
    double* prefixCount = (double*)R_alloc(ls, sizeof(double));
    for (int k = 0; k < a; k++) { timeIn[k] = 0.0; lastSpell[k] = 0; }
    const double logA = a > 1 ? std::log((double)a) : 0.0;

    for (R_xlen_t i = 0; i < n; i++) {
        const int L = len[i];
        int nvisited = 0;
        int spells = 0;
        double total = 0.0;
        int prev = -1;
        prefixCount[0] = 1.0;
        for (int k = 0; k < L; k++) {
            const int st = code[i + (R_xlen_t)k * n];
            const double dt = dur ? dur[i + (R_xlen_t)k * n] : 1.0;
            total += dt;
            if (timeIn[st] == 0.0 && lastSpell[st] == 0) visited[nvisited++] = st;
            timeIn[st] += dt;
            if (st != prev) {
                // A new spell: distinct subsequences double, less those that
                // ended with the last spell in this state.
                spells++;
                spellTime[spells - 1] = dt;
                const int before = lastSpell[st];
                prefixCount[spells] = 2.0 * prefixCount[spells - 1] -
                                      (before > 0 ? prefixCount[before - 1] : 0.0);
                lastSpell[st] = spells;
                prev = st;
            } else {
                spellTime[spells - 1] += dt;
            }
        }
        double entropy = 0.0;
        for (int v = 0; v < nvisited; v++) {
            const int st = visited[v];
            const double p = timeIn[st] / total;
            if (p > 0.0) entropy -= p * std::log(p);
            timeIn[st] = 0.0;
            lastSpell[st] = 0;
        }
        col[0][i] = total;
        col[1][i] = spells;
        col[2][i] = spells > 0 ? spells - 1 : 0;
        col[3][i] = nvisited;
        if (L == 0) {
            for (int k = 4; k < 9; k++) col[k][i] = NA_REAL;
            continue;
        }
        const double normalized = a > 1 ? entropy / logA : 0.0;
        col[4][i] = entropy;
        col[5][i] = normalized;
        col[6][i] = total > 1.0 ? std::sqrt(((double)(spells - 1) / (total - 1.0)) * normalized) : 0.0;
        const double mean = total / spells;
        double var = 0.0;
        for (int k = 0; k < spells; k++) {
            const double dev = spellTime[k] - mean;
            var += dev * dev;
        }
        var /= spells;
        const double varMax = (spells - 1) * (1.0 - mean) * (1.0 - mean);
        col[7][i] = std::log2(prefixCount[spells] * (varMax + 1.0) / (var + 1.0));
        col[8][i] = prefixCount[spells];
    }
    UNPROTECT(1);
    return out;
}

// Weighted number of sequences in each state at each position: an a x L
// matrix.
SEXP vltStateCounts(SEXP codes, SEXP lengths, SEXP weights, SEXP nstates) {
    VLT_TRACE(5, "vltStateCounts\n");
    SetShape s = checkSet(codes, lengths, weights, R_NilValue, nstates);
    if (weights == R_NilValue) Rf_error("the weights must be given");
    const R_xlen_t n = s.n;
    const R_xlen_t a = s.states;
    const int* len = INTEGER(lengths);
    const int* code = INTEGER(codes);
    const double* w = REAL(weights);
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, (int)a, s.len));
    double* res = REAL(out);
    std::memset(res, 0, sizeof(double) * (size_t)Rf_xlength(out));
    for (int t = 0; t < s.len; t++) {
        const int* now = code + (R_xlen_t)t * n;
        double* into = res + a * t;
        for (R_xlen_t i = 0; i < n; i++) {
            if (len[i] > t) into[now[i]] += w[i];
        }
    }
    UNPROTECT(1);
    return out;
}

// ---- Discrepancy analysis ---------------------------------------------------
//
// For relabellings p = 1 .. P of the sequences into G groups, the sums
//   S[p, g] = sum over pairs i < j with label_p(i) = label_p(j) = g of
//             w_i w_j d_ij,
// read from the `dist` vector (column j holds d_ij for i > j, contiguous).
// Each column j gathers, for every relabelling at once, the weighted
// distances to the later sequences that share its label; its total then goes
// to the group of j. The matrix is read once for all relabellings, in tiles
// of columns by relabellings, so that the labels of a tile stay in cache.
//
// Bits: every acc[j][p] adds its terms in the order of i, whatever the tile,
// the instruction set or the thread; each tile of columns keeps its own
// partial sums, and R's thread adds the tiles' partials in the order of the
// columns. The result is the same double for any number of threads and on
// either kernel (both add w_i d_ij or exactly 0.0 to every lane, in order).

namespace {

const int kColumnsPerTile = 32;
const int kLabelsPerTile = 256;

struct DiscrepancyJob {
    const double* d;
    const double* w;
    const uint8_t* lab;  // N x P, the P labels of a sequence contiguous
    R_xlen_t n;
    int P;
    int G;
    int columnTiles;
    int labelTiles;
    double* partial;     // columnTiles x P x G
    int simd;
    std::atomic<int> next;
};

inline R_xlen_t distIndex(R_xlen_t n, R_xlen_t j) { return j * n - j * (j + 1) / 2; }

// acc[p] += (li[p] == lj[p]) ? wd : 0.0 for p in [0, count).
inline void accumulatePortable(double* acc, const uint8_t* li, const uint8_t* lj, double wd, int count) {
    for (int p = 0; p < count; p++) acc[p] += li[p] == lj[p] ? wd : 0.0;
}

#ifdef VLT_DESCRIBE_X86
__attribute__((target("avx2")))
void accumulateAvx2(double* acc, const uint8_t* li, const uint8_t* lj, double wd, int count) {
    const __m256d value = _mm256_set1_pd(wd);
    int p = 0;
    for (; p + 16 <= count; p += 16) {
        const __m128i eq = _mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)(li + p)),
                                          _mm_loadu_si128((const __m128i*)(lj + p)));
        const __m128i part[4] = {eq, _mm_srli_si128(eq, 4), _mm_srli_si128(eq, 8), _mm_srli_si128(eq, 12)};
        for (int q = 0; q < 4; q++) {
            const __m256d mask = _mm256_castsi256_pd(_mm256_cvtepi8_epi64(part[q]));
            double* at = acc + p + 4 * q;
            _mm256_storeu_pd(at, _mm256_add_pd(_mm256_loadu_pd(at), _mm256_and_pd(mask, value)));
        }
    }
    accumulatePortable(acc + p, li + p, lj + p, wd, count - p);
}
#endif

void runTile(DiscrepancyJob& job, int tile, double* acc) {
    const int ct = tile / job.labelTiles;
    const int lt = tile % job.labelTiles;
    const R_xlen_t j0 = (R_xlen_t)ct * kColumnsPerTile;
    const R_xlen_t j1 = j0 + kColumnsPerTile < job.n ? j0 + kColumnsPerTile : job.n;
    const int p0 = lt * kLabelsPerTile;
    const int count = p0 + kLabelsPerTile < job.P ? kLabelsPerTile : job.P - p0;
    const int P = job.P;
    std::memset(acc, 0, sizeof(double) * (size_t)kColumnsPerTile * kLabelsPerTile);
    for (R_xlen_t i = j0 + 1; i < job.n; i++) {
        const uint8_t* li = job.lab + i * P + p0;
        const double wi = job.w[i];
        const R_xlen_t jend = i < j1 ? i : j1;
        for (R_xlen_t j = j0; j < jend; j++) {
            const double wd = wi * job.d[distIndex(job.n, j) + (i - j - 1)];
            double* a = acc + (j - j0) * kLabelsPerTile;
            const uint8_t* lj = job.lab + j * P + p0;
#ifdef VLT_DESCRIBE_X86
            if (job.simd != VLT_SIMD_PORTABLE) {
                accumulateAvx2(a, li, lj, wd, count);
                continue;
            }
#endif
            accumulatePortable(a, li, lj, wd, count);
        }
    }
    // The column totals, in column order, to the groups of the columns.
    double* part = job.partial + (size_t)ct * P * job.G;
    for (R_xlen_t j = j0; j < j1; j++) {
        const uint8_t* lj = job.lab + j * P + p0;
        const double* a = acc + (j - j0) * kLabelsPerTile;
        const double wj = job.w[j];
        for (int p = 0; p < count; p++) {
            double* cell = part + (size_t)(p0 + p) * job.G + lj[p];
            *cell = *cell + wj * a[p];
        }
    }
}

void discrepancyWorker(DiscrepancyJob* job, double* acc) {
    const int tiles = job->columnTiles * job->labelTiles;
    for (;;) {
        const int tile = job->next.fetch_add(1);
        if (tile >= tiles) return;
        runTile(*job, tile, acc);
    }
}

R_xlen_t checkDist(SEXP d, SEXP weights) {
    if (TYPEOF(d) != REALSXP) Rf_error("the distances must be a double vector in 'dist' order");
    if (TYPEOF(weights) != REALSXP) Rf_error("the weights must be a double vector");
    const R_xlen_t n = Rf_xlength(weights);
    if ((double)Rf_xlength(d) != (double)n * (n - 1) / 2) {
        Rf_error("the distances hold %lld values, not the %.0f pairs of %lld sequences",
                 (long long)Rf_xlength(d), (double)n * (n - 1) / 2, (long long)n);
    }
    return n;
}

}  // namespace

// S[p, g] for the P relabellings of `labels` (an integer G-group label from 0
// per sequence and relabelling, a P x N matrix), as a P x G matrix.
SEXP vltDiscrepancySums(SEXP d, SEXP weights, SEXP labels, SEXP ngroups, SEXP threads) {
    VLT_TRACE(5, "vltDiscrepancySums\n");
    const R_xlen_t n = checkDist(d, weights);
    if (TYPEOF(ngroups) != INTSXP || Rf_xlength(ngroups) != 1 || INTEGER(ngroups)[0] < 1 ||
        INTEGER(ngroups)[0] > 256) {
        Rf_error("the number of groups must be between 1 and 256");
    }
    const int G = INTEGER(ngroups)[0];
    if (TYPEOF(labels) != INTSXP || n == 0 || Rf_xlength(labels) % n != 0) {
        Rf_error("the labels must be an integer matrix of one column per sequence");
    }
    const R_xlen_t PP = Rf_xlength(labels) / n;
    if (PP > 1000000000) Rf_error("too many relabellings");
    const int P = (int)PP;
    if (TYPEOF(threads) != INTSXP || Rf_xlength(threads) != 1 || INTEGER(threads)[0] < 1) {
        Rf_error("the number of threads must be a positive count");
    }
    const int simd = vltSimdConfigure() & VLT_SIMD_SET;
    const int* lab = INTEGER(labels);
    uint8_t* small = (uint8_t*)R_alloc((size_t)n * P, 1);
    for (R_xlen_t k = 0; k < (R_xlen_t)n * P; k++) {
        if (lab[k] == NA_INTEGER || lab[k] < 0 || lab[k] >= G) Rf_error("a label is not between 0 and %d", G - 1);
        small[k] = (uint8_t)lab[k];
    }
    DiscrepancyJob job;
    job.d = REAL(d);
    job.w = REAL(weights);
    job.lab = small;
    job.n = n;
    job.P = P;
    job.G = G;
    job.columnTiles = (int)((n + kColumnsPerTile - 1) / kColumnsPerTile);
    job.labelTiles = (P + kLabelsPerTile - 1) / kLabelsPerTile;
    job.simd = simd;
    job.next.store(0);
    const size_t partSize = (size_t)job.columnTiles * P * G;
    job.partial = (double*)R_alloc(partSize > 0 ? partSize : 1, sizeof(double));
    std::memset(job.partial, 0, sizeof(double) * partSize);

    const int tiles = job.columnTiles * job.labelTiles;
    int nt = INTEGER(threads)[0];
    if (nt > tiles) nt = tiles > 0 ? tiles : 1;
    const size_t accSize = (size_t)kColumnsPerTile * kLabelsPerTile;
    double* accs = (double*)R_alloc(accSize * (size_t)nt, sizeof(double));
    // Workers call no R API; R's thread works too and then waits for them. A
    // thread that cannot be started leaves its share to the others.
    std::vector<std::thread> workers;
    try {
        workers.reserve((size_t)nt - 1);
        for (int t = 1; t < nt; t++) workers.emplace_back(discrepancyWorker, &job, accs + accSize * t);
    } catch (...) {
    }
    discrepancyWorker(&job, accs);
    for (size_t t = 0; t < workers.size(); t++) workers[t].join();

    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, P, G));
    double* res = REAL(out);
    for (R_xlen_t k = 0; k < (R_xlen_t)P * G; k++) res[k] = 0.0;
    for (int ct = 0; ct < job.columnTiles; ct++) {
        const double* part = job.partial + (size_t)ct * P * G;
        for (int p = 0; p < P; p++) {
            for (int g = 0; g < G; g++) res[p + (R_xlen_t)P * g] += part[(size_t)p * G + g];
        }
    }
    UNPROTECT(1);
    return out;
}

// For each sequence, the weighted sum of its distances to the other members
// of its group: sum over j != i with label(j) = label(i) of w_j d_ij.
SEXP vltDiscrepancyRows(SEXP d, SEXP weights, SEXP labels) {
    VLT_TRACE(5, "vltDiscrepancyRows\n");
    const R_xlen_t n = checkDist(d, weights);
    if (TYPEOF(labels) != INTSXP || Rf_xlength(labels) != n) {
        Rf_error("the labels must be an integer vector of one label per sequence");
    }
    const double* dd = REAL(d);
    const double* w = REAL(weights);
    const int* lab = INTEGER(labels);
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    double* res = REAL(out);
    for (R_xlen_t i = 0; i < n; i++) res[i] = 0.0;
    for (R_xlen_t j = 0; j < n; j++) {
        const double* colj = dd + distIndex(n, j) - j - 1;
        for (R_xlen_t i = j + 1; i < n; i++) {
            if (lab[i] != lab[j]) continue;
            res[j] += w[i] * colj[i];
            res[i] += w[j] * colj[i];
        }
    }
    UNPROTECT(1);
    return out;
}
