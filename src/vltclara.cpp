#define VLT_UNIT "vltclara"

// The whole-set steps of clustering around medoids, over the columns of
// distances of every distinct sequence to the medoids: the nearest medoid of
// each, the weighted objective, the members of each cluster, the clustering
// of the full set; and the order of a set's rows by their states, for the
// sorted index plot, and the groups of cluster numbers. Each runs on R's
// thread over vectors the caller holds; its scratch is R_alloc'd, so that an
// error or an interrupt leaves nothing behind.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include <R.h>
#include <Rinternals.h>

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

extern "C" {
SEXP vltClaraNearest(SEXP cols, SEXP weights, SEXP order, SEXP gid, SEXP what);
SEXP vltSortRows(SEXP codes, SEXP dims, SEXP rows, SEXP lengths, SEXP fromEnd);
SEXP vltClaraWeights(SEXP weights, SEXP gid, SEXP groups);
SEXP vltIntegerGroups(SEXP x);
}

namespace {

// The dimensions of a double matrix argument.
void readMatrix(SEXP m, const char* name, int& nr, int& nc) {
    SEXP dim = Rf_getAttrib(m, R_DimSymbol);
    if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || Rf_xlength(dim) != 2) {
        Rf_error("'%s' must be a double matrix", name);
    }
    nr = INTEGER(dim)[0];
    nc = INTEGER(dim)[1];
}

// Names a list of values.
SEXP namedList(int n, const char** names) {
    SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
    SEXP nm = PROTECT(Rf_allocVector(STRSXP, n));
    for (int i = 0; i < n; i++) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
    Rf_setAttrib(out, R_NamesSymbol, nm);
    UNPROTECT(2);
    return out;
}

}  // namespace

// For the D x k distances `cols` of the distinct sequences to k medoids,
// visited in the column order `order` (k numbers from 1; NULL: 1 .. k):
// each row's nearest medoid (the first in that order on a tie, as
// max.col(-cols[, order], ties.method = "first")) and its distance, and the
// objective sum(weights * distance) added in row order in extended precision
// as R's sum() adds. `what`: 0 the objective only; 1 also `near` (D, the
// position in `order` from 1) with the members of each cluster (`start`,
// k + 1 offsets from 0 into `members`, the rows from 1 in increasing order
// within each cluster); 2 also, for the full set whose distinct sequence is
// `gid` (from 1), the `clustering` and the `distance` of every sequence.
SEXP vltClaraNearest(SEXP cols, SEXP weights, SEXP order, SEXP gid, SEXP what) {
    int D, k;
    readMatrix(cols, "cols", D, k);
    if (k < 1) Rf_error("'cols' must have a column");
    if (TYPEOF(weights) != REALSXP || Rf_xlength(weights) != D) {
        Rf_error("'weights' must be %d doubles, one per row of 'cols'", D);
    }
    const int mode = Rf_asInteger(what);
    if (mode == NA_INTEGER || mode < 0 || mode > 2) Rf_error("'what' must be 0, 1 or 2");
    int* ord = (int*)R_alloc((size_t)k, sizeof(int));
    if (order == R_NilValue) {
        for (int c = 0; c < k; c++) ord[c] = c;
    } else {
        if (TYPEOF(order) != INTSXP || Rf_xlength(order) != k) {
            Rf_error("'order' must be %d integers", k);
        }
        char* seen = R_alloc((size_t)k, 1);
        std::memset(seen, 0, (size_t)k);
        for (int c = 0; c < k; c++) {
            const int o = INTEGER(order)[c];
            if (o == NA_INTEGER || o < 1 || o > k || seen[o - 1]) {
                Rf_error("'order' must be a permutation of 1 .. %d", k);
            }
            seen[o - 1] = 1;
            ord[c] = o - 1;
        }
    }
    R_xlen_t N = 0;
    if (mode == 2) {
        if (TYPEOF(gid) != INTSXP) Rf_error("'gid' must be integers");
        N = Rf_xlength(gid);
        const int* g = INTEGER(gid);
        for (R_xlen_t i = 0; i < N; i++) {
            if (g[i] == NA_INTEGER || g[i] < 1 || g[i] > D) Rf_error("'gid' must hold 1 .. %d", D);
        }
    }
    const double* x = REAL(cols);
    const double* w = REAL(weights);
    const R_xlen_t dd = D;
    const char* names[] = {"objective", "near", "distance", "start", "members"};
    const char* finalNames[] = {"objective", "clustering", "distance"};
    SEXP out = PROTECT(mode == 2 ? namedList(3, finalNames) : namedList(mode == 1 ? 5 : 1, names));
    int* near = NULL;
    double* dmin = NULL;
    if (mode >= 1) {
        // For the final clustering the per-row values are kept for the spread
        // to the full set only.
        if (mode == 1) {
            SET_VECTOR_ELT(out, 1, Rf_allocVector(INTSXP, dd));
            SET_VECTOR_ELT(out, 2, Rf_allocVector(REALSXP, dd));
            near = INTEGER(VECTOR_ELT(out, 1));
            dmin = REAL(VECTOR_ELT(out, 2));
        } else {
            near = (int*)R_alloc(dd > 0 ? dd : 1, sizeof(int));
            dmin = (double*)R_alloc(dd > 0 ? dd : 1, sizeof(double));
        }
    }
    long double total = 0.0L;
    const double* first = x + (R_xlen_t)ord[0] * dd;
    for (R_xlen_t r = 0; r < dd; r++) {
        double best = first[r];
        int at = 0;
        for (int c = 1; c < k; c++) {
            const double v = x[r + (R_xlen_t)ord[c] * dd];
            if (v < best) {
                best = v;
                at = c;
            }
        }
        const double term = w[r] * best;
        total += term;
        if (near != NULL) {
            near[r] = at + 1;
            dmin[r] = best;
        }
    }
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(total > DBL_MAX    ? R_PosInf
                                         : total < -DBL_MAX ? R_NegInf
                                                            : (double)total));
    if (mode == 1) {
        SEXP start = Rf_allocVector(INTSXP, (R_xlen_t)k + 1);
        SET_VECTOR_ELT(out, 3, start);
        SEXP members = Rf_allocVector(INTSXP, dd);
        SET_VECTOR_ELT(out, 4, members);
        int* gs = INTEGER(start);
        int* gm = INTEGER(members);
        for (int c = 0; c <= k; c++) gs[c] = 0;
        for (R_xlen_t r = 0; r < dd; r++) gs[near[r]]++;
        for (int c = 0; c < k; c++) gs[c + 1] += gs[c];
        int* next = (int*)R_alloc((size_t)k, sizeof(int));
        std::memcpy(next, gs, sizeof(int) * (size_t)k);
        for (R_xlen_t r = 0; r < dd; r++) gm[next[near[r] - 1]++] = (int)(r + 1);
    } else if (mode == 2) {
        SEXP cl = Rf_allocVector(INTSXP, N);
        SET_VECTOR_ELT(out, 1, cl);
        SEXP dist = Rf_allocVector(REALSXP, N);
        SET_VECTOR_ELT(out, 2, dist);
        const int* g = INTEGER(gid);
        int* pc = INTEGER(cl);
        double* pd = REAL(dist);
        for (R_xlen_t i = 0; i < N; i++) {
            pc[i] = near[g[i] - 1];
            pd[i] = dmin[g[i] - 1];
        }
    }
    UNPROTECT(1);
    return out;
}

// The weight of each of `groups` groups: the weights of its members (`gid`,
// from 1) added in row order in plain double arithmetic from 0, as
// rowsum() adds them.
SEXP vltClaraWeights(SEXP weights, SEXP gid, SEXP groups) {
    const int D = Rf_asInteger(groups);
    if (D == NA_INTEGER || D < 0) Rf_error("'groups' must be a count");
    if (TYPEOF(weights) != REALSXP || TYPEOF(gid) != INTSXP ||
        Rf_xlength(weights) != Rf_xlength(gid)) {
        Rf_error("'weights' must be doubles, one per element of 'gid'");
    }
    const R_xlen_t n = Rf_xlength(gid);
    const int* g = INTEGER(gid);
    for (R_xlen_t i = 0; i < n; i++) {
        if (g[i] == NA_INTEGER || g[i] < 1 || g[i] > D) Rf_error("'gid' must hold 1 .. %d", D);
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, D));
    double* s = REAL(out);
    for (int j = 0; j < D; j++) s[j] = 0.0;
    const double* w = REAL(weights);
    for (R_xlen_t i = 0; i < n; i++) s[g[i] - 1] += w[i];
    UNPROTECT(1);
    return out;
}

// The rows `rows` (from 1) of an n x L integer matrix of state codes (from
// 0, NA past the end of a sequence) ordered by their states from the first
// position on (`fromEnd`: from the last state of each sequence backwards,
// by `lengths`), a missing state before every state, ties in the order of
// `rows`: order(codes[rows, 1], codes[rows, 2], ..., na.last = FALSE,
// method = "radix") applied to `rows`. The states are packed into 64-bit
// keys and sorted by a stable radix sort of 16-bit digits from the last one,
// skipping digits that every row shares.
SEXP vltSortRows(SEXP codes, SEXP dims, SEXP rows, SEXP lengths, SEXP fromEnd) {
    if (TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2) Rf_error("'dims' must be two integers");
    const int n = INTEGER(dims)[0];
    const int L = INTEGER(dims)[1];
    const R_xlen_t nn = n;
    if (TYPEOF(codes) != INTSXP || Rf_xlength(codes) != nn * L) {
        Rf_error("'codes' must be an integer matrix of %d x %d", n, L);
    }
    if (TYPEOF(rows) != INTSXP) Rf_error("'rows' must be integers");
    const int end = Rf_asLogical(fromEnd);
    if (end == NA_LOGICAL) Rf_error("'fromEnd' must be TRUE or FALSE");
    if (end && (TYPEOF(lengths) != INTSXP || Rf_xlength(lengths) != nn)) {
        Rf_error("'lengths' must be %d integers", n);
    }
    const R_xlen_t m = Rf_xlength(rows);
    const int* rw = INTEGER(rows);
    for (R_xlen_t i = 0; i < m; i++) {
        if (rw[i] == NA_INTEGER || rw[i] < 1 || rw[i] > n) Rf_error("'rows' must hold 1 .. %d", n);
    }
    const int* c = INTEGER(codes);
    // Every code as a digit from 0 (missing) to the largest code + 1.
    int top = 0;
    for (R_xlen_t i = 0; i < m; i++) {
        const int r = rw[i] - 1;
        for (int p = 0; p < L; p++) {
            const int v = c[r + nn * p];
            if (v != NA_INTEGER) {
                if (v < 0) Rf_error("'codes' must be codes from 0");
                if (v > top) top = v;
            }
        }
    }
    int bits = 1;
    while (bits < 31 && ((int64_t)1 << bits) <= (int64_t)top + 1) bits++;
    const int per = 64 / bits;                 // positions per key word
    const int W = L > 0 ? (L + per - 1) / per : 0;
    SEXP res = PROTECT(Rf_allocVector(INTSXP, m));
    int* outRows = INTEGER(res);
    if (m == 0 || W == 0) {
        for (R_xlen_t i = 0; i < m; i++) outRows[i] = rw[i];
        UNPROTECT(1);
        return res;
    }
    // keys[i * W + w]: word w of row i, the earlier positions in the higher bits.
    uint64_t* keys = (uint64_t*)R_alloc((size_t)m * W, sizeof(uint64_t));
    std::memset(keys, 0, sizeof(uint64_t) * (size_t)m * W);
    // Position by position, so that the codes are read along their columns.
    const int* len = end ? INTEGER(lengths) : NULL;
    int* stop = NULL;
    if (end) {
        stop = (int*)R_alloc((size_t)m, sizeof(int));
        for (R_xlen_t i = 0; i < m; i++) {
            int l = len[rw[i] - 1];
            stop[i] = l == NA_INTEGER || l < 0 ? 0 : l > L ? L : l;
        }
    }
    for (int p = 0; p < L; p++) {
        const int word = p / per;
        const int shift = 64 - bits * (p % per + 1);
        uint64_t* key = keys + word;
        if (end) {
            for (R_xlen_t i = 0; i < m; i++) {
                const int l = stop[i];
                const int v = p < l ? c[rw[i] - 1 + nn * (l - 1 - p)] : NA_INTEGER;
                const uint64_t digit = v == NA_INTEGER ? 0 : (uint64_t)v + 1;
                key[(size_t)i * W] |= digit << shift;
            }
        } else {
            const int* col = c + nn * p;
            for (R_xlen_t i = 0; i < m; i++) {
                const int v = col[rw[i] - 1];
                const uint64_t digit = v == NA_INTEGER ? 0 : (uint64_t)v + 1;
                key[(size_t)i * W] |= digit << shift;
            }
        }
    }
    int* perm = (int*)R_alloc((size_t)m, sizeof(int));
    int* next = (int*)R_alloc((size_t)m, sizeof(int));
    for (R_xlen_t i = 0; i < m; i++) perm[i] = (int)i;
    R_xlen_t* count = (R_xlen_t*)R_alloc(65537, sizeof(R_xlen_t));
    for (int w = W - 1; w >= 0; w--) {
        for (int shift = 0; shift < 64; shift += 16) {
            for (int b = 0; b <= 65536; b++) count[b] = 0;
            for (R_xlen_t i = 0; i < m; i++) {
                count[((keys[(size_t)i * W + w] >> shift) & 0xffff) + 1]++;
            }
            bool one = false;
            for (int b = 1; b <= 65536; b++) {
                if (count[b] == m) {
                    one = true;
                    break;
                }
                if (count[b]) break;
            }
            if (one) continue;
            for (int b = 0; b < 65536; b++) count[b + 1] += count[b];
            for (R_xlen_t i = 0; i < m; i++) {
                const int j = perm[i];
                next[count[(keys[(size_t)j * W + w] >> shift) & 0xffff]++] = j;
            }
            std::swap(perm, next);
        }
    }
    for (R_xlen_t i = 0; i < m; i++) outRows[i] = rw[perm[i]];
    UNPROTECT(1);
    return res;
}

// The groups of an integer vector without NA, as factor() makes them and
// split(seq_along(x), factor(x)) lists them: the factor (codes from 1 in the
// increasing order of the values, the values as text for levels, the names
// of `x` kept) and, for each level, the positions (from 1, increasing) of
// its elements, in one counting pass over a dense range of values or after
// sorting the distinct values.
SEXP vltIntegerGroups(SEXP x) {
    if (TYPEOF(x) != INTSXP) Rf_error("'x' must be integers");
    const R_xlen_t n = Rf_xlength(x);
    const int* v = INTEGER(x);
    int lo = INT_MAX, hi = INT_MIN;
    for (R_xlen_t i = 0; i < n; i++) {
        if (v[i] == NA_INTEGER) Rf_error("'x' must not hold NA");
        if (v[i] < lo) lo = v[i];
        if (v[i] > hi) hi = v[i];
    }
    SEXP codes = PROTECT(Rf_allocVector(INTSXP, n));
    int* cd = INTEGER(codes);
    // The distinct values, increasing, and each element's rank among them.
    int* values = (int*)R_alloc(n > 0 ? (size_t)n : 1, sizeof(int));
    int k = 0;
    if (n > 0 && (double)hi - (double)lo < 4.0 * (double)n + 1024.0) {
        // Dense: a slot per value.
        const size_t span = (size_t)((long long)hi - lo + 1);
        int* slot = (int*)R_alloc(span, sizeof(int));
        std::memset(slot, 0, sizeof(int) * span);
        for (R_xlen_t i = 0; i < n; i++) slot[(size_t)((long long)v[i] - lo)] = 1;
        for (size_t j = 0; j < span; j++) {
            if (slot[j]) {
                values[k++] = (int)((long long)lo + (long long)j);
                slot[j] = k;
            }
        }
        for (R_xlen_t i = 0; i < n; i++) cd[i] = slot[(size_t)((long long)v[i] - lo)];
    } else if (n > 0) {
        std::memcpy(values, v, sizeof(int) * (size_t)n);
        std::sort(values, values + n);
        k = (int)(std::unique(values, values + n) - values);
        for (R_xlen_t i = 0; i < n; i++) {
            cd[i] = (int)(std::lower_bound(values, values + k, v[i]) - values) + 1;
        }
    }
    SEXP nm = Rf_getAttrib(x, R_NamesSymbol);
    if (nm != R_NilValue) Rf_setAttrib(codes, R_NamesSymbol, nm);
    SEXP levels = PROTECT(Rf_allocVector(STRSXP, k));
    char text[16];
    for (int j = 0; j < k; j++) {
        std::snprintf(text, sizeof text, "%d", values[j]);
        SET_STRING_ELT(levels, j, Rf_mkChar(text));
    }
    Rf_setAttrib(codes, R_LevelsSymbol, levels);
    Rf_setAttrib(codes, R_ClassSymbol, Rf_mkString("factor"));
    SEXP members = PROTECT(Rf_allocVector(VECSXP, k));
    R_xlen_t* count = (R_xlen_t*)R_alloc(k > 0 ? (size_t)k : 1, sizeof(R_xlen_t));
    for (int j = 0; j < k; j++) count[j] = 0;
    for (R_xlen_t i = 0; i < n; i++) count[cd[i] - 1]++;
    int** at = (int**)R_alloc(k > 0 ? (size_t)k : 1, sizeof(int*));
    for (int j = 0; j < k; j++) {
        SET_VECTOR_ELT(members, j, Rf_allocVector(INTSXP, count[j]));
        at[j] = INTEGER(VECTOR_ELT(members, j));
    }
    for (R_xlen_t i = 0; i < n; i++) *at[cd[i] - 1]++ = (int)(i + 1);
    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(out, 0, codes);
    SET_VECTOR_ELT(out, 1, members);
    UNPROTECT(4);
    return out;
}
