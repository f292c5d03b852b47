#ifndef VELTRIS_VLTLANES_H
#define VELTRIS_VLTLANES_H

// The lane runner of the batched families: the pairs that share one
// sequence (the "shared" one) go through a family's kernels in windows of
// pairs sorted by the length of their other sequence, pass after pass of
// lanes, one pair per lane; a pass too empty to pay off, and a pair the
// family does not take, go to the calculator's own distance(). Each family
// describes its inputs with a VltLaneInputs first (the part every family
// shares) and fills the runner's hooks; it knows how to prepare the shared
// sequence, which pairs its kernels take, which kernels a window and a pass
// use, and how to fill a lane.

#include <climits>
#include <cstddef>
#include <type_traits>

#include "DistanceCalculator.h"
#include "vltstop.h"

// What every batched family reads: plain data borrowed from the calculator
// (and through it from R) for the length of one call.
struct VltLaneInputs {
    // Sequence matrix (nseq rows, column-major), lengths, longest length.
    const int* sequences;
    int nseq;
    const int* seqlength;
    int maxlen;
    // Normalization: code, and the largest distance of lengths m and n,
    // lengthGapCost * |m - n| + maxscost * min(m, n) (vltLargestDistance).
    int norm;
    double maxscost;
    double lengthGapCost;
    // The calculator's own distance(is, js), for the pairs left to it.
    double (*pairDistance)(void* owner, int is, int js);
    void* owner;
    // Where the kernels look for a stop between columns (the calculator's
    // stop source; NULL: never).
    const VltStopSource* stop;
};

// The state at position p of sequence s.
inline int vltStateAt(const VltLaneInputs& in, int s, int p) {
    return in.sequences[s + (std::ptrdiff_t)p * in.nseq];
}


// What distance() returns for a raw distance of sequences of lengths m and n.
inline double vltFinishLane(const VltLaneInputs& in, double raw, int m, int n) {
    // The raw distance itself, as vltNormalizeDistance gives it.
    if (in.norm == VLT_NORM_NONE) return raw == 0.0 ? 0.0 : raw;
    // Only the normalizations by the largest distance read it (a tenth of
    // the time of a pair of length 20 in integer lanes went to it).
    if (!vltNormUsesLargestDistance(in.norm))
        return vltNormalizeDistance(in.norm, raw, 0.0, (double)m, (double)n);
    const double maxd = vltLargestDistance(in.lengthGapCost, in.maxscost, m, n);
    return vltNormalizeDistance(in.norm, raw, maxd, (double)m, (double)n);
}

// The distance of the pair (shared, other), or (other, shared) with `rev`,
// by the calculator's own distance().
inline double vltPairAlone(const VltLaneInputs& in, int shared, int other, bool rev) {
    return rev ? in.pairDistance(in.owner, other, shared) : in.pairDistance(in.owner, shared, other);
}

// The lanes 0 .. L-1 of a pass in increasing order of key (their length,
// or the column at which their distance is read), ties in lane order: an
// insertion sort, for the few lanes of a pass. Returns the first place of
// the order whose key is above `none` (the lanes before it give no distance
// or take no column).
inline int vltLaneOrder(const int* key, int L, int* order, int none) {
    for (int l = 0; l < L; l++) {
        int p = l;
        while (p > 0 && key[order[p - 1]] > key[l]) {
            order[p] = order[p - 1];
            p--;
        }
        order[p] = l;
    }
    int next = 0;
    while (next < L && key[order[next]] <= none) next++;
    return next;
}

// Whether the K lanes from l0 hold K consecutive rows of the sequence
// matrix (the pairs of a distance matrix in row order): their states are
// then one load.
template <int K>
inline bool vltLanesConsecutive(const int* const* ys, int l0) {
    for (int k = 1; k < K; k++) {
        if (ys[l0 + k] != ys[l0] + k) return false;
    }
    return true;
}

// The hooks run inside the runner's loops, once per pair or per lane: they
// are inlined there (a call each was a tenth of the time of a pair of
// length 20 in double lanes).
#if defined(__GNUC__) || defined(__clang__)
#define VLT_LANE_HOOK __attribute__((always_inline)) inline
#else
#define VLT_LANE_HOOK inline
#endif

// One pair of a window: its index in the batch, the length of its other
// sequence, and the cell of its table where its distance is read (row along
// the shared sequence, column along the other one).
struct VltLanePair {
    int slot;
    int length;
    int endShared;
    int endOther;
};

// The lanes of a pass and how many times faster a lane computes a cell than
// the per-pair code, roughly: a pass with fewer than lanes / gain pairs goes
// to the per-pair code.
struct VltLanePass {
    int lanes;
    double gain;
};

// The most pairs of a window.
const int VLT_LANE_WINDOW = 64;

// A family whose pairs go through more than one kind of pass (a cheap
// kernel first, a general one for the pairs it leaves) declares `static const
// int stages = N` in its hooks and, besides the hooks below, these:
//   void stage(int s)                  the stage the next hooks belong to;
//   int enter(int s, const VltLanePair& p, double& d)
//                                      VLT_LANE_IN: the pair takes this
//                                      stage's lanes; VLT_LANE_DONE: d is
//                                      its distance; VLT_LANE_NEXT: it goes
//                                      on to the next stage;
//   bool alone(int s, const VltLanePair& p, double& d)
//                                      a pair of a pass too empty for the
//                                      lanes: true when d is its distance,
//                                      false to send it on;
//   bool laneResult(int l, const VltLanePair& p, double& d)
//                                      after a pass: true when d is the
//                                      distance of the pair of lane l, false
//                                      to send it on.
// A pair sent on past the last stage goes to the calculator's distance().
// Without `stages` a family has one stage: every pair it takes enters it, a
// pass too empty goes pair by pair, and laneDistance gives each lane's result.
enum VltLaneEntry { VLT_LANE_IN = 0, VLT_LANE_DONE = 1, VLT_LANE_NEXT = 2 };

template <class H, class = void>
struct VltLaneStages {
    static const int count = 1;
};
template <class H>
struct VltLaneStages<H, decltype((void)H::stages)> {
    static const int count = H::stages;
};

template <class H>
VLT_LANE_HOOK void vltLaneStage(H&, int, std::false_type) {}
template <class H>
VLT_LANE_HOOK void vltLaneStage(H& h, int s, std::true_type) {
    h.stage(s);
}
template <class H>
VLT_LANE_HOOK int vltLaneEnter(H&, int, const VltLanePair&, double&, std::false_type) {
    return VLT_LANE_IN;
}
template <class H>
VLT_LANE_HOOK int vltLaneEnter(H& h, int s, const VltLanePair& p, double& d, std::true_type) {
    return h.enter(s, p, d);
}
template <class H>
VLT_LANE_HOOK bool vltLaneAlone(H&, int, const VltLanePair&, double&, std::false_type) {
    return false;
}
template <class H>
VLT_LANE_HOOK bool vltLaneAlone(H& h, int s, const VltLanePair& p, double& d, std::true_type) {
    return h.alone(s, p, d);
}
template <class H>
VLT_LANE_HOOK bool vltLaneResult(H& h, int l, const VltLanePair& p, double& d, std::false_type) {
    d = h.laneDistance(l, p);
    return true;
}
template <class H>
VLT_LANE_HOOK bool vltLaneResult(H& h, int l, const VltLanePair& p, double& d, std::true_type) {
    return h.laneResult(l, p, d);
}

// out[k] = distance(shared, others[k]), or with `rev` distance(others[k],
// shared), for k < count, through the hooks of a family:
//   int window()                       pairs of a window (at most
//                                      VLT_LANE_WINDOW);
//   bool takes(int other, VltLanePair& p)
//                                      whether the kernels take the pair
//                                      (p.endShared and p.endOther come
//                                      set to the lengths, and may move);
//   bool startWindow(const VltLanePair* p, int n, int first, int end)
//                                      the kernels of a window, by its
//                                      longest pair p[n - 1] (its pairs are
//                                      those of slots first .. end - 1 that
//                                      the kernels take); false when the
//                                      hook has computed the window itself;
//   VltLanePass pass(int left)         the kernel of the next pass, with
//                                      `left` pairs left in the window;
//   void fillLane(int l, const VltLanePair* p, int other)
//                                      lane l of the pass holds the pair p
//                                      of other sequence `other` (p NULL:
//                                      an unused lane, `other` the first
//                                      pair's, as a filler);
//   void runPass(int lanes, int used)  the kernel over the filled lanes;
//   double laneDistance(int l, const VltLanePair& p)
//                                      what distance() returns for the pair
//                                      of lane l after the pass (one stage).
// The stages of a window run one after the other, each over the pairs the
// stage before sent on, still by increasing length.
template <class Hooks>
void vltRunLanes(const VltLaneInputs& in, Hooks& H, int shared, const int* others, int count,
                 bool rev, double* out) {
    const int stages = VltLaneStages<Hooks>::count;
    typedef std::integral_constant<bool, (VltLaneStages<Hooks>::count > 1)> staged;
    const int m = in.seqlength[shared];
    const int run = H.window();
    VltLanePair pairs[VLT_LANE_WINDOW];
    VltLanePair entered[staged::value ? VLT_LANE_WINDOW : 1];
    for (int k = 0; k < count;) {
        // The pairs the kernels take, by increasing length of the other
        // sequence so that the lanes of one pass end close together (a
        // stable order: pairs of one length keep their order). They come in
        // that order already when the sequences have one length; the length
        // of the pair before stays in a register, since reading it back from
        // the pair just written stalls the load.
        const int first = k;
        int cnt = 0;
        bool sorted = true;
        int before = INT_MIN;
        for (; k < count && cnt < run; k++) {
            // Built in its place: a pair the kernels do not take is
            // overwritten by the next one.
            const int o = others[k];
            const int length = in.seqlength[o];
            VltLanePair& q = pairs[cnt];
            q.slot = k;
            q.length = length;
            q.endShared = m;
            q.endOther = length;
            if (!H.takes(o, q)) {
                out[k] = vltPairAlone(in, shared, o, rev);
                continue;
            }
            if (length < before) sorted = false;
            before = length;
            cnt++;
        }
        if (!sorted) {
            for (int p = 1; p < cnt; p++) {
                const VltLanePair q = pairs[p];
                int r = p;
                while (r > 0 && pairs[r - 1].length > q.length) {
                    pairs[r] = pairs[r - 1];
                    r--;
                }
                pairs[r] = q;
            }
        }
        if (cnt == 0 || !H.startWindow(pairs, cnt, first, k)) continue;
        for (int st = 0; st < stages && cnt > 0; st++) {
            const bool last = st == stages - 1;
            vltLaneStage(H, st, staged());
            // The pairs of this stage (lanes), and those sent on, moved to
            // the front of `pairs` (next of them).
            VltLanePair* lanes = pairs;
            int nin = cnt;
            int next = 0;
            if (staged::value) {
                lanes = entered;
                nin = 0;
                for (int q = 0; q < cnt; q++) {
                    double d;
                    const int e = vltLaneEnter(H, st, pairs[q], d, staged());
                    if (e == VLT_LANE_IN) {
                        entered[nin++] = pairs[q];
                    } else if (e == VLT_LANE_DONE) {
                        out[pairs[q].slot] = d;
                    } else if (last) {
                        out[pairs[q].slot] = vltPairAlone(in, shared, others[pairs[q].slot], rev);
                    } else {
                        pairs[next++] = pairs[q];
                    }
                }
            }
            for (int s0 = 0; s0 < nin;) {
                const VltLanePass P = H.pass(nin - s0);
                const int nl = nin - s0 < P.lanes ? nin - s0 : P.lanes;
                if ((double)nl * P.gain < (double)P.lanes) {
                    // Too few pairs to fill enough of a pass.
                    for (int q = s0; q < s0 + nl; q++) {
                        double d;
                        if (vltLaneAlone(H, st, lanes[q], d, staged())) {
                            out[lanes[q].slot] = d;
                        } else if (last) {
                            out[lanes[q].slot] = vltPairAlone(in, shared, others[lanes[q].slot], rev);
                        } else {
                            pairs[next++] = lanes[q];
                        }
                    }
                    s0 += nl;
                    continue;
                }
                const VltLanePair* pass = lanes + s0;
                for (int l = 0; l < nl; l++) H.fillLane(l, &pass[l], others[pass[l].slot]);
                for (int l = nl; l < P.lanes; l++) H.fillLane(l, NULL, others[pass[0].slot]);
                H.runPass(P.lanes, nl);
                if (!staged::value) {
                    // One stage: every lane's result is its pair's distance
                    // (the loop twice, so that the raw distances of "none" go
                    // without a test of the normalization per lane).
                    if (in.norm == VLT_NORM_NONE) {
                        for (int l = 0; l < nl; l++) {
                            double d;
                            vltLaneResult(H, l, pass[l], d, staged());
                            out[pass[l].slot] = d;
                        }
                    } else {
                        for (int l = 0; l < nl; l++) {
                            double d;
                            vltLaneResult(H, l, pass[l], d, staged());
                            out[pass[l].slot] = d;
                        }
                    }
                    s0 += nl;
                    continue;
                }
                for (int l = 0; l < nl; l++) {
                    double d;
                    if (vltLaneResult(H, l, lanes[s0 + l], d, staged())) {
                        out[lanes[s0 + l].slot] = d;
                    } else if (last) {
                        out[lanes[s0 + l].slot] = vltPairAlone(in, shared, others[lanes[s0 + l].slot], rev);
                    } else {
                        pairs[next++] = lanes[s0 + l];
                    }
                }
                s0 += nl;
            }
            cnt = next;
        }
    }
}

#endif
