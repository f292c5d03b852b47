// The passes of the soft-matched subsequence counts for VLT_SOFT_LANES pairs
// at once, one pair per lane. NMSsoftBatch.cpp compiles this file once per
// instruction set (vlttargets.h).
//
// Every matrix holds, for each cell (i, j), the lanes' values side by side:
// lane l of cell (i, j) at ((i + j ld) VLT_SOFT_LANES + l). A lane whose pair
// is shorter than the batch's largest pair holds zeros in the rows and
// columns past its own; those cells stay 0 through every pass (suffix sums of
// zeros, products with a similarity of 0), so each real cell goes through
// the same operations, in the same order, as in the per-pair passes, and the
// totals gain only exact zeros. The lanes' totals and stop tests are those
// of the per-pair code, lane by lane. Each pass covers the largest region of
// the lanes still running: the cells of a running lane outside its own
// region are zeros.

namespace VLT_NS {

// Four lanes; the VLT_SOFT_LANES lanes of a cell are VLT_SOFT_LANES / 4 of
// them, each an independent chain in the column pass.
// The tables hold doubles, aligned to 8 bytes only: a Quad meets them through
// get() and put(), copies that compile to unaligned loads and stores, never
// through a pointer cast (a compiler may then assume the vector's own
// alignment and emit aligned moves). Both take the Quad by reference: a
// function returning one by value would pass it in a register on the AVX
// sets and in memory on the portable one, an ABI difference GCC warns about
// (-Wpsabi) although these calls are all inlined.
typedef double Quad __attribute__((vector_size(32)));

static inline void get(Quad& v, const double* p) { std::memcpy(&v, p, sizeof v); }
static inline void put(double* p, const Quad& v) { std::memcpy(p, &v, sizeof v); }

static void softPasses(VltSoftBatch& B, VltPoll& poll) {
    const int NL = VLT_SOFT_LANES;
    const R_xlen_t ld = B.ld;
    double* e = B.e;
    const double* e1 = B.e1;
    double* rowe = B.rowe;
    int R[VLT_SOFT_LANES], C[VLT_SOFT_LANES];
    for (int l = 0; l < NL; l++) {
        R[l] = B.m[l] + 1;
        C[l] = B.n[l] + 1;
    }
    const Quad zero = {0.0, 0.0, 0.0, 0.0};
    for (int k = 2;; k++) {
        int Rb = 0, Cb = 0;
        for (int l = 0; l < NL; l++) {
            if (!B.active[l]) continue;
            if (R[l] == 0 || k > B.limit[l]) {
                B.active[l] = 0;
                continue;
            }
            if (R[l] > Rb) Rb = R[l];
            if (C[l] > Cb) Cb = C[l];
        }
        if (Rb == 0) return;
        // Row pass: strict suffix sums along each row, rows swept together.
        for (int i = 0; i < Rb; i++) {
            for (int q = 0; q < NL; q += 4) put(rowe + (R_xlen_t)i * NL + q, zero);
        }
        for (int j = Cb - 1; j >= 0; j--) {
            double* ej = e + j * ld * NL;
            for (int i = 0; i < Rb; i++) {
                double* c = ej + (R_xlen_t)i * NL;
                double* r = rowe + (R_xlen_t)i * NL;
                for (int q = 0; q < NL; q += 4) {
                    Quad o, rs;
                    get(o, c + q);
                    get(rs, r + q);
                    put(c + q, rs);
                    put(r + q, rs + o);
                }
            }
            poll.cells((long long)NL * Rb);
        }
        Rb = Rb - 1;
        // Column pass with the update, over the same rows 0 .. Rb.
        Quad Qs[NL / 4];
        for (int q = 0; q < NL / 4; q++) Qs[q] = zero;
        for (int j = 0; j < Cb; j++) {
            double* ej = e + j * ld * NL;
            const double* e1j = e1 + j * ld * NL;
            Quad vs[NL / 4];
            for (int q = 0; q < NL / 4; q++) vs[q] = zero;
            for (int i = Rb; i >= 0; i--) {
                double* c = ej + (R_xlen_t)i * NL;
                const double* g = e1j + (R_xlen_t)i * NL;
                for (int q = 0; q < NL / 4; q++) {
                    Quad E, gq;
                    get(E, c + 4 * q);
                    get(gq, g + 4 * q);
                    const Quad ne = vs[q] * gq;
                    put(c + 4 * q, ne);
                    vs[q] = E + vs[q];
                    Qs[q] = Qs[q] + ne;
                }
            }
            poll.cells((long long)NL * (Rb + 1));
        }
        double Q[VLT_SOFT_LANES];
        for (int q = 0; q < NL / 4; q++) {
            for (int l = 0; l < 4; l++) Q[4 * q + l] = Qs[q][l];
        }
        for (int l = 0; l < NL; l++) {
            R[l] = R[l] - 1;
            if (!B.active[l]) continue;
            const double q = Q[l];
            if (q == 0.0 || k > B.maxlen) {
                B.active[l] = 0;
                continue;
            }
            B.kv[(R_xlen_t)l * B.maxlen + (k - 1)] = q;
            if (vltCountOverflow(q)) {
                B.overflow[l] = 1;
                B.active[l] = 0;
                continue;
            }
            C[l] = C[l] - 1;
            if (C[l] == 0) B.active[l] = 0;
        }
    }
}

// The passes of the duration-weighted metrics (NMSMSTdistance::
// shrinkingPasses), lane by lane the same operations in the same order.
static void timePasses(VltSoftBatch& B, VltPoll& poll) {
    const int NL = VLT_SOFT_LANES;
    const R_xlen_t ld = B.ld;
    double* e = B.e;
    const double* e1 = B.e1;
    double* t = B.t;
    const double* t1 = B.t1;
    double* rowe = B.rowe;
    double* rowt = B.rowt;
    int R[VLT_SOFT_LANES], C[VLT_SOFT_LANES];
    for (int l = 0; l < NL; l++) {
        R[l] = B.m[l] + 1;
        C[l] = B.n[l] + 1;
    }
    const Quad zero = {0.0, 0.0, 0.0, 0.0};
    for (int k = 2;; k++) {
        int Rb = 0, Cb = 0;
        for (int l = 0; l < NL; l++) {
            if (!B.active[l]) continue;
            if (k > B.limit[l]) {
                B.active[l] = 0;
                continue;
            }
            if (R[l] > Rb) Rb = R[l];
            if (C[l] > Cb) Cb = C[l];
        }
        if (Rb == 0) return;
        // Row pass: each cell takes the sum of the cells strictly to its right.
        for (int i = 0; i < Rb; i++) {
            for (int q = 0; q < NL; q += 4) {
                put(rowe + (R_xlen_t)i * NL + q, zero);
                put(rowt + (R_xlen_t)i * NL + q, zero);
            }
        }
        for (int j = Cb - 1; j >= 0; j--) {
            double* ej = e + j * ld * NL;
            double* tj = t + j * ld * NL;
            for (int i = 0; i < Rb; i++) {
                for (int q = 0; q < NL; q += 4) {
                    const R_xlen_t c = (R_xlen_t)i * NL + q;
                    Quad oe, ot, re, rt;
                    get(oe, ej + c);
                    get(ot, tj + c);
                    get(re, rowe + c);
                    get(rt, rowt + c);
                    put(ej + c, re);
                    put(tj + c, rt);
                    put(rowe + c, re + oe);
                    put(rowt + c, rt + ot);
                }
            }
            poll.cells((long long)NL * Rb);
        }
        // Column pass, fused with the update.
        Quad Qs[NL / 4], Ps[NL / 4];
        for (int q = 0; q < NL / 4; q++) Qs[q] = Ps[q] = zero;
        for (int j = 0; j < Cb; j++) {
            double* ej = e + j * ld * NL;
            double* tj = t + j * ld * NL;
            const double* e1j = e1 + j * ld * NL;
            const double* t1j = t1 + j * ld * NL;
            Quad vs[NL / 4], us[NL / 4];
            for (int q = 0; q < NL / 4; q++) vs[q] = us[q] = zero;
            for (int i = Rb - 1; i >= 0; i--) {
                for (int q = 0; q < NL / 4; q++) {
                    const R_xlen_t c = (R_xlen_t)i * NL + 4 * q;
                    Quad E, T, g, g1;
                    get(E, ej + c);
                    get(T, tj + c);
                    get(g, e1j + c);
                    get(g1, t1j + c);
                    const Quad ne = vs[q] * g;
                    const Quad nt = (us[q] + vs[q] * g * g1) * g;
                    put(ej + c, ne);
                    put(tj + c, nt);
                    vs[q] = E + vs[q];
                    us[q] = T + us[q];
                    Qs[q] = Qs[q] + ne;
                    Ps[q] = Ps[q] + nt;
                }
            }
            poll.cells((long long)NL * Rb);
        }
        for (int l = 0; l < NL; l++) {
            if (!B.active[l]) continue;
            const double Q = Qs[l / 4][l % 4];
            const double P = Ps[l / 4][l % 4];
            if (Q == 0.0) {
                B.active[l] = 0;
                continue;
            }
            B.kv[(R_xlen_t)l * B.maxlen + (k - 1)] = P;
            if (vltCountOverflow(P)) {
                B.overflow[l] = 1;
                B.active[l] = 0;
                continue;
            }
            C[l] = C[l] - 1;
            if (C[l] == 0 || R[l] - 1 == 0) {
                B.active[l] = 0;
                continue;
            }
            R[l] = R[l] - 1;
        }
    }
}

// The passes of the duration products (NMSDURSoftdistance::computeattr):
// row and column passes over four matrices, then the update, lane by lane
// the same operations in the same order.
static void durPasses(VltSoftBatch& B, VltPoll& poll) {
    const int NL = VLT_SOFT_LANES;
    const R_xlen_t ld = B.ld;
    double* mats[4] = {B.e, B.t, B.t1, B.tij};
    double* rows[4] = {B.rowe, B.rowt, B.rowj, B.rowij};
    const double* e1 = B.e1;
    int R[VLT_SOFT_LANES], C[VLT_SOFT_LANES];
    for (int l = 0; l < NL; l++) {
        R[l] = B.m[l] + 1;
        C[l] = B.n[l] + 1;
    }
    const Quad zero = {0.0, 0.0, 0.0, 0.0};
    for (int k = 2;; k++) {
        int Rb = 0, Cb = 0;
        for (int l = 0; l < NL; l++) {
            if (!B.active[l]) continue;
            if (k > B.limit[l]) {
                B.active[l] = 0;
                continue;
            }
            if (R[l] > Rb) Rb = R[l];
            if (C[l] > Cb) Cb = C[l];
        }
        if (Rb == 0) return;
        // Row pass: strict suffix sums along each row for the four matrices.
        for (int f = 0; f < 4; f++) {
            for (int i = 0; i < Rb; i++) {
                for (int q = 0; q < NL; q += 4) put(rows[f] + (R_xlen_t)i * NL + q, zero);
            }
        }
        for (int j = Cb - 1; j >= 0; j--) {
            for (int f = 0; f < 4; f++) {
                double* mj = mats[f] + j * ld * NL;
                double* r = rows[f];
                for (int i = 0; i < Rb; i++) {
                    for (int q = 0; q < NL; q += 4) {
                        const R_xlen_t c = (R_xlen_t)i * NL + q;
                        Quad o, rs;
                        get(o, mj + c);
                        get(rs, r + c);
                        put(mj + c, rs);
                        put(r + c, rs + o);
                    }
                }
            }
            poll.cells((long long)4 * NL * Rb);
        }
        // Column pass: strict suffix sums along each column; Q sums V.
        Quad Qs[NL / 4];
        for (int q = 0; q < NL / 4; q++) Qs[q] = zero;
        for (int j = 0; j < Cb; j++) {
            double* ej = B.e + j * ld * NL;
            double* tij = B.t + j * ld * NL;
            double* tjj = B.t1 + j * ld * NL;
            double* tijj = B.tij + j * ld * NL;
            Quad s0[NL / 4], s1[NL / 4], s2[NL / 4], s3[NL / 4];
            for (int q = 0; q < NL / 4; q++) s0[q] = s1[q] = s2[q] = s3[q] = zero;
            for (int i = Rb - 1; i >= 0; i--) {
                for (int q = 0; q < NL / 4; q++) {
                    const R_xlen_t c = (R_xlen_t)i * NL + 4 * q;
                    Quad o0, o1, o2, o3;
                    get(o0, ej + c);
                    get(o1, tij + c);
                    get(o2, tjj + c);
                    get(o3, tijj + c);
                    put(ej + c, s0[q]);
                    put(tij + c, s1[q]);
                    put(tjj + c, s2[q]);
                    put(tijj + c, s3[q]);
                    Qs[q] = Qs[q] + s0[q];
                    s0[q] = s0[q] + o0;
                    s1[q] = s1[q] + o1;
                    s2[q] = s2[q] + o2;
                    s3[q] = s3[q] + o3;
                }
            }
            poll.cells((long long)4 * NL * Rb);
        }
        bool any = false;
        for (int l = 0; l < NL; l++) {
            if (!B.active[l]) continue;
            if (Qs[l / 4][l % 4] == 0.0 || k > B.maxlen) {
                B.active[l] = 0;
                continue;
            }
            any = true;
        }
        if (!any) return;
        // Update pass: the pairs of length k starting at each cell, by row.
        Quad Ts[NL / 4];
        for (int q = 0; q < NL / 4; q++) Ts[q] = zero;
        for (int i = 0; i < Rb; i++) {
            for (int j = 0; j < Cb; j++) {
                for (int q = 0; q < NL / 4; q++) {
                    const R_xlen_t c = (i + j * ld) * NL + 4 * q;
                    Quad dxv, dyv, g, V, Ti, Tj, Tij;
                    get(dxv, B.dxl + (R_xlen_t)i * NL + 4 * q);
                    get(dyv, B.dyl + (R_xlen_t)j * NL + 4 * q);
                    get(g, e1 + c);
                    get(V, B.e + c);
                    get(Ti, B.t + c);
                    get(Tj, B.t1 + c);
                    get(Tij, B.tij + c);
                    const Quad E = V * g;
                    put(B.e + c, E);
                    const Quad nij = (Tj * dxv + Tij + Ti * dyv + E * dxv * dyv) * g;
                    put(B.tij + c, nij);
                    put(B.t + c, (E * dxv + Ti) * g);
                    put(B.t1 + c, (dyv * E + Tj) * g);
                    Ts[q] = Ts[q] + nij;
                }
            }
            poll.cells((long long)NL * Cb);
        }
        for (int l = 0; l < NL; l++) {
            if (!B.active[l]) continue;
            const double total = Ts[l / 4][l % 4];
            B.kv[(R_xlen_t)l * B.maxlen + (k - 1)] = total;
            if (vltCountOverflow(total)) {
                B.overflow[l] = 1;
                B.active[l] = 0;
                continue;
            }
            C[l] = C[l] - 1;
            if (C[l] == 0 || R[l] - 1 == 0) {
                B.active[l] = 0;
                continue;
            }
            R[l] = R[l] - 1;
        }
    }
}

// The one-sweep totals (vltCountSweeps): F = g (1 + S(F)) from the last row
// up, S from the column sums of the rows done, summed along the row from the
// right; lane by lane the per-pair sweep's operations.
static void countSweeps(const double* table, const int* rowOf, int m, int cols,
                        double* colsum, double start, double* totals, VltPoll& poll) {
    const int NL = VLT_SWEEP_LANES;
    const Quad zero = {0.0, 0.0, 0.0, 0.0};
    const Quad one = {1.0, 1.0, 1.0, 1.0};
    for (int j = 0; j < cols; j++) {
        for (int q = 0; q < NL; q += 4) put(colsum + (R_xlen_t)j * NL + q, zero);
    }
    for (int i = m - 1; i >= 0; i--) {
        const double* T = table + (R_xlen_t)rowOf[i] * cols * NL;
        Quad right[NL / 4];
        for (int q = 0; q < NL / 4; q++) right[q] = zero;
        for (int j = cols - 1; j >= 0; j--) {
            for (int q = 0; q < NL / 4; q++) {
                const R_xlen_t c = (R_xlen_t)j * NL + 4 * q;
                Quad cs, g;
                get(cs, colsum + c);
                get(g, T + c);
                const Quad f = g * (one + right[q]);
                right[q] = right[q] + cs;
                put(colsum + c, cs + f);
            }
        }
        poll.cells((long long)NL * cols);
    }
    for (int q = 0; q < NL / 4; q++) {
        Quad sum = {start, start, start, start};
        for (int j = 0; j < cols; j++) {
            Quad cs;
            get(cs, colsum + (R_xlen_t)j * NL + 4 * q);
            sum = sum + cs;
        }
        for (int l = 0; l < 4; l++) totals[4 * q + l] = sum[l];
    }
}

// The one-sweep totals of the duration products (vltDurSweeps), lane by lane
// the operations of NMSDURSoftdistance::sweepTotal.
static void durSweeps(const double* table, const int* rowOf, const double* dx,
                      const double* dy, int m, int cols, double* colsum, double* out,
                      VltPoll& poll) {
    const int NL = VLT_SWEEP_LANES;
    const int G = NL / 4;
    const Quad zero = {0.0, 0.0, 0.0, 0.0};
    double* cE = colsum;
    double* cI = colsum + (R_xlen_t)cols * NL;
    double* cJ = colsum + 2 * (R_xlen_t)cols * NL;
    double* cIJ = colsum + 3 * (R_xlen_t)cols * NL;
    for (R_xlen_t c = 0; c < 4 * (R_xlen_t)cols * NL; c += 4) put(colsum + c, zero);
    Quad first[G];
    for (int q = 0; q < G; q++) first[q] = zero;
    for (int i = m - 1; i >= 0; i--) {
        const double* T = table + (R_xlen_t)rowOf[i] * cols * NL;
        const double xd = dx[i];
        const Quad dxi = {xd, xd, xd, xd};
        Quad sE[G], sI[G], sJ[G], sIJ[G];
        for (int q = 0; q < G; q++) sE[q] = sI[q] = sJ[q] = sIJ[q] = zero;
        for (int j = cols - 1; j >= 0; j--) {
            for (int q = 0; q < G; q++) {
                const R_xlen_t c = (R_xlen_t)j * NL + 4 * q;
                Quad g, dyj;
                get(g, T + c);
                get(dyj, dy + c);
                const Quad ec = g * sE[q];
                const Quad one = (g * dxi) * (dyj * g);
                const Quad fe = g + ec;
                const Quad fi = g * dxi + g * (dxi * ec + sI[q]);
                const Quad fj = g * dyj + g * (dyj * ec + sJ[q]);
                const Quad fij = one + g * (sJ[q] * dxi + sIJ[q] + sI[q] * dyj + ec * dxi * dyj);
                first[q] = first[q] + one;
                Quad oE, oI, oJ, oIJ;
                get(oE, cE + c);
                get(oI, cI + c);
                get(oJ, cJ + c);
                get(oIJ, cIJ + c);
                sE[q] = sE[q] + oE;
                sI[q] = sI[q] + oI;
                sJ[q] = sJ[q] + oJ;
                sIJ[q] = sIJ[q] + oIJ;
                put(cE + c, oE + fe);
                put(cI + c, oI + fi);
                put(cJ + c, oJ + fj);
                put(cIJ + c, oIJ + fij);
            }
        }
        poll.cells((long long)NL * cols);
    }
    for (int q = 0; q < G; q++) {
        Quad sum = zero, sumE = zero, sumI = zero, sumJ = zero;
        for (int j = 0; j < cols; j++) {
            const R_xlen_t c = (R_xlen_t)j * NL + 4 * q;
            Quad oIJ, oE, oI, oJ;
            get(oIJ, cIJ + c);
            get(oE, cE + c);
            get(oI, cI + c);
            get(oJ, cJ + c);
            sum = sum + oIJ;
            sumE = sumE + oE;
            sumI = sumI + oI;
            sumJ = sumJ + oJ;
        }
        for (int l = 0; l < 4; l++) {
            double* o = out + 5 * (4 * q + l);
            o[0] = first[q][l];
            o[1] = sum[l];
            o[2] = sumE[l];
            o[3] = sumI[l];
            o[4] = sumJ[l];
        }
    }
}

// The eight lanes of the one-sweep totals of the shared times as one vector
// (two registers on AVX2, one on AVX-512), met through copies as the Quads.
typedef double Oct __attribute__((vector_size(64)));
typedef long long Oct64 __attribute__((vector_size(64)));
static inline void get8(Oct& v, const double* p) { std::memcpy(&v, p, sizeof v); }
static inline void put8(double* p, const Oct& v) { std::memcpy(p, &v, sizeof v); }

// Lanes of a selection: mask ? a : b for a mask of a comparison (every bit
// of a lane set or clear), bit for bit a choice of one of the two values.
static inline void pick(Oct& r, const Oct64& mask, const Oct& a, const Oct& b) {
    r = (Oct)((mask & (Oct64)a) | (~mask & (Oct64)b));
}

// NMSMSTSoftdistance::sweepTotal's addLongest in lanes.
static inline void addLongest(Oct& lam, Oct& h, const Oct& lam2, const Oct& h2) {
    const Oct sum = h + h2;
    Oct same, nh, nl;
    pick(same, (Oct64)(lam2 == lam), sum, h);
    pick(nh, (Oct64)(lam2 > lam), h2, same);
    pick(nl, (Oct64)(lam2 > lam), lam2, lam);
    h = nh;
    lam = nl;
}

// The one-sweep totals of the soft-matched shared times
// (NMSMSTSoftdistance::sweepTotal) of VLT_SWEEP_LANES pairs that share their
// first sequence, laid out as for countSweeps, with the durations as for
// durSweeps; colsum is scratch of 5 cols cells of VLT_SWEEP_LANES values.
// out[3 l .. 3 l + 2] = lane l's sum of F_t, its longest chain and the sum of
// H where it is longest, with the operations of the per-pair sweep in the
// same order. Returns false, the totals unset, when it stopped at a row
// after which every lane's total of the rows done had reached its
// limit[l].
static bool timeSoftSweeps(const double* table, const int* rowOf, const double* dx,
                           const double* dy, int m, int cols, double* colsum,
                           const double* limit, double* out, VltPoll& poll) {
    static_assert(VLT_SWEEP_LANES == 8, "one Oct of lanes");
    const int NL = VLT_SWEEP_LANES;
    const Oct zero = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    const Oct one = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
    const R_xlen_t span = (R_xlen_t)cols * NL;
    double* cE = colsum;
    double* cT = colsum + span;
    double* cW = colsum + 2 * span;
    double* cL = colsum + 3 * span;
    double* cH = colsum + 4 * span;
    for (R_xlen_t c = 0; c < 5 * span; c += NL) put8(colsum + c, zero);
    for (int i = m - 1; i >= 0; i--) {
        const double* T = table + (R_xlen_t)rowOf[i] * cols * NL;
        const double xd = dx[i];
        const Oct dxi = {xd, xd, xd, xd, xd, xd, xd, xd};
        Oct sE = zero, sT = zero, sW = zero, sL = zero, sH = zero;
        for (int j = cols - 1; j >= 0; j--) {
            const R_xlen_t c = (R_xlen_t)j * NL;
            Oct g, dyj, t1, positive, hs;
            get8(g, T + c);
            get8(dyj, dy + c);
            pick(t1, (Oct64)(dxi < dyj), dxi, dyj);
            const Oct fe = g * (one + sE);
            const Oct ft = t1 + g * sT + g * g * t1 * sE;
            pick(positive, (Oct64)(g > zero), one, zero);
            const Oct lam = positive * (one + sL);
            pick(hs, (Oct64)(sL == zero), sW, sH);
            const Oct h = g * hs;
            Oct oE, oT, oW, oL, oH;
            get8(oE, cE + c);
            get8(oT, cT + c);
            get8(oW, cW + c);
            get8(oL, cL + c);
            get8(oH, cH + c);
            sE = sE + oE;
            sT = sT + oT;
            sW = sW + oW;
            addLongest(sL, sH, oL, oH);
            put8(cE + c, oE + fe);
            put8(cT + c, oT + ft);
            put8(cW + c, oW + t1);
            addLongest(oL, oH, lam, h);
            put8(cL + c, oL);
            put8(cH + c, oH);
        }
        poll.cells((long long)NL * cols);
        // sT is now each lane's total of F_t over the rows below row i, a
        // part of its final sum.
        bool past = true;
        for (int l = 0; l < NL; l++) {
            if (!(sT[l] >= limit[l])) past = false;
        }
        if (past && i > 0) return false;
    }
    Oct sum = zero, longest = zero, tail = zero;
    for (int j = 0; j < cols; j++) {
        const R_xlen_t c = (R_xlen_t)j * NL;
        Oct oT, oL, oH;
        get8(oT, cT + c);
        get8(oL, cL + c);
        get8(oH, cH + c);
        sum = sum + oT;
        addLongest(longest, tail, oL, oH);
    }
    for (int l = 0; l < NL; l++) {
        out[3 * l] = sum[l];
        out[3 * l + 1] = longest[l];
        out[3 * l + 2] = tail[l];
    }
    return true;
}

static const VltSoftKernelSet softKernels = {softPasses, timePasses,  durPasses,
                                             countSweeps, durSweeps, timeSoftSweeps};

}  // namespace VLT_NS
