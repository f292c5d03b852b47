#define VLT_UNIT "vltseq"

// Building a sequence set over the whole set at once: the distinct values of
// a table of states, their codes over an alphabet, the missing-value rules,
// the groups of identical sequences, the spells of a set and its native
// arguments.
//
// Each entry point gives exactly what the plain R code it replaces gives
// (match(), unique(), the masks of the missing rules, the pasted row keys,
// tapply(sum)); where it cannot decide that cheaply (a string that matches no
// key by identity, which R may still match after translating encodings) it
// returns NULL and the R side takes its plain path. Scratch memory comes from
// R_alloc, which R releases when the call ends, error or not.

#include <R.h>
#include <Rinternals.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <new>

#include "vltdebug.h"

extern "C" {
SEXP vltSeqDistinctValues(SEXP x);
SEXP vltSeqCode(SEXP x, SEXP dims, SEXP key);
SEXP vltSeqMissing(SEXP codes, SEXP dims, SEXP rules, SEXP missingCode, SEXP reuse);
SEXP vltSeqGroups(SEXP codes, SEXP dims, SEXP durations);
SEXP vltSeqPrepare(SEXP codes, SEXP dims, SEXP lengths, SEXP durations, SEXP map, SEXP first);
SEXP vltSeqGroupSums(SEXP weights, SEXP map, SEXP groups);
SEXP vltSeqSpells(SEXP codes, SEXP dims, SEXP lengths);
}

namespace {

inline uint64_t mix64(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

// A hint to fetch a line that a probe will soon read (nothing where the
// compiler has no such builtin).
inline void prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

inline uint64_t hashPointer(SEXP s) { return mix64((uint64_t)(uintptr_t)s); }

// A double as R's match() and unique() compare it: 0 and -0 are one value.
inline uint64_t doubleBits(double v) {
    if (v == 0.0) v = 0.0;
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Open addressing over a power-of-two table of slots holding an index into
// the caller's entries (-1: empty). Sized for at least twice the entries.
struct SlotTable {
    int* slot;
    uint64_t mask;
    explicit SlotTable(R_xlen_t entries) {
        uint64_t size = 16;
        while (size < 2 * (uint64_t)entries) size <<= 1;
        slot = (int*)R_alloc(size, sizeof(int));
        for (uint64_t k = 0; k < size; k++) slot[k] = -1;
        mask = size - 1;
    }
};

// Distinct CHARSXPs by identity, in order of first appearance.
struct StringSet {
    SlotTable table;
    SEXP* item;
    int count = 0;
    explicit StringSet(R_xlen_t capacity) : table(capacity) {
        item = (SEXP*)R_alloc(capacity > 0 ? capacity : 1, sizeof(SEXP));
    }
    // The index of `s`, inserting it when `insert` (else -1 when absent).
    int find(SEXP s, bool insert) {
        uint64_t k = hashPointer(s) & table.mask;
        while (table.slot[k] >= 0) {
            if (item[table.slot[k]] == s) return table.slot[k];
            k = (k + 1) & table.mask;
        }
        if (!insert) return -1;
        item[count] = s;
        table.slot[k] = count;
        return count++;
    }
};

// Distinct doubles by value (0 and -0 one value), in order of first
// appearance; NaN is never inserted.
struct NumberSet {
    SlotTable table;
    double* item;
    int count = 0;
    explicit NumberSet(R_xlen_t capacity) : table(capacity) {
        item = (double*)R_alloc(capacity > 0 ? capacity : 1, sizeof(double));
    }
    int find(double v, bool insert) {
        uint64_t k = mix64(doubleBits(v)) & table.mask;
        while (table.slot[k] >= 0) {
            if (item[table.slot[k]] == v) return table.slot[k];
            k = (k + 1) & table.mask;
        }
        if (!insert) return -1;
        item[count] = v;
        table.slot[k] = count;
        return count++;
    }
};

bool isFactorColumn(SEXP col) {
    return TYPEOF(col) == INTSXP && TYPEOF(Rf_getAttrib(col, R_LevelsSymbol)) == STRSXP;
}

// The columns of a list must all be character vectors or factors of `n`
// elements; the R side only sends such lists.
void checkColumns(SEXP x, R_xlen_t n) {
    for (R_xlen_t j = 0; j < Rf_xlength(x); j++) {
        SEXP col = VECTOR_ELT(x, j);
        if (!(TYPEOF(col) == STRSXP || isFactorColumn(col)) || Rf_xlength(col) != n) {
            Rf_error("column %d must be a character vector or a factor of %lld elements", (int)(j + 1),
                     (long long)n);
        }
    }
}

void readDims(SEXP dims, int& n, int& L) {
    if (TYPEOF(dims) != INTSXP || Rf_xlength(dims) != 2 || INTEGER(dims)[0] == NA_INTEGER ||
        INTEGER(dims)[1] == NA_INTEGER || INTEGER(dims)[0] < 0 || INTEGER(dims)[1] < 0) {
        Rf_error("the dimensions must be two counts of at least 0");
    }
    n = INTEGER(dims)[0];
    L = INTEGER(dims)[1];
}

// The dimensions n x L of a code matrix, and the check that `codes` is one.
void readCodes(SEXP codes, SEXP dims, int& n, int& L) {
    readDims(dims, n, L);
    if (TYPEOF(codes) != INTSXP || Rf_xlength(codes) != (R_xlen_t)n * L) {
        Rf_error("the codes must be an integer matrix of %d x %d", n, L);
    }
}

SEXP makeMatrix(SEXPTYPE type, int n, int L) {
    SEXP out = PROTECT(Rf_allocMatrix(type, n, L));
    UNPROTECT(1);
    return out;
}

}  // namespace

// The distinct values of a vector of states other than NA, in order of first
// appearance (a matrix column after column; a list of character or factor
// columns likewise): strings by identity, numbers by value. The caller runs
// unique() on the strings, which merges any two that differ only in their
// encoding, so the result is unique() of the non-missing values.
SEXP vltSeqDistinctValues(SEXP x) {
    VLT_TRACE(5, "vltSeqDistinctValues\n");
    if (TYPEOF(x) == STRSXP || TYPEOF(x) == VECSXP) {
        R_xlen_t total = 0;
        if (TYPEOF(x) == VECSXP) {
            const R_xlen_t n = Rf_xlength(x) ? Rf_xlength(VECTOR_ELT(x, 0)) : 0;
            checkColumns(x, n);
            for (R_xlen_t j = 0; j < Rf_xlength(x); j++) {
                SEXP col = VECTOR_ELT(x, j);
                total += TYPEOF(col) == STRSXP ? n : Rf_xlength(Rf_getAttrib(col, R_LevelsSymbol));
            }
        } else {
            total = Rf_xlength(x);
        }
        // Distinct values are at most the elements, and in practice few:
        // grow the set by rebuilding only when it fills.
        R_xlen_t capacity = total < 1024 ? total : 1024;
        StringSet* set = new (R_alloc(1, sizeof(StringSet))) StringSet(capacity);
        auto add = [&](SEXP s) {
            if (s == NA_STRING) return;
            if (set->count == capacity && set->find(s, false) < 0) {
                R_xlen_t bigger = capacity * 4 < total ? capacity * 4 : total;
                StringSet* grown = new (R_alloc(1, sizeof(StringSet))) StringSet(bigger);
                for (int k = 0; k < set->count; k++) grown->find(set->item[k], true);
                set = grown;
                capacity = bigger;
            }
            set->find(s, true);
        };
        if (TYPEOF(x) == STRSXP) {
            const SEXP* v = STRING_PTR_RO(x);
            for (R_xlen_t i = 0; i < total; i++) add(v[i]);
        } else {
            for (R_xlen_t j = 0; j < Rf_xlength(x); j++) {
                SEXP col = VECTOR_ELT(x, j);
                if (TYPEOF(col) == STRSXP) {
                    const SEXP* v = STRING_PTR_RO(col);
                    for (R_xlen_t i = 0; i < Rf_xlength(col); i++) add(v[i]);
                } else {
                    SEXP lev = Rf_getAttrib(col, R_LevelsSymbol);
                    const int nlev = (int)Rf_xlength(lev);
                    char* seen = (char*)R_alloc(nlev + 1, 1);
                    std::memset(seen, 0, nlev + 1);
                    const int* f = INTEGER(col);
                    for (R_xlen_t i = 0; i < Rf_xlength(col); i++) {
                        const int c = f[i];
                        if (c == NA_INTEGER || c < 1 || c > nlev || seen[c]) continue;
                        seen[c] = 1;
                        add(STRING_ELT(lev, c - 1));
                    }
                }
            }
        }
        SEXP out = PROTECT(Rf_allocVector(STRSXP, set->count));
        for (int k = 0; k < set->count; k++) SET_STRING_ELT(out, k, set->item[k]);
        UNPROTECT(1);
        return out;
    }
    if (TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP) {
        const R_xlen_t total = Rf_xlength(x);
        R_xlen_t capacity = total < 1024 ? total : 1024;
        NumberSet* set = new (R_alloc(1, sizeof(NumberSet))) NumberSet(capacity);
        auto add = [&](double v) {
            if (set->count == capacity && set->find(v, false) < 0) {
                R_xlen_t bigger = capacity * 4 < total ? capacity * 4 : total;
                NumberSet* grown = new (R_alloc(1, sizeof(NumberSet))) NumberSet(bigger);
                for (int k = 0; k < set->count; k++) grown->find(set->item[k], true);
                set = grown;
                capacity = bigger;
            }
            set->find(v, true);
        };
        if (TYPEOF(x) == INTSXP) {
            const int* v = INTEGER(x);
            for (R_xlen_t i = 0; i < total; i++) if (v[i] != NA_INTEGER) add((double)v[i]);
            SEXP out = PROTECT(Rf_allocVector(INTSXP, set->count));
            for (int k = 0; k < set->count; k++) INTEGER(out)[k] = (int)set->item[k];
            UNPROTECT(1);
            return out;
        }
        const double* v = REAL(x);
        for (R_xlen_t i = 0; i < total; i++) if (!ISNAN(v[i])) add(v[i]);
        SEXP out = PROTECT(Rf_allocVector(REALSXP, set->count));
        for (int k = 0; k < set->count; k++) REAL(out)[k] = set->item[k];
        UNPROTECT(1);
        return out;
    }
    Rf_error("the states must be a character, integer or double vector, or a list of columns");
}

// Codes from 0 of an n x L table of states over `key` (NA where the value is
// missing), as match(values, key) - 1 gives them: strings (a character matrix
// or a list of character and factor columns) against a character key by
// identity, numbers against a numeric key by value. NULL when a value that
// is not missing matches no key, which the caller settles with match().
SEXP vltSeqCode(SEXP x, SEXP dims, SEXP key) {
    VLT_TRACE(5, "vltSeqCode\n");
    int n, L;
    readDims(dims, n, L);
    const R_xlen_t nn = n;
    const R_xlen_t cells = nn * L;
    const bool strings = TYPEOF(x) == STRSXP || TYPEOF(x) == VECSXP;
    if (strings ? TYPEOF(key) != STRSXP : !(TYPEOF(key) == INTSXP || TYPEOF(key) == REALSXP)) {
        Rf_error("the key must be of the kind of the states (character or numeric)");
    }
    if (TYPEOF(x) == VECSXP) {
        if (Rf_xlength(x) != L) Rf_error("the table must hold %d columns", L);
        checkColumns(x, nn);
    } else if (!(TYPEOF(x) == STRSXP || TYPEOF(x) == INTSXP || TYPEOF(x) == REALSXP) ||
               Rf_xlength(x) != cells) {
        Rf_error("the states must be a vector of %d x %d values", n, L);
    }
    const int nkey = (int)Rf_xlength(key);
    SEXP out = PROTECT(makeMatrix(INTSXP, n, L));
    int* code = INTEGER(out);
    bool unmatched = false;
    if (strings) {
        StringSet* set = new (R_alloc(1, sizeof(StringSet))) StringSet(nkey);
        int* codeOfItem = (int*)R_alloc(nkey > 0 ? nkey : 1, sizeof(int));
        // A key that repeats a string matches its first place, as match() does.
        for (int k = 0; k < nkey; k++) {
            const int before = set->count;
            const int at = set->find(STRING_ELT(key, k), true);
            if (set->count > before) codeOfItem[at] = k;
        }
        // Sequences repeat their states: the last string looked up is kept.
        SEXP lastString = NULL;
        int lastCode = NA_INTEGER;
        auto lookup = [&](SEXP s) -> int {
            if (s == NA_STRING) return NA_INTEGER;
            if (s == lastString) return lastCode;
            const int at = set->find(s, false);
            if (at < 0) {
                unmatched = true;
                return NA_INTEGER;
            }
            lastString = s;
            lastCode = codeOfItem[at];
            return lastCode;
        };
        if (TYPEOF(x) == STRSXP) {
            const SEXP* v = STRING_PTR_RO(x);
            for (R_xlen_t i = 0; i < cells && !unmatched; i++) code[i] = lookup(v[i]);
        } else {
            for (int j = 0; j < L && !unmatched; j++) {
                SEXP col = VECTOR_ELT(x, j);
                int* dst = code + nn * j;
                if (TYPEOF(col) == STRSXP) {
                    const SEXP* v = STRING_PTR_RO(col);
                    for (R_xlen_t i = 0; i < nn && !unmatched; i++) dst[i] = lookup(v[i]);
                } else {
                    SEXP lev = Rf_getAttrib(col, R_LevelsSymbol);
                    const int nlev = (int)Rf_xlength(lev);
                    // Each level is looked up once, when first used.
                    int* levelCode = (int*)R_alloc(nlev + 1, sizeof(int));
                    char* known = (char*)R_alloc(nlev + 1, 1);
                    std::memset(known, 0, nlev + 1);
                    const int* f = INTEGER(col);
                    for (R_xlen_t i = 0; i < nn && !unmatched; i++) {
                        const int c = f[i];
                        if (c == NA_INTEGER || c < 1 || c > nlev) {
                            dst[i] = NA_INTEGER;
                            continue;
                        }
                        if (!known[c]) {
                            known[c] = 1;
                            levelCode[c] = lookup(STRING_ELT(lev, c - 1));
                        }
                        dst[i] = levelCode[c];
                    }
                }
            }
        }
    } else {
        NumberSet* set = new (R_alloc(1, sizeof(NumberSet))) NumberSet(nkey);
        int* codeOfItem = (int*)R_alloc(nkey > 0 ? nkey : 1, sizeof(int));
        for (int k = 0; k < nkey; k++) {
            const double v = TYPEOF(key) == INTSXP
                                 ? (INTEGER(key)[k] == NA_INTEGER ? NA_REAL : (double)INTEGER(key)[k])
                                 : REAL(key)[k];
            // A missing key matches only missing values, which are never
            // looked up.
            if (ISNAN(v)) continue;
            const int before = set->count;
            const int at = set->find(v, true);
            if (set->count > before) codeOfItem[at] = k;
        }
        auto lookup = [&](double v) -> int {
            const int at = set->find(v, false);
            if (at < 0) {
                unmatched = true;
                return NA_INTEGER;
            }
            return codeOfItem[at];
        };
        if (TYPEOF(x) == INTSXP) {
            const int* v = INTEGER(x);
            for (R_xlen_t i = 0; i < cells && !unmatched; i++) {
                code[i] = v[i] == NA_INTEGER ? NA_INTEGER : lookup((double)v[i]);
            }
        } else {
            const double* v = REAL(x);
            for (R_xlen_t i = 0; i < cells && !unmatched; i++) {
                code[i] = ISNAN(v[i]) ? NA_INTEGER : lookup(v[i]);
            }
        }
    }
    UNPROTECT(1);
    return unmatched ? R_NilValue : out;
}

// The missing-value rules over an n x L matrix of codes (NA where missing).
// A missing value stands at the start (before the first state of its row),
// in the middle (between two states) or at the end (after the last state;
// every value of a row without states). `rules` holds the rule of each place:
// 0 drop, 1 state, 2 error, 3 carry (the middle only); `missingCode` is the
// code the missing state gets.
//
// When a place whose rule is "error" holds a missing value (the first such
// place, start before middle before end), the result is list(error = place
// from 1, position = for each row the first such position from 1, or 0).
// Otherwise list(codes, lengths, used): the kept positions of each row moved
// to its left (NA after each end) in an n x max(lengths) matrix, and whether
// the missing state occurs. With `reuse`, a result equal to the input
// matrix is the input itself (codes NULL).
SEXP vltSeqMissing(SEXP codes, SEXP dims, SEXP rules, SEXP missingCode, SEXP reuse) {
    VLT_TRACE(5, "vltSeqMissing\n");
    int n, L;
    readCodes(codes, dims, n, L);
    const R_xlen_t nn = n;
    if (TYPEOF(rules) != INTSXP || Rf_xlength(rules) != 3) Rf_error("the rules must be 3 integers");
    const int ruleStart = INTEGER(rules)[0], ruleMiddle = INTEGER(rules)[1], ruleEnd = INTEGER(rules)[2];
    // Carrying needs a state before the gap: only the middle has one.
    if (ruleStart < 0 || ruleStart > 2 || ruleMiddle < 0 || ruleMiddle > 3 || ruleEnd < 0 || ruleEnd > 2) {
        Rf_error("the rules must be 0 to 2 at the start and the end, 0 to 3 in the middle");
    }
    if (TYPEOF(missingCode) != INTSXP || Rf_xlength(missingCode) != 1) {
        Rf_error("the missing code must be one integer");
    }
    const int mcode = INTEGER(missingCode)[0];
    const bool mayReuse = Rf_asLogical(reuse) == TRUE;
    const int* c = INTEGER(codes);

    // First and last state of each row (-1: none) and its count of states,
    // column after column.
    int* first = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
    int* last = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
    int* count = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
    for (R_xlen_t i = 0; i < nn; i++) {
        first[i] = last[i] = -1;
        count[i] = 0;
    }
    for (int p = 0; p < L; p++) {
        const int* col = c + nn * p;
        for (R_xlen_t i = 0; i < nn; i++) {
            if (col[i] != NA_INTEGER) {
                if (first[i] < 0) first[i] = p;
                last[i] = p;
                count[i]++;
            }
        }
    }
    // Which places hold a missing value.
    bool atStart = false, atMiddle = false, atEnd = false;
    for (R_xlen_t i = 0; i < nn; i++) {
        if (first[i] < 0) {
            if (L > 0) atEnd = true;
            continue;
        }
        if (first[i] > 0) atStart = true;
        if (last[i] - first[i] + 1 > count[i]) atMiddle = true;
        if (last[i] < L - 1) atEnd = true;
    }
    const int place = (ruleStart == 2 && atStart) ? 1 : (ruleMiddle == 2 && atMiddle) ? 2
                                                      : (ruleEnd == 2 && atEnd) ? 3 : 0;
    if (place) {
        SEXP res = PROTECT(Rf_allocVector(VECSXP, 2));
        SEXP pos = Rf_allocVector(INTSXP, nn);
        SET_VECTOR_ELT(res, 1, pos);
        int* at = INTEGER(pos);
        for (R_xlen_t i = 0; i < nn; i++) {
            at[i] = 0;
            if (place == 1) {
                if (first[i] > 0) at[i] = 1;
            } else if (place == 3) {
                if (first[i] < 0) {
                    if (L > 0) at[i] = 1;
                } else if (last[i] < L - 1) {
                    at[i] = last[i] + 2;
                }
            } else if (first[i] >= 0 && last[i] - first[i] + 1 > count[i]) {
                for (int p = first[i] + 1; p < last[i]; p++) {
                    if (c[i + nn * p] == NA_INTEGER) {
                        at[i] = p + 1;
                        break;
                    }
                }
            }
        }
        SET_VECTOR_ELT(res, 0, Rf_ScalarInteger(place));
        SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
        SET_STRING_ELT(names, 0, Rf_mkChar("error"));
        SET_STRING_ELT(names, 1, Rf_mkChar("position"));
        Rf_setAttrib(res, R_NamesSymbol, names);
        UNPROTECT(2);
        return res;
    }

    // The missing state where a place keeps it (1), the state before where
    // it carries (3), nothing where it drops (0); no place whose rule is an
    // error (2) holds a missing value any more.
    const bool used = (ruleStart == 1 && atStart) || (ruleMiddle == 1 && atMiddle) || (ruleEnd == 1 && atEnd);
    SEXP lengthsOut = PROTECT(Rf_allocVector(INTSXP, nn));
    int* len = INTEGER(lengthsOut);
    int Lmax = 0;
    bool prefixOnly = true;  // every row keeps its first positions, unchanged
    for (R_xlen_t i = 0; i < nn; i++) {
        int k = 0;
        if (first[i] < 0) {
            if (ruleEnd == 1 && L > 0) {
                k = L;
                prefixOnly = false;
            }
        } else {
            const int lead = first[i];
            const int gaps = last[i] - first[i] + 1 - count[i];
            const int trail = L - 1 - last[i];
            k = count[i];
            if (ruleStart == 1) k += lead;
            if (ruleMiddle == 1 || ruleMiddle == 3) k += gaps;
            if (ruleEnd == 1) k += trail;
            if (lead || gaps || (trail && ruleEnd == 1)) prefixOnly = false;
        }
        len[i] = k;
        if (k > Lmax) Lmax = k;
    }
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(res, 1, lengthsOut);
    SET_VECTOR_ELT(res, 2, Rf_ScalarLogical(used));
    if (!(prefixOnly && mayReuse && Lmax == L)) {
        SEXP outCodes = Rf_allocMatrix(INTSXP, n, Lmax);
        SET_VECTOR_ELT(res, 0, outCodes);
        int* out = INTEGER(outCodes);
        const R_xlen_t cellsOut = nn * Lmax;
        for (R_xlen_t k = 0; k < cellsOut; k++) out[k] = NA_INTEGER;
        if (prefixOnly) {
            // Rows that keep a prefix of their positions: a copy of columns.
            for (int p = 0; p < Lmax; p++) std::memcpy(out + nn * p, c + nn * p, sizeof(int) * nn);
        } else {
            // Column after column, each row writing its kept values at its
            // next free place.
            int* next = count;  // reused: the count is no longer needed
            int* prev = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
            for (R_xlen_t i = 0; i < nn; i++) {
                next[i] = 0;
                prev[i] = NA_INTEGER;
            }
            for (int p = 0; p < L; p++) {
                const int* col = c + nn * p;
                for (R_xlen_t i = 0; i < nn; i++) {
                    int keep = col[i];
                    if (keep == NA_INTEGER) {
                        const int rule = first[i] < 0 || p > last[i] ? ruleEnd : p < first[i] ? ruleStart : ruleMiddle;
                        if (rule == 1) {
                            keep = mcode;
                        } else if (rule == 3) {
                            keep = prev[i];
                        } else {
                            continue;
                        }
                    }
                    out[i + nn * next[i]] = keep;
                    next[i]++;
                    prev[i] = keep;
                }
            }
        }
    }
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("codes"));
    SET_STRING_ELT(names, 1, Rf_mkChar("lengths"));
    SET_STRING_ELT(names, 2, Rf_mkChar("used"));
    Rf_setAttrib(res, R_NamesSymbol, names);
    UNPROTECT(3);
    return res;
}

namespace {

// The rows of an n x L code matrix (and of the durations when given) as
// words, row after row, so that two rows are equal exactly when their words
// are: a code is one word, a duration two (its bits, every NA one pattern
// and every other NaN another, as the hexadecimal keys wrote them). Without
// durations, codes from 0 to 65534 (and NA) are packed, as few bits each as
// the largest code needs, several to a word: the words of a million rows of
// 40 positions on 6 states take 16 MB instead of 160.
struct RowWords {
    uint32_t* word;
    int width;
    bool missing;  // some code is NA
};

RowWords rowWords(const int* codes, const double* dur, R_xlen_t n, int L) {
    RowWords rw;
    rw.missing = false;
    if (!dur && n > 0 && L > 1) {
        int top = 0;
        bool small = true;
        const R_xlen_t cells = n * L;
        for (R_xlen_t k = 0; k < cells && small; k++) {
            const int v = codes[k];
            if (v == NA_INTEGER) {
                rw.missing = true;
                continue;
            }
            if (v < 0 || v > 65534) small = false;
            else if (v > top) top = v;
        }
        if (small) {
            // Digit 0 is NA, code v is v + 1.
            int bits = 1;
            while (((uint32_t)1 << bits) <= (uint32_t)top + 1) bits++;
            const int per = 32 / bits;
            rw.width = (L + per - 1) / per;
            const R_xlen_t total = n * rw.width;
            rw.word = (uint32_t*)R_alloc(total, sizeof(uint32_t));
            std::memset(rw.word, 0, (size_t)total * sizeof(uint32_t));
            const R_xlen_t block = 256;
            for (R_xlen_t i0 = 0; i0 < n; i0 += block) {
                const R_xlen_t i1 = i0 + block < n ? i0 + block : n;
                for (int p = 0; p < L; p++) {
                    const int* col = codes + n * p;
                    const int w = p / per;
                    const int shift = bits * (p % per);
                    for (R_xlen_t i = i0; i < i1; i++) {
                        const int v = col[i];
                        const uint32_t digit = v == NA_INTEGER ? 0u : (uint32_t)v + 1u;
                        rw.word[i * rw.width + w] |= digit << shift;
                    }
                }
            }
            return rw;
        }
    }
    rw.width = dur ? 3 * L : L;
    const R_xlen_t total = n * rw.width;
    rw.word = (uint32_t*)R_alloc(total > 0 ? total : 1, sizeof(uint32_t));
    // In blocks of rows, so that the rows being written stay in cache.
    const R_xlen_t block = 256;
    for (R_xlen_t i0 = 0; i0 < n; i0 += block) {
        const R_xlen_t i1 = i0 + block < n ? i0 + block : n;
        for (int p = 0; p < L; p++) {
            const int* col = codes + n * p;
            for (R_xlen_t i = i0; i < i1; i++) {
                rw.word[i * rw.width + p] = (uint32_t)col[i];
                rw.missing = rw.missing || col[i] == NA_INTEGER;
            }
        }
        if (dur) {
            for (int p = 0; p < L; p++) {
                const double* col = dur + n * p;
                for (R_xlen_t i = i0; i < i1; i++) {
                    const double v = col[i];
                    uint64_t b;
                    if (ISNAN(v)) {
                        b = R_IsNA(v) ? 0x7ff00000000007a2ULL : 0x7ff8000000000000ULL;
                    } else {
                        std::memcpy(&b, &v, sizeof b);
                    }
                    uint32_t* w = rw.word + i * rw.width + L + 2 * p;
                    w[0] = (uint32_t)b;
                    w[1] = (uint32_t)(b >> 32);
                }
            }
        }
    }
    return rw;
}

inline uint64_t hashWords(const uint32_t* w, int width) {
    uint64_t h = 0x9e3779b97f4a7c15ULL ^ (uint64_t)width;
    int k = 0;
    for (; k + 1 < width; k += 2) {
        h = (h ^ (w[k] | ((uint64_t)w[k + 1] << 32))) * 0x100000001b3ULL;
        h ^= h >> 29;
    }
    if (k < width) {
        h = (h ^ w[k]) * 0x100000001b3ULL;
        h ^= h >> 29;
    }
    return mix64(h);
}

}  // namespace

// The groups of identical rows of an n x L code matrix (with the durations
// when given): list(map, first, missing), `map` the number (from 1) of each
// row's group in order of first appearance, `first` the first row (from 1)
// of each group, `missing` whether some code is NA.
SEXP vltSeqGroups(SEXP codes, SEXP dims, SEXP durations) {
    VLT_TRACE(5, "vltSeqGroups\n");
    int n, L;
    readCodes(codes, dims, n, L);
    const R_xlen_t nn = n;
    if (durations != R_NilValue && (TYPEOF(durations) != REALSXP || Rf_xlength(durations) != nn * L)) {
        Rf_error("the durations must be a double matrix of %d x %d", n, L);
    }
    RowWords rw = rowWords(INTEGER(codes), durations == R_NilValue ? nullptr : REAL(durations), nn, L);
    uint64_t* hash = (uint64_t*)R_alloc(nn > 0 ? nn : 1, sizeof(uint64_t));
    for (R_xlen_t i = 0; i < nn; i++) hash[i] = hashWords(rw.word + i * rw.width, rw.width);
    // Each slot holds a group and the high half of its hash, so that a probe
    // reads one place unless the halves agree; the slot of a row a few rows
    // ahead is fetched while this one is probed.
    uint64_t size = 16;
    while (size < 2 * (uint64_t)nn) size <<= 1;
    const uint64_t mask = size - 1;
    uint64_t* slot = (uint64_t*)R_alloc(size, sizeof(uint64_t));
    const uint64_t empty = ~(uint64_t)0;
    for (uint64_t k = 0; k < size; k++) slot[k] = empty;
    int* firstRow = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
    SEXP map = PROTECT(Rf_allocVector(INTSXP, nn));
    int* group = INTEGER(map);
    int groups = 0;
    const size_t rowBytes = sizeof(uint32_t) * rw.width;
    const R_xlen_t ahead = 16;
    for (R_xlen_t i = 0; i < nn; i++) {
        if (i + ahead < nn) prefetch(slot + (hash[i + ahead] & mask));
        const uint32_t* row = rw.word + i * rw.width;
        const uint64_t h = hash[i];
        const uint64_t tag = h >> 32;
        uint64_t k = h & mask;
        int found = -1;
        while (slot[k] != empty) {
            if ((slot[k] >> 32) == tag) {
                const int g = (int)(uint32_t)slot[k];
                if (std::memcmp(rw.word + (R_xlen_t)firstRow[g] * rw.width, row, rowBytes) == 0) {
                    found = g;
                    break;
                }
            }
            k = (k + 1) & mask;
        }
        if (found < 0) {
            found = groups++;
            firstRow[found] = (int)i;
            slot[k] = (tag << 32) | (uint32_t)found;
        }
        group[i] = found + 1;
    }
    SEXP first = PROTECT(Rf_allocVector(INTSXP, groups));
    for (int g = 0; g < groups; g++) INTEGER(first)[g] = firstRow[g] + 1;
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(res, 0, map);
    SET_VECTOR_ELT(res, 1, first);
    SET_VECTOR_ELT(res, 2, Rf_ScalarLogical(rw.missing));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("map"));
    SET_STRING_ELT(names, 1, Rf_mkChar("first"));
    SET_STRING_ELT(names, 2, Rf_mkChar("missing"));
    Rf_setAttrib(res, R_NamesSymbol, names);
    UNPROTECT(4);
    return res;
}

// The native arguments of a set: the rows `first` (from 1) of the codes with
// NA as 0, their lengths, their durations with NA as 0 (when given), and from
// `map` (the group from 1 of every row; NULL: every row its own group) the
// D + 1 offsets `groupstart` into `groupmembers`, the rows (from 1) group
// after group, ascending within each group.
SEXP vltSeqPrepare(SEXP codes, SEXP dims, SEXP lengths, SEXP durations, SEXP map, SEXP first) {
    VLT_TRACE(5, "vltSeqPrepare\n");
    int n, L;
    readCodes(codes, dims, n, L);
    const R_xlen_t nn = n;
    if (TYPEOF(lengths) != INTSXP || Rf_xlength(lengths) != nn) Rf_error("the lengths must be %d integers", n);
    if (durations != R_NilValue && (TYPEOF(durations) != REALSXP || Rf_xlength(durations) != nn * L)) {
        Rf_error("the durations must be a double matrix of %d x %d", n, L);
    }
    if (TYPEOF(first) != INTSXP) Rf_error("the first rows must be integers");
    const int D = (int)Rf_xlength(first);
    const int* row = INTEGER(first);
    for (int g = 0; g < D; g++) {
        if (row[g] == NA_INTEGER || row[g] < 1 || row[g] > n) Rf_error("a first row must be 1 to %d", n);
    }
    if (map != R_NilValue) {
        if (TYPEOF(map) != INTSXP || Rf_xlength(map) != nn) Rf_error("the map must be %d integers", n);
        for (R_xlen_t i = 0; i < nn; i++) {
            const int g = INTEGER(map)[i];
            if (g == NA_INTEGER || g < 1 || g > D) Rf_error("a group must be 1 to %d", D);
        }
    } else if (D != n) {
        Rf_error("without groups, every row is its own group");
    }
    const R_xlen_t dd = D;
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 5));
    SEXP m = Rf_allocMatrix(INTSXP, D, L);
    SET_VECTOR_ELT(res, 0, m);
    const int* c = INTEGER(codes);
    int* out = INTEGER(m);
    for (int p = 0; p < L; p++) {
        const int* col = c + nn * p;
        int* dst = out + dd * p;
        for (int g = 0; g < D; g++) {
            const int v = col[row[g] - 1];
            dst[g] = v == NA_INTEGER ? 0 : v;
        }
    }
    SEXP len = Rf_allocVector(INTSXP, D);
    SET_VECTOR_ELT(res, 1, len);
    for (int g = 0; g < D; g++) INTEGER(len)[g] = INTEGER(lengths)[row[g] - 1];
    if (durations != R_NilValue) {
        SEXP dm = Rf_allocMatrix(REALSXP, D, L);
        SET_VECTOR_ELT(res, 2, dm);
        const double* d = REAL(durations);
        double* dout = REAL(dm);
        for (int p = 0; p < L; p++) {
            const double* col = d + nn * p;
            double* dst = dout + dd * p;
            for (int g = 0; g < D; g++) {
                const double v = col[row[g] - 1];
                dst[g] = ISNAN(v) ? 0.0 : v;
            }
        }
    }
    SEXP start = Rf_allocVector(INTSXP, dd + 1);
    SET_VECTOR_ELT(res, 3, start);
    SEXP members = Rf_allocVector(INTSXP, nn);
    SET_VECTOR_ELT(res, 4, members);
    int* gs = INTEGER(start);
    int* gm = INTEGER(members);
    if (map == R_NilValue) {
        for (R_xlen_t i = 0; i <= nn; i++) gs[i] = (int)i;
        for (R_xlen_t i = 0; i < nn; i++) gm[i] = (int)(i + 1);
    } else {
        // A counting sort of the rows by group, stable.
        const int* gid = INTEGER(map);
        for (R_xlen_t g = 0; g <= dd; g++) gs[g] = 0;
        for (R_xlen_t i = 0; i < nn; i++) gs[gid[i]]++;
        for (R_xlen_t g = 0; g < dd; g++) gs[g + 1] += gs[g];
        int* next = (int*)R_alloc(dd > 0 ? dd : 1, sizeof(int));
        for (R_xlen_t g = 0; g < dd; g++) next[g] = gs[g];
        for (R_xlen_t i = 0; i < nn; i++) gm[next[gid[i] - 1]++] = (int)(i + 1);
    }
    UNPROTECT(1);
    return res;
}

// The sum of the weights of each group (`map` from 1 to `groups`), adding in
// the order of the rows with the extended precision and the overflow rule of
// R's sum(), so that each is sum(weights[map == g]) to the bit.
SEXP vltSeqGroupSums(SEXP weights, SEXP map, SEXP groups) {
    VLT_TRACE(5, "vltSeqGroupSums\n");
    if (TYPEOF(weights) != REALSXP || TYPEOF(map) != INTSXP || Rf_xlength(map) != Rf_xlength(weights)) {
        Rf_error("the weights must be doubles, one per element of the map");
    }
    const int D = Rf_asInteger(groups);
    if (D == NA_INTEGER || D < 0) Rf_error("the number of groups must be a count");
    const R_xlen_t n = Rf_xlength(map);
    const int* gid = INTEGER(map);
    for (R_xlen_t i = 0; i < n; i++) {
        if (gid[i] == NA_INTEGER || gid[i] < 1 || gid[i] > D) Rf_error("a group must be 1 to %d", D);
    }
    // R_alloc aligns for a double only: the sums are placed on their own
    // alignment inside a block that leaves room for it.
    const size_t align = alignof(long double);
    char* block = R_alloc((size_t)(D > 0 ? D : 1) * sizeof(long double) + align, 1);
    long double* sum = (long double*)(((uintptr_t)block + align - 1) & ~(uintptr_t)(align - 1));
    for (int g = 0; g < D; g++) sum[g] = 0.0L;
    const double* w = REAL(weights);
    for (R_xlen_t i = 0; i < n; i++) sum[gid[i] - 1] += w[i];
    SEXP out = PROTECT(Rf_allocVector(REALSXP, D));
    for (int g = 0; g < D; g++) {
        const long double s = sum[g];
        REAL(out)[g] = s > DBL_MAX ? R_PosInf : s < -DBL_MAX ? R_NegInf : (double)s;
    }
    UNPROTECT(1);
    return out;
}

// Each run of equal consecutive states of an n x L code matrix (within the
// lengths) as one spell whose duration is the run's length: list(states,
// durations, lengths), n x S matrices (S the most spells of a row) with NA
// after each row's last spell, and the number of spells of each row. A row
// with a missing code within its length gives list(row, position) instead,
// both from 1.
SEXP vltSeqSpells(SEXP codes, SEXP dims, SEXP lengths) {
    VLT_TRACE(5, "vltSeqSpells\n");
    int n, L;
    readCodes(codes, dims, n, L);
    const R_xlen_t nn = n;
    if (TYPEOF(lengths) != INTSXP || Rf_xlength(lengths) != nn) Rf_error("the lengths must be %d integers", n);
    const int* c = INTEGER(codes);
    const int* len = INTEGER(lengths);
    for (R_xlen_t i = 0; i < nn; i++) {
        if (len[i] == NA_INTEGER || len[i] < 0 || len[i] > L) Rf_error("a length must be 0 to %d", L);
    }
    int* spells = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
    int* prev = (int*)R_alloc(nn > 0 ? nn : 1, sizeof(int));
    for (R_xlen_t i = 0; i < nn; i++) spells[i] = 0;
    for (int p = 0; p < L; p++) {
        const int* col = c + nn * p;
        for (R_xlen_t i = 0; i < nn; i++) {
            if (p >= len[i]) continue;
            const int v = col[i];
            if (v == NA_INTEGER) {
                SEXP res = PROTECT(Rf_allocVector(INTSXP, 2));
                INTEGER(res)[0] = (int)(i + 1);
                INTEGER(res)[1] = p + 1;
                UNPROTECT(1);
                return res;
            }
            if (p == 0 || v != prev[i]) spells[i]++;
            prev[i] = v;
        }
    }
    int S = 0;
    for (R_xlen_t i = 0; i < nn; i++) if (spells[i] > S) S = spells[i];
    SEXP res = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP states = Rf_allocMatrix(INTSXP, n, S);
    SET_VECTOR_ELT(res, 0, states);
    SEXP durations = Rf_allocMatrix(REALSXP, n, S);
    SET_VECTOR_ELT(res, 1, durations);
    SEXP count = Rf_allocVector(INTSXP, nn);
    SET_VECTOR_ELT(res, 2, count);
    int* st = INTEGER(states);
    double* du = REAL(durations);
    int* at = INTEGER(count);
    // In blocks of rows, so that the spells being written stay in cache.
    const R_xlen_t block = 1024;
    for (R_xlen_t i0 = 0; i0 < nn; i0 += block) {
        const R_xlen_t i1 = i0 + block < nn ? i0 + block : nn;
        for (int k = 0; k < S; k++) {
            for (R_xlen_t i = i0; i < i1; i++) {
                st[i + nn * k] = NA_INTEGER;
                du[i + nn * k] = 0.0;
            }
        }
        for (R_xlen_t i = i0; i < i1; i++) at[i] = 0;
        for (int p = 0; p < L; p++) {
            const int* col = c + nn * p;
            for (R_xlen_t i = i0; i < i1; i++) {
                if (p >= len[i]) continue;
                const int v = col[i];
                if (p == 0 || v != prev[i]) at[i]++;
                prev[i] = v;
                const R_xlen_t cell = i + nn * (at[i] - 1);
                st[cell] = v;
                du[cell] += 1.0;
            }
        }
        for (int k = 0; k < S; k++) {
            for (R_xlen_t i = i0; i < i1; i++) {
                if (du[i + nn * k] == 0.0) du[i + nn * k] = NA_REAL;
            }
        }
    }
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("states"));
    SET_STRING_ELT(names, 1, Rf_mkChar("durations"));
    SET_STRING_ELT(names, 2, Rf_mkChar("lengths"));
    Rf_setAttrib(res, R_NamesSymbol, names);
    UNPROTECT(2);
    return res;
}
