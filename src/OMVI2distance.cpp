#define VLT_UNIT "OMVI2distance"

#include <cmath>
#include <new>

#include "OMVI2distance.h"
#include "OMbatch.h"

// With the whole table (kept when the trace prints it), each of the three
// int tables is whole too; without, each holds two columns that take turns
// and then the border row (0, b).
void OMVI2distance::allocateTables() {
    const double size = fmat != NULL ? (double)fmatsize * fmatsize : 3.0 * fmatsize;
    const VltTable tables[] = {vltIntTable(choosingmat, size), vltIntTable(pjmat, size),
                               vltIntTable(pimat, size)};
    vltNewTables(tables);
}

// The trace prints the whole tables from level 2 on.
OMVI2distance::OMVI2distance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : OMdistance(normS, sequences, seqdim, seqlength, VLT_TRACE_ON(2)), timecost(0.0),
      localcost(0.0), firststatemethod(0), choosingmat(NULL), pjmat(NULL), pimat(NULL) {
    VLT_TRACE(3, "fmatsize =%d\n", fmatsize);
    allocateTables();
}

// distance() writes to the three tables, so the copy allocates its own instead of sharing them.
// The batch scratch is also new, and is made only if the source has one; a copy taken before
// setParameters needs its own call before batching.
OMVI2distance::OMVI2distance(OMVI2distance* other)
    : OMdistance(other), timecost(other->timecost), localcost(other->localcost),
      firststatemethod(other->firststatemethod), choosingmat(NULL), pjmat(NULL), pimat(NULL) {
    VLT_TRACE(3, "fmatsize =%d\n", fmatsize);
    allocateTables();
    if (other->contextBatch) contextBatch.reset(new VltContextScratch(maxlen, alphasize));
}

OMVI2distance::~OMVI2distance() {
    if (choosingmat != NULL) vltFreeTable(choosingmat);
    if (pjmat != NULL) vltFreeTable(pjmat);
    if (pimat != NULL) vltFreeTable(pimat);
}

void OMVI2distance::setParameters(SEXP params) {
    // The origin records the codes at position 0 of both sequences, an empty
    // one included, as the context of the first steps.
    readParameters(params, true);
    // The time cost is given as a fraction of the largest substitution cost, so readParameters
    // must have run before this line. A parameter of 0.1 with maxscost 2 gives 0.2.
    timecost = vltRealParam(params, "timecost") * maxscost;
    localcost = vltRealParam(params, "localcost");
    firststatemethod = vltIntParam(params, "firststatemethod");
    VLT_TRACE(7, "timecost=%g, localcost=%g\n", timecost, localcost);
    contextBatch.reset(new VltContextScratch(maxlen, alphasize));
}

// The table column by column: the cost (F), the last step (C) and the
// context states (PI, PJ) of each cell. With the whole tables, column b of
// each is table + b * fmatsize and the border row is their row 0; without,
// the columns take turns in the first two columns of each table, the border
// row is written into the third first, and each column takes its border cell
// from it. A column is only ever read by the next one, so both forms compute
// the same cells, by the same expressions in the same order; the trace
// prints the cells' indices in the whole table either way.
double OMVI2distance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    const std::ptrdiff_t step = nseq;
    const std::ptrdiff_t fs = fmatsize;
    const std::ptrdiff_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    const bool whole = fmat != NULL;
    double* F = whole ? fmat : columns;
    int* C = choosingmat;
    int* PIm = pimat;
    int* PJm = pjmat;
    // Cell (0, b) of the border row of each table is at b * topStep from its
    // start.
    const std::ptrdiff_t topOffset = whole ? 0 : 2 * fs;
    const std::ptrdiff_t topStep = whole ? fs : 1;
    double* topF = F + topOffset;
    int* topC = C + topOffset;
    int* topPI = PIm + topOffset;
    int* topPJ = PJm + topOffset;
    // Offset of column b in each table.
    auto column = [&](int b) -> std::ptrdiff_t { return whole ? b * fs : (b & 1) * fs; };
    const double tc = timecost;
    const double lc = localcost;
    const double firstCost = lc * maxscost + tc;

    VLT_TRACE(5, "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, fmatsize=%d\n", m, n, m + 1, n + 1,
              1, 1, fmatsize);

    // Position 0 exists whenever maxlen > 0; with maxlen 0 both sequences are
    // empty and the origin's context is never used.
    F[0] = 0.0;
    PJm[0] = maxlen > 0 ? y[0] : 0;
    PIm[0] = maxlen > 0 ? x[0] : 0;
    C[0] = 0;

    for (int a = 1; a <= m; a++) {
        const int s = x[(a - 1) * step];
        VLT_TRACE(6, "i_state =%d, fmat_ij_prefix=%d, prev=%d, pi=%d, pj=%d\n", s, a, a - 1,
                  PIm[a - 1], PJm[a - 1]);
        const double cost = (a == 1 && firststatemethod == 0)
                                ? firstCost
                                : lc * scost[PJm[a - 1] + s * as] + tc;
        F[a] = F[a - 1] + cost;
        C[a] = 1;
        PJm[a] = PIm[a] = s;
    }
    if (whole) VLT_TRACE_TABLE(10, F, fmatsize, m + 1, n + 1);
    topF[0] = F[0];
    topC[0] = C[0];
    topPI[0] = PIm[0];
    topPJ[0] = PJm[0];
    for (int b = 1; b <= n; b++) {
        const int s = y[(b - 1) * step];
        const std::ptrdiff_t here = b * topStep, before = (b - 1) * topStep;
        VLT_TRACE(6, "j_state =%d, fmat_ij_prefix=%d, prev=%d, pi=%d, pj=%d\n", s,
                  (int)(b * fs), (int)((b - 1) * fs), topPI[before], topPJ[before]);
        const double cost = (b == 1 && firststatemethod == 0)
                                ? firstCost
                                : lc * scost[topPI[before] + s * as] + tc;
        topF[here] = topF[before] + cost;
        topC[here] = 2;
        topPJ[here] = topPI[here] = s;
    }
    VLT_TRACE(5, "Fmat initialized\n");
    if (whole) VLT_TRACE_TABLE(10, F, fmatsize, m + 1, n + 1);

    VltPoll poll(stopSource);
    std::ptrdiff_t last = 0;
    for (int b = 1; b <= n; b++) {
        poll.cells(m);
        const int j_state = y[(b - 1) * step];
        const double* sc = scost + j_state * as;
        const std::ptrdiff_t cur = column(b), prev = column(b - 1);
        if (!whole) {
            F[cur] = topF[b];
            C[cur] = topC[b];
            PIm[cur] = topPI[b];
            PJm[cur] = topPJ[b];
        }
        for (int a = 1; a <= m; a++) {
            const int i_state = x[(a - 1) * step];
            const std::ptrdiff_t idx = cur + a;
            const std::ptrdiff_t up = idx - 1, left = prev + a, diag = prev + a - 1;

            VLT_TRACE(6, "j_state =%d, fmat_ij_prefix=%d, prev=%d, pi=%d, pj=%d\n", j_state,
                      (int)(a + b * fs), (int)((n - 1) * fs), PIm[up], PJm[up]);
            const double D = F[up] + getIndel(i_state, PIm[up], PJm[up]);
            VLT_TRACE(6, "j_state =%d, fmat_ij_prefix=%d, prev=%d, pi=%d, pj=%d\n", j_state,
                      (int)(a + b * fs), (int)((n - 1) * fs), PIm[left], PJm[left]);
            const double I = F[left] + getIndel(j_state, PIm[left], PJm[left]);

            const double diffii = std::fabs(D - I);
            double minimum;
            if (diffii < 1e-7) {
                C[idx] = -2;
                PIm[idx] = i_state;
                PJm[idx] = j_state;
                minimum = D;
            } else if (D > I) {
                C[idx] = 2;
                PIm[idx] = PJm[idx] = j_state;
                minimum = I;
            } else {
                C[idx] = 1;
                PIm[idx] = PJm[idx] = i_state;
                minimum = D;
            }

            double S;
            if (i_state == j_state) {
                S = F[diag];
            } else if (C[diag] < 0 && PIm[diag] == i_state && PJm[diag] == j_state) {
                S = F[diag] + 2.0 * tc * sc[i_state];
            } else {
                S = F[diag] + sc[i_state];
            }

            if (S - minimum < 1e-7) {
                F[idx] = S;
                C[idx] = -1;
                PIm[idx] = i_state;
                PJm[idx] = j_state;
            } else {
                F[idx] = minimum;
            }
            VLT_TRACE(5, "fmat_ij_prefix=%d, diffii=%g, diffsm=%g, sub=%g, minimum=%g, choosing=%d",
                      (int)(a + b * fs), diffii, std::fabs(S - minimum), S, minimum, C[idx]);
        }
        last = cur;
    }

    const std::ptrdiff_t res = cell(m, n);
    if (!insideTable(res)) {
        VLT_TRACE_OUTSIDE_TABLE(
            res, is, js,
            "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d,  fmatsize=%d\n", m, n, m + 1,
            n + 1, m + 1, n + 1, fmatsize);
        return R_NaN;
    }
    const double value = F[last + m];
    VLT_TRACE(2, "End of dist compute index %d val %g\n", (int)res, value);
    if (whole) {
        VLT_TRACE_TABLE(2, F, fmatsize, m + 1, n + 1);
        VLT_TRACE_TABLE(2, PIm, fmatsize, m + 1, n + 1);
        VLT_TRACE_TABLE(2, PJm, fmatsize, m + 1, n + 1);
        VLT_TRACE_TABLE(2, C, fmatsize, m + 1, n + 1);
    }
    return normalizeDistance(value, maxDistance(m, n), (double)m, (double)n);
}

DistanceCalculator* OMVI2distance::copy() {
    return new OMVI2distance(this);
}

// ---------------------------------------------------------------------------
// Batched forms

static double pathIndelCost(const void* owner, int state, int prev, int next) {
    // Plain functions that take the object as an untyped pointer, so that the batch code can call
    // back without knowing the class.
    return static_cast<const OMVI2distance*>(owner)->getIndel(state, prev, next);
}

static double pathPairDistance(void* owner, int is, int js) {
    return static_cast<OMVI2distance*>(owner)->distance(is, js);
}

VltContextInputs OMVI2distance::contextInputs() const {
    VltContextInputs in;
    in.metric = VLT_CONTEXT_PATH;
    in.sequences = sequences;
    in.nseq = nseq;
    in.seqlength = seqlength;
    in.maxlen = maxlen;
    in.scost = scost;
    in.alphasize = alphasize;
    in.indelCost = pathIndelCost;
    in.timecost = timecost;
    in.localcost = localcost;
    in.firststatemethod = firststatemethod;
    in.norm = norm;
    in.lengthGapCost = indel;
    in.maxscost = maxscost;
    in.pairDistance = pathPairDistance;
    in.owner = const_cast<OMVI2distance*>(this);
    in.stop = stopSource;
    return in;
}

void OMVI2distance::distanceBatch(int is, const int* js, int count, double* out) {
    // Copied at each call, so the context scratch follows the instruction set currently held by
    // batch.
    contextBatch->instructionSet = batch->instructionSet;
    vltContextBatch(contextInputs(), *contextBatch, is, js, count, false, out);
}

void OMVI2distance::distanceBatchTo(const int* is, int js, int count, double* out) {
    contextBatch->instructionSet = batch->instructionSet;
    vltContextBatch(contextInputs(), *contextBatch, js, is, count, true, out);
}
