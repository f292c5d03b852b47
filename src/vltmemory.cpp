// Memory available to a run, and the total of scratch handed out (see
// vltmemory.h).

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <R.h>
#include <Rinternals.h>

#include "vltmemory.h"

namespace {

// Estimates how many bytes a run may take and turns byte counts into text. The rule reads
// everything through a VltMemoryInputs object, so the same parsing serves the running process and
// text handed in. Small parsers turn file contents into numbers, with NaN for whatever is absent
// or unreadable, and vltMemoryRule gathers these into one VltMemoryFigure whose methods then
// decide and explain. The entry points for R wrap that figure and the formatter. The counter below
// is separate from the figure: it only accumulates scratch bytes and takes no part in the
// decision.
std::atomic<long long> tableBytes(0);

// The library is loaded by R's thread: the thread that runs the static
// initializers is the one that may read R's options.
const std::thread::id loadThread = std::this_thread::get_id();

// A limit at least this large is no limit (v1 writes 2^63 rounded down to a
// page for "none").
const double NO_LIMIT = 1152921504606846976.0;  // 2^60

// A final newline adds no empty last line, while blank lines in the middle are kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line[line.size() - 1] == '\r') line.erase(line.size() - 1);
        out.push_back(line);
        start = end + 1;
    }
    return out;
}

// Empty fields are kept, so field positions stay meaningful: "a,,b" gives three words with an
// empty middle one. The result holds at least one word, even for an empty line.
std::vector<std::string> splitWords(const std::string& line, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t end = line.find(sep, start);
        if (end == std::string::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, end - start));
        start = end + 1;
    }
}

// The number the text starts with (after blanks), or NaN ("max", empty).
double leadingNumber(const std::string& text) {
    const char* s = text.c_str();
    while (*s == ' ' || *s == '\t' || *s == '\n') s++;
    // Requiring a digit first keeps out signs and the words strtod would accept, such as "inf" and
    // "nan".
    if (*s < '0' || *s > '9') return NAN;
    char* end = NULL;
    double v = std::strtod(s, &end);
    return end == s ? NAN : v;
}

// The value of `key` in a file of "key value" or "key: value" lines, or NaN.
double keyedNumber(const std::string& text, const char* key) {
    const size_t n = std::strlen(key);
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string& l = lines[i];
        // The match must start the line and be followed by a separator, so "inactive_file" matches
        // neither "total_inactive_file" nor a longer key that begins with it. The size test comes
        // before l[n] is read.
        if (l.compare(0, n, key) == 0 && l.size() > n && (l[n] == ' ' || l[n] == ':' || l[n] == '\t')) {
            // Text after the number is ignored: "MemAvailable:   8000 kB" gives 8000, and the
            // caller has to apply the unit.
            return leadingNumber(l.substr(n + 1));
        }
    }
    return NAN;
}

double fileNumber(const VltMemoryInputs& in, const std::string& path) {
    std::string text;
    return in.read(path, text) ? leadingNumber(text) : NAN;
}

double fileKeyedNumber(const VltMemoryInputs& in, const std::string& path, const char* key) {
    std::string text;
    return in.read(path, text) ? keyedNumber(text, key) : NAN;
}

// Where a hierarchy is mounted: its mount point and the group of the
// hierarchy that the mount point shows (not "/" when only a subtree is
// mounted, as in a container without a cgroup namespace).
struct Mount {
    std::string point;
    std::string root;
};

// "\040" and the like in the paths of /proc/self/mountinfo.
std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        // The three octal digits are weighted 64, 8 and 1, so "\040" gives 0 + 4 * 8 + 0 = 32, a
        // space. A backslash with fewer than three characters after it is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
            out += (char)((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The mounts of the v2 hierarchy and of the v1 memory controller, from
// /proc/self/mountinfo; the usual places when it cannot be read.
void findMounts(const VltMemoryInputs& in, Mount& v2, Mount& v1) {
    // The defaults are set before anything is read, so they also stay in place when the file is
    // readable but lists no matching mount.
    v2.point = "/sys/fs/cgroup";
    v2.root = "/";
    v1.point = "/sys/fs/cgroup/memory";
    v1.root = "/";
    std::string text;
    if (!in.read("/proc/self/mountinfo", text)) return;
    std::vector<std::string> lines = splitLines(text);
    bool seen2 = false, seen1 = false;
    for (size_t i = 0; i < lines.size(); i++) {
        std::vector<std::string> w = splitWords(lines[i], ' ');
        size_t sep = 0;
        while (sep < w.size() && w[sep] != "-") sep++;
        // A varying number of optional fields precedes the "-", so the type and options are
        // located relative to it, while the root and mount point have fixed positions 3 and 4.
        // This test makes sure that those two and the type exist.
        if (sep < 5 || sep + 1 >= w.size()) continue;
        const std::string fstype = sep + 1 < w.size() ? w[sep + 1] : "";
        const std::string opts = sep + 3 < w.size() ? w[sep + 3] : "";
        if (fstype == "cgroup2" && !seen2) {
            v2.root = unescape(w[3]);
            v2.point = unescape(w[4]);
            seen2 = true;
        } else if (fstype == "cgroup" && !seen1) {
            // The v1 hierarchies all share the type "cgroup", so the controller is recognised by
            // the mount's options. The flag is set only for the memory one, which lets the mounts
            // of other controllers before it pass.
            std::vector<std::string> o = splitWords(opts, ',');
            for (size_t k = 0; k < o.size(); k++) {
                if (o[k] == "memory") {
                    v1.root = unescape(w[3]);
                    v1.point = unescape(w[4]);
                    seen1 = true;
                }
            }
        }
    }
}

// The directories of group `path` and of every group above it up to the
// mount point, own group first.
std::vector<std::pair<std::string, std::string> > levels(const Mount& m, std::string path) {
    // With root "/", the path "/a/b" gives the directories point/a/b, point/a and point, labelled
    // "/a/b", "/a" and "/". A limit on any of these groups binds the process, so the caller weighs
    // each one.
    std::vector<std::pair<std::string, std::string> > out;
    std::string rel = path;
    // The part of the path that the mount already stands for is removed: root "/box/a" and path
    // "/box/a/job" leave "/job". The check for a following slash keeps root "/box/a" from matching
    // "/box/ab".
    if (m.root != "/" && rel.compare(0, m.root.size(), m.root) == 0 &&
        (rel.size() == m.root.size() || rel[m.root.size()] == '/')) {
        rel = rel.substr(m.root.size());
    }
    while (!rel.empty() && rel[rel.size() - 1] == '/') rel.erase(rel.size() - 1);
    // The mount point itself is pushed as the empty remainder before the loop ends, so even the
    // path "/" gives one level.
    for (;;) {
        out.push_back(std::make_pair(m.point + rel, rel.empty() ? std::string("/") : rel));
        if (rel.empty()) break;
        size_t slash = rel.rfind('/');
        rel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
    }
    return out;
}

// Keeps the level whose headroom is the smallest.
void considerLevel(VltMemoryFigure& f, const std::string& group, double limit, double usage,
                   double reclaimable) {
    // A level without a limit cannot bind, so it leaves the figure untouched.
    if (std::isnan(limit) || limit >= NO_LIMIT) return;
    // Unknown usage counts as none, which makes the headroom the whole limit; unknown cache counts
    // as none, which makes the headroom smaller.
    if (std::isnan(usage)) usage = 0;
    if (std::isnan(reclaimable) || reclaimable < 0) reclaimable = 0;
    if (reclaimable > usage) reclaimable = usage;
    // With a limit of 1000, usage of 900 and 600 reclaimable, 300 are really held and the headroom
    // is 700. The cap on the line above keeps the headroom from exceeding the limit.
    double headroom = limit - (usage - reclaimable);
    if (headroom < 0) headroom = 0;
    // The NaN test accepts the first limited level. On a tie the earlier level stays, and the five
    // fields change together so that describe() reports numbers from one group.
    if (std::isnan(f.groupHeadroom) || headroom < f.groupHeadroom) {
        f.groupHeadroom = headroom;
        f.groupLimit = limit;
        f.groupUsage = usage;
        f.groupReclaimable = reclaimable;
        f.group = group;
    }
}

// A system may list both v2 and v1 hierarchies; every line that applies feeds the same figure, so
// the tightest level of either wins.
void readGroups(const VltMemoryInputs& in, VltMemoryFigure& f) {
    std::string text;
    if (!in.read("/proc/self/cgroup", text)) return;
    Mount m2, m1;
    findMounts(in, m2, m1);
    std::vector<std::string> lines = splitLines(text);
    for (size_t i = 0; i < lines.size(); i++) {
        // hierarchy-id:controllers:path (the path may hold ':')
        size_t a = lines[i].find(':');
        if (a == std::string::npos) continue;
        size_t b = lines[i].find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string id = lines[i].substr(0, a);
        const std::string controllers = lines[i].substr(a + 1, b - a - 1);
        const std::string path = lines[i].substr(b + 1);
        // The v2 entry has the form "0::/job", with no controllers named.
        if (id == "0" && controllers.empty()) {
            std::vector<std::pair<std::string, std::string> > lv = levels(m2, path);
            for (size_t k = 0; k < lv.size(); k++) {
                const std::string& d = lv[k].first;
                double limit = fileNumber(in, d + "/memory.max");
                double high = fileNumber(in, d + "/memory.high");
                // "max" reads as NaN in both files, so memory.high also takes over when memory.max
                // sets no limit.
                if (!std::isnan(high) && (std::isnan(limit) || high < limit)) limit = high;
                considerLevel(f, lv[k].second, limit, fileNumber(in, d + "/memory.current"),
                              fileKeyedNumber(in, d + "/memory.stat", "inactive_file"));
            }
        } else {
            std::vector<std::string> c = splitWords(controllers, ',');
            bool memory = false;
            for (size_t k = 0; k < c.size(); k++) memory = memory || c[k] == "memory";
            if (!memory) continue;
            std::vector<std::pair<std::string, std::string> > lv = levels(m1, path);
            for (size_t k = 0; k < lv.size(); k++) {
                const std::string& d = lv[k].first;
                // In v1 the "total_" counter includes the groups below, whereas the plain one
                // covers the group alone; v2's plain counter already includes them.
                considerLevel(f, lv[k].second, fileNumber(in, d + "/memory.limit_in_bytes"),
                              fileNumber(in, d + "/memory.usage_in_bytes"),
                              fileKeyedNumber(in, d + "/memory.stat", "total_inactive_file"));
            }
        }
    }
}

// An unknown bound never counts as smaller, so callers can pass each bound without testing it
// first.
bool smaller(double v, double best) { return !std::isnan(v) && v < best; }

// The figure the user set through the environment, NaN when unset or not a
// number of bytes (the R side refuses such a value before any run).
double envFigure(const char* value) {
    if (value == NULL || *value == '\0') return NAN;
    char* end = NULL;
    double v = std::strtod(value, &end);
    while (end != NULL && (*end == ' ' || *end == '\t')) end++;
    // The whole text must be a number apart from trailing blanks: "1e9" is accepted, while "8GB"
    // stops at the "G" and gives NaN. Writing !(v >= 0) rejects NaN along with negatives.
    if (end == value || (end != NULL && *end != '\0') || !(v >= 0)) return NAN;
    return v;
}

class SystemInputs : public VltMemoryInputs {
public:
    // Reads until fread returns nothing instead of asking for the size first, since files under
    // /proc commonly report a size of zero.
    bool read(const std::string& path, std::string& text) const {
        FILE* f = std::fopen(path.c_str(), "r");
        if (f == NULL) return false;
        text.clear();
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
        std::fclose(f);
        return true;
    }
    double addressSpaceLimit() const {
        struct rlimit rl;
        // A failed query is treated like no limit, so the other bounds decide.
        if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return INFINITY;
        return (double)rl.rlim_cur;
    }
    double forced(const char** by) const {
        // Other threads skip the option and go straight to the environment, because R's API may
        // not be called from them. The option takes precedence where both are set.
        if (std::this_thread::get_id() == loadThread) {
            SEXP opt = Rf_GetOption1(Rf_install("veltris.memory"));
            if ((TYPEOF(opt) == REALSXP || TYPEOF(opt) == INTSXP) && Rf_xlength(opt) == 1) {
                double v = Rf_asReal(opt);
                // An integer NA becomes a double NA in Rf_asReal and is rejected here; a rejected
                // option falls through to the environment variable.
                if (!ISNAN(v) && v >= 0) {
                    *by = "the option veltris.memory";
                    return v;
                }
            }
        }
        double v = envFigure(std::getenv("VELTRIS_MEMORY_AVAILABLE"));
        if (!std::isnan(v)) *by = "the environment variable VELTRIS_MEMORY_AVAILABLE";
        return v;
    }
};

}  // namespace

// Starting from NaN lets the rule skip a source it cannot read, and tells considerLevel that no
// group has been recorded yet.
VltMemoryFigure::VltMemoryFigure()
    : memAvailable(NAN), groupHeadroom(NAN), groupLimit(NAN), groupUsage(NAN),
      groupReclaimable(NAN), addressLimit(NAN), addressRoom(NAN), forced(NAN), forcedBy("") {}

double VltMemoryFigure::available(double reserved) const {
    if (!std::isnan(forced)) return forced;
    double best = INFINITY;
    if (smaller(memAvailable, best)) best = memAvailable;
    if (smaller(groupHeadroom, best)) best = groupHeadroom;
    // Reserved bytes are already inside VmSize, so they are added back: with a limit of 8 GB, a
    // size of 5 GB and 2 GB of it reserved, the request may take 3 + 2 = 5 GB. A NaN room stays
    // NaN and is skipped.
    if (smaller(addressRoom + reserved, best)) best = addressRoom + reserved;
    return best;
}

bool VltMemoryFigure::fits(double bytes, double reserved) const {
    if (!std::isnan(forced)) return bytes <= forced;
    // This follows the forced test so that a user's figure can refuse small requests too. It also
    // means that fits() may accept a small request larger than available() reports.
    if (bytes < VLT_MEMORY_FLOOR) return true;
    if (smaller(memAvailable, bytes) || smaller(groupHeadroom, bytes)) return false;
    double fresh = bytes - reserved;
    // Only the new bytes need address space: a request of 5 GB with 2 GB reserved needs 3 GB of
    // room. An exact fit passes, as does an unknown room.
    return !smaller(addressRoom, fresh);
}

std::string VltMemoryFigure::describe() const {
    std::string out;
    if (!std::isnan(forced)) {
        out = "the figure is set by ";
        out += forcedBy;
        out += "; change it (bytes) or unset it to use the system's figures";
        return out;
    }
    // Only the bounds that were found are listed, joined by "; ", so each block first checks
    // whether an earlier one wrote something.
    std::string parts;
    if (!std::isnan(memAvailable)) parts += "MemAvailable " + vltBytesText(memAvailable);
    if (!std::isnan(groupHeadroom)) {
        if (!parts.empty()) parts += "; ";
        parts += "control group " + group + ": limit " + vltBytesText(groupLimit) + ", " +
                 vltBytesText(groupUsage) + " in use of which " +
                 vltBytesText(groupReclaimable) + " reclaimable cache";
    }
    if (!std::isnan(addressRoom)) {
        if (!parts.empty()) parts += "; ";
        parts += "ulimit -v " + vltBytesText(addressLimit) + ", " + vltBytesText(addressRoom) +
                 " of it free";
    }
    out = parts.empty() ? "no limit was found" : parts;
    out += "; the option veltris.memory or the environment variable VELTRIS_MEMORY_AVAILABLE "
           "(bytes) sets the figure";
    return out;
}

VltMemoryFigure vltMemoryRule(const VltMemoryInputs& in) {
    VltMemoryFigure f;
    f.forced = in.forced(&f.forcedBy);
    // The kernel's "kB" here are units of 1024 bytes. A missing entry stays NaN through the
    // product.
    f.memAvailable = fileKeyedNumber(in, "/proc/meminfo", "MemAvailable") * 1024.0;
    readGroups(in, f);
    double limit = in.addressSpaceLimit();
    if (!std::isnan(limit) && limit < NO_LIMIT) {
        f.addressLimit = limit;
        double size = fileKeyedNumber(in, "/proc/self/status", "VmSize") * 1024.0;
        // Without a known size the whole limit counts as room; a size at or above the limit leaves
        // none.
        if (std::isnan(size)) size = 0;
        f.addressRoom = limit > size ? limit - size : 0;
    }
    return f;
}

VltMemoryFigure vltMemoryNow() {
    SystemInputs in;
    return vltMemoryRule(in);
}

double vltMemoryAvailable() { return vltMemoryNow().available(); }

void vltCountTableBytes(double bytes) {
    // Relaxed ordering is enough because the counter guards no other data; concurrent additions
    // are still not lost. A fraction of a byte is dropped.
    tableBytes.fetch_add((long long)bytes, std::memory_order_relaxed);
}

double vltTableBytesAllocated() {
    return (double)tableBytes.load(std::memory_order_relaxed);
}

void vltFormatBytes(double bytes, char* buf, unsigned long size) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    if (std::isnan(bytes)) {
        std::snprintf(buf, size, "an unknown amount");
        return;
    }
    if (std::isinf(bytes)) {
        std::snprintf(buf, size, "unlimited");
        return;
    }
    int u = 0;
    double v = bytes;
    // Units are powers of 1000, so 1536 becomes 1.536 and prints as "1.5 kB". The bound of 6 keeps
    // the index on the last unit, "EB", for larger values.
    while (v >= 1000.0 && u < 6) {
        v /= 1000.0;
        u++;
    }
    // 999.95 kB prints as "1000.0 kB" at one decimal: the next unit reads better.
    if (u > 0 && u < 6 && v >= 999.95) {
        v /= 1000.0;
        u++;
    }
    if (u == 0) std::snprintf(buf, size, "%.0f bytes", bytes);
    else std::snprintf(buf, size, "%.1f %s", v, units[u]);
}

std::string vltBytesText(double bytes) {
    char buf[64];
    vltFormatBytes(bytes, buf, sizeof(buf));
    return std::string(buf);
}

// ---------------------------------------------------------------------------
// The entry points of the R side

extern "C" SEXP vltMemoryCheck(SEXP bytesS, SEXP reservedS);
extern "C" SEXP vltBytesFormat(SEXP bytesS);

// Whether `bytes` (of which `reserved` already allocated) fit, with the
// figure and the text of the figures used: list(fits, available, figures).
SEXP vltMemoryCheck(SEXP bytesS, SEXP reservedS) {
    if (TYPEOF(bytesS) != REALSXP || Rf_xlength(bytesS) != 1 || TYPEOF(reservedS) != REALSXP ||
        Rf_xlength(reservedS) != 1) {
        Rf_error("expected two doubles (bytes, reserved)");
    }
    const double bytes = REAL(bytesS)[0], reserved = REAL(reservedS)[0];
    // The C++ objects end before any R allocation, which may jump.
    char text[1024];
    bool fits;
    double available;
    {
        VltMemoryFigure f = vltMemoryNow();
        fits = f.fits(bytes, reserved);
        available = f.available(reserved);
        // The description is copied into the plain buffer because the figure and its strings end
        // with this block; text beyond 1023 characters is cut.
        std::snprintf(text, sizeof(text), "%s", f.describe().c_str());
    }
    // The empty string marks the end of the names for Rf_mkNamed.
    const char* names[] = {"fits", "available", "figures", ""};
    SEXP out = PROTECT(Rf_mkNamed(VECSXP, names));
    // Each new value is stored in the protected list before the next allocation, so it needs no
    // protection of its own.
    SET_VECTOR_ELT(out, 0, Rf_ScalarLogical(fits));
    SET_VECTOR_ELT(out, 1, Rf_ScalarReal(available));
    SET_VECTOR_ELT(out, 2, Rf_mkString(text));
    UNPROTECT(1);
    return out;
}

// The text of every element of a double vector, in the messages' format.
SEXP vltBytesFormat(SEXP bytesS) {
    if (TYPEOF(bytesS) != REALSXP) Rf_error("expected a double vector");
    const R_xlen_t n = Rf_xlength(bytesS);
    SEXP out = PROTECT(Rf_allocVector(STRSXP, n));
    for (R_xlen_t i = 0; i < n; i++) {
        // A plain buffer holds the text, so no C++ object is pending if Rf_mkChar jumps out on an
        // error. A NaN element gives "an unknown amount", and an empty vector gives an empty
        // result.
        char buf[64];
        vltFormatBytes(REAL(bytesS)[i], buf, sizeof(buf));
        SET_STRING_ELT(out, i, Rf_mkChar(buf));
    }
    UNPROTECT(1);
    return out;
}
