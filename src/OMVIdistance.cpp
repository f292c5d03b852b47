// Computes an edit distance between two sequences in which the price of an insertion or deletion
// comes from a calculator object that sees the state and its two neighbours in the other sequence.
// The parameters decide which calculator is built; distance() then looks up its concrete type,
// wraps it in a pricer and lets fill() run the table, whose last cell is normalized into the
// result. The batched forms hand the same inputs to the context kernels, with callbacks leading
// back to the calculator and to distance(). Calculator and batch scratch stay null until
// setParameters() has run, so it must come before any distance, single or batched.
#define VLT_UNIT "OMVIdistance"

#include <typeinfo>

#include "OMVIdistance.h"
#include "OMbatch.h"

// ---------------------------------------------------------------------------
// Indel calculators

double OMVIdistance::VaryingIndelCalculator::getIndel(const int& state, const int& prev,
                                                      const int& next) {
    (void)prev;
    (void)next;
    return indels[state];
}

OMVIdistance::IndelCalculator* OMVIdistance::VaryingIndelCalculator::copy() {
    // The copy shares the cost array. No calculator frees it, so it must outlive them all.
    return new VaryingIndelCalculator(indels);
}

double OMVIdistance::OMlocIndelCalculator::getIndel(const int& state, const int& prev,
                                                    const int& next) {
    // Widened before the product, so that state * alphasize cannot overflow an int.
    const std::ptrdiff_t col = (std::ptrdiff_t)state * alphasize;
    const double sP = scost[prev + col];
    const double sN = scost[next + col];
    // With context costs 2 and 4, localcost 0.5 and timecost 1 this gives (6 * 0.5) * 0.5 + 1 =
    // 2.5.
    const double total = ((sP + sN) * localcost) * 0.5 + timecost;
    VLT_TRACE(10, "SCostP %g, SCostN=%g, total=%g", sP, sN, total);
    return total;
}

OMVIdistance::IndelCalculator* OMVIdistance::OMlocIndelCalculator::copy() {
    return new OMlocIndelCalculator(timecost, localcost, scost, alphasize);
}

double OMVIdistance::OMlocIndelCalculatorMin::getIndel(const int& state, const int& prev,
                                                       const int& next) {
    const std::ptrdiff_t col = (std::ptrdiff_t)state * alphasize;
    const double sP = scost[prev + col];
    const double sN = scost[next + col];
    // With context costs 2 and 4, localcost 0.5 and timecost 1 this gives 2 * 0.5 + 1 = 2.
    const double total = vltFmin2(sP, sN) * localcost + timecost;
    VLT_TRACE(10, "SCostP %g, SCostN=%g, total=%g", sP, sN, total);
    return total;
}

// Must be overridden here: the inherited copy() would build the averaging calculator, and a copied
// distance would then price its indels differently.
OMVIdistance::IndelCalculator* OMVIdistance::OMlocIndelCalculatorMin::copy() {
    return new OMlocIndelCalculatorMin(timecost, localcost, scost, alphasize);
}

// Pricers handed to the table fill: one that calls a known calculator class
// directly (so that the call can be inlined), one through the interface.
namespace {
// The qualified call bypasses virtual dispatch, so Calc must be the exact class of the object.
// Wrapping a minimum calculator as its base class would silently average instead.
template <class Calc>
struct DirectPricer {
    Calc* calc;
    inline double operator()(const int& s, const int& p, const int& q) const {
        return calc->Calc::getIndel(s, p, q);
    }
};
// Works for any calculator class, at the price of a virtual call for each indel.
struct VirtualPricer {
    OMVIdistance::IndelCalculator* calc;
    inline double operator()(const int& s, const int& p, const int& q) const {
        return calc->getIndel(s, p, q);
    }
};
}  // namespace

// ---------------------------------------------------------------------------
// OMVIdistance

OMVIdistance::OMVIdistance(SEXP normS, SEXP sequences, SEXP seqdim, SEXP seqlength)
    : OMdistance(normS, sequences, seqdim, seqlength), calculator(NULL) {}

// Scratch and calculator are made anew, never shared, because each object writes to its own
// scratch and deletes its own calculator. Copying before setParameters() leaves both null.
OMVIdistance::OMVIdistance(OMVIdistance* other) : OMdistance(other), calculator(NULL) {
    if (other->contextBatch) contextBatch.reset(new VltContextScratch(maxlen, alphasize));
    if (other->calculator != NULL) calculator = other->calculator->copy();
}

OMVIdistance::~OMVIdistance() {
    if (calculator != NULL) delete calculator;
}

void OMVIdistance::setParameters(SEXP params) {
    // Every sequence serves as context, an empty one through the code stored
    // at its first position.
    readParameters(params, true);
    const int method = vltIntParam(params, "indelmethod");
    IndelCalculator* made;
    if (method == 0) {
        double* indels = vltRealArrayParam(params, "indels", alphasize);
        made = new VaryingIndelCalculator(indels);
    } else {
        // timecost is given relative to the largest substitution cost: 0.1 with maxscost 2 becomes
        // 0.2. localcost is not scaled, since it multiplies substitution costs directly.
        const double t = vltRealParam(params, "timecost") * maxscost;
        const double l = vltRealParam(params, "localcost");
        if (method == 1) {
            made = new OMlocIndelCalculator(t, l, scost, alphasize);
        } else {
            made = new OMlocIndelCalculatorMin(t, l, scost, alphasize);
        }
    }
    // The old calculator goes only once the new one exists, so an exception while reading the
    // parameters or building it leaves a usable object.
    if (calculator != NULL) delete calculator;
    calculator = made;
    contextBatch.reset(new VltContextScratch(maxlen, alphasize));
}

// The table column by column. With the whole table (kept for the trace,
// which prints it), column b is fmat + b * fmatsize; without, the columns
// take turns in the first two of `columns`, and the border row (0, b) is
// written into the third first, each column taking its border cell from it.
// A column is only ever read by the next one, so both forms compute the same
// cells, by the same expressions in the same order. Returns column n.
template <class Pricer>
const double* OMVIdistance::fill(Pricer price, int is, int js, int m, int n) {
    // Sequences are stored interleaved: position p of sequence is lies at x[p * nseq].
    const std::ptrdiff_t step = nseq;
    const std::ptrdiff_t fs = fmatsize;
    const std::ptrdiff_t as = alphasize;
    const int* x = sequences + is;
    const int* y = sequences + js;
    // Position 0 exists whenever maxlen > 0; with maxlen 0 both sequences are
    // empty and neither context is used.
    const int x0 = maxlen > 0 ? x[0] : 0;
    const int y0 = maxlen > 0 ? y[0] : 0;
    const bool whole = fmat != NULL;
    double* F = whole ? fmat : columns;
    // Cell (0, b) of the border row.
    double* top = whole ? fmat : columns + 2 * fs;
    const std::ptrdiff_t topStep = whole ? fs : 1;
    // Odd columns use slot 1 and even ones slot 0, so column 2 overwrites column 0 when only
    // column 1 is still needed.
    auto column = [&](int b) -> double* { return whole ? F + b * fs : F + (b & 1) * fs; };

    F[0] = 0.0;
    VLT_TRACE(5, "prev_jstate =%d, j_state=%d\n", y0, y0);
    for (int a = 1; a <= m; a++) {
        const int s = x[(a - 1) * step];
        // Before the other sequence starts there is just one neighbour, so its first state serves
        // as both contexts.
        F[a] = F[a - 1] + price(s, y0, y0);
    }
    if (whole) VLT_TRACE_TABLE(10, fmat, fmatsize, m + 1, n + 1);
    VLT_TRACE(5, "prev_istate =%d, i_state=%d\n", x0, x0);
    top[0] = 0.0;
    for (int b = 1; b <= n; b++) {
        const int s = y[(b - 1) * step];
        top[b * topStep] = top[(b - 1) * topStep] + price(s, x0, x0);
        VLT_TRACE(5, "ii=%d, j_state =%d, indel=%g, current=%g, prev=%g\n", b, s,
                  price(s, x0, x0), top[b * topStep], top[(b - 1) * topStep]);
    }
    VLT_TRACE(5, "Fmat initialized\n");
    if (whole) VLT_TRACE_TABLE(10, fmat, fmatsize, m + 1, n + 1);

    VltPoll poll(stopSource);
    int prev_jstate = y0;
    const double* prevcol = F;
    for (int b = 1; b <= n; b++) {
        poll.cells(m);
        const int j_state = y[(b - 1) * step];
        const double* sc = scost + j_state * as;
        double* col = column(b);
        if (!whole) col[0] = top[b];
        double up = col[0];
        int prev_istate = x0;
        for (int a = 1; a <= m; a++) {
            const int i_state = x[(a - 1) * step];
            // A deletion is priced between the states of y at b - 1 and b, an insertion between
            // those of x at a - 1 and a. In the first column or row both contexts are the first
            // state. Example with the averaging calculator, x = (0), y = (1), substitution cost 2
            // both ways, localcost 0.5, timecost 1: each indel costs 2, so del = ins = 2 + 2 = 4,
            // sub = 0 + 2 = 2, and the cell gets 2.
            const double del = up + price(i_state, prev_jstate, j_state);
            const double ins = prevcol[a] + price(j_state, prev_istate, i_state);
            const double indelmin = (del > ins) ? ins : del;
            const double sub = prevcol[a - 1] + ((i_state == j_state) ? 0.0 : sc[i_state]);
            // up carries this cell to the next row, where it is the deletion's predecessor.
            up = (indelmin > sub) ? sub : indelmin;
            col[a] = up;
            prev_istate = i_state;
        }
        prev_jstate = j_state;
        prevcol = col;
    }
    // With n = 0 the loop is skipped and this is still column 0, whose row m holds the cost of
    // deleting all of x.
    return prevcol;
}

double OMVIdistance::distance(const int& is, const int& js) {
    const int m = seqlength[is];
    const int n = seqlength[js];
    VLT_TRACE(5, "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
              m + 1, n + 1, 1, 1, 0, fmatsize);

    const double* last;
    // typeid compares exact dynamic types, so the minimum calculator does not match its base
    // class. A null calculator makes it throw std::bad_typeid.
    const std::type_info& kind = typeid(*calculator);
    if (kind == typeid(OMlocIndelCalculator)) {
        DirectPricer<OMlocIndelCalculator> p = {static_cast<OMlocIndelCalculator*>(calculator)};
        last = fill(p, is, js, m, n);
    } else if (kind == typeid(OMlocIndelCalculatorMin)) {
        DirectPricer<OMlocIndelCalculatorMin> p = {
            static_cast<OMlocIndelCalculatorMin*>(calculator)};
        last = fill(p, is, js, m, n);
    } else if (kind == typeid(VaryingIndelCalculator)) {
        DirectPricer<VaryingIndelCalculator> p = {
            static_cast<VaryingIndelCalculator*>(calculator)};
        last = fill(p, is, js, m, n);
    } else {
        VirtualPricer p = {calculator};
        last = fill(p, is, js, m, n);
    }

    const std::ptrdiff_t idx = cell(m, n);
    if (!insideTable(idx)) {
        VLT_TRACE_OUTSIDE_TABLE(
            idx, is, js,
            "m =%d, n=%d, mSuf=%d, nSuf=%d i=%d, j=%d, prefix=%d, fmatsize=%d\n", m, n,
            m + 1, n + 1, m + 1, n + 1, 0, fmatsize);
        return R_NaN;
    }
    VLT_TRACE(6, "End of dist compute index %d val %g\n", (int)idx, last[m]);
    if (fmat != NULL) VLT_TRACE_TABLE(10, fmat, fmatsize, m + 1, n + 1);
    return normalizeDistance(last[m], maxDistance(m, n), (double)m, (double)n);
}

DistanceCalculator* OMVIdistance::copy() {
    return new OMVIdistance(this);
}

// ---------------------------------------------------------------------------
// Batched forms

static double contextIndelCost(const void* owner, int state, int prev, int next) {
    // owner must be the object that contextInputs() stored; the virtual call reaches whichever
    // calculator it holds.
    return static_cast<const OMVIdistance*>(owner)->calculator->getIndel(state, prev, next);
}

static double contextPairDistance(void* owner, int is, int js) {
    return static_cast<OMVIdistance*>(owner)->distance(is, js);
}

VltContextInputs OMVIdistance::contextInputs() const {
    VltContextInputs in;
    in.metric = VLT_CONTEXT_INDELS;
    in.sequences = sequences;
    in.nseq = nseq;
    in.seqlength = seqlength;
    in.maxlen = maxlen;
    in.scost = scost;
    in.alphasize = alphasize;
    in.indelCost = contextIndelCost;
    // Left at zero because the calculator holds its own time and local costs, and indel prices
    // come through indelCost.
    in.timecost = 0.0;
    in.localcost = 0.0;
    in.firststatemethod = 0;
    in.norm = norm;
    in.lengthGapCost = indel;
    in.maxscost = maxscost;
    in.pairDistance = contextPairDistance;
    // The cast is needed because the pairDistance callback calls distance(), which is not const.
    in.owner = const_cast<OMVIdistance*>(this);
    in.stop = stopSource;
    return in;
}

void OMVIdistance::distanceBatch(int is, const int* js, int count, double* out) {
    contextBatch->instructionSet = batch->instructionSet;
    vltContextBatch(contextInputs(), *contextBatch, is, js, count, false, out);
}

void OMVIdistance::distanceBatchTo(const int* is, int js, int count, double* out) {
    contextBatch->instructionSet = batch->instructionSet;
    // js is the shared sequence here, and true marks the swapped roles. The order matters:
    // substitutions read scost[i + j * alphasize], which may differ from the mirrored entry.
    vltContextBatch(contextInputs(), *contextBatch, js, is, count, true, out);
}
