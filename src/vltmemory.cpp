// Memory available to a run, and the total of scratch handed out (see
// vltmemory.h).

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "vltmemory.h"

namespace {

std::atomic<long long> tableBytes(0);

// The first number in the file, or NaN ("max" and unreadable files too).
double readNumber(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == NULL) return NAN;
    double v = NAN;
    if (std::fscanf(f, "%lf", &v) != 1) v = NAN;
    std::fclose(f);
    return v;
}

// The value of `key` (kB) in /proc/meminfo, in bytes, or NaN.
double meminfoBytes(const char* key) {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (f == NULL) return NAN;
    char line[256];
    double v = NAN;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof(line), f) != NULL) {
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            double kb;
            if (std::sscanf(line + n + 1, "%lf", &kb) == 1) v = kb * 1024.0;
            break;
        }
    }
    std::fclose(f);
    return v;
}

// The room under a limit: limit - usage, NaN when either is unknown or the
// limit is effectively none (at least 2^60 bytes).
double room(double limit, double usage) {
    if (std::isnan(limit) || std::isnan(usage) || limit >= 1152921504606846976.0) return NAN;
    double r = limit - usage;
    return r > 0 ? r : 0;
}

// Room under the memory limit of this process's control group, or NaN.
double cgroupRoom() {
    FILE* f = std::fopen("/proc/self/cgroup", "r");
    if (f == NULL) return NAN;
    std::string v2, v1;
    char line[1024];
    while (std::fgets(line, sizeof(line), f) != NULL) {
        std::string s(line);
        while (!s.empty() && (s[s.size() - 1] == '\n' || s[s.size() - 1] == '\r')) {
            s.erase(s.size() - 1);
        }
        if (s.compare(0, 3, "0::") == 0) v2 = s.substr(3);
        size_t p = s.find(":memory:");
        if (p != std::string::npos) v1 = s.substr(p + 8);
    }
    std::fclose(f);
    double best = NAN;
    // v1: the group's own directory when it is mounted, else the root's.
    if (!v1.empty() || access("/sys/fs/cgroup/memory/memory.limit_in_bytes", R_OK) == 0) {
        std::string dir = "/sys/fs/cgroup/memory" + v1;
        if (access((dir + "/memory.limit_in_bytes").c_str(), R_OK) != 0) {
            dir = "/sys/fs/cgroup/memory";
        }
        best = room(readNumber(dir + "/memory.limit_in_bytes"),
                    readNumber(dir + "/memory.usage_in_bytes"));
    }
    if (!v2.empty()) {
        std::string dir = "/sys/fs/cgroup" + (v2 == "/" ? std::string() : v2);
        double r = room(readNumber(dir + "/memory.max"), readNumber(dir + "/memory.current"));
        if (!std::isnan(r) && (std::isnan(best) || r < best)) best = r;
    }
    return best;
}

// Room under the address-space limit beyond the current size, or NaN.
double addressSpaceRoom() {
    struct rlimit rl;
    if (getrlimit(RLIMIT_AS, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return NAN;
    double pages = readNumber("/proc/self/statm");
    long page = sysconf(_SC_PAGESIZE);
    if (std::isnan(pages) || page <= 0) return NAN;
    return room((double)rl.rlim_cur, pages * (double)page);
}

void keepSmallest(double& best, double v) {
    if (!std::isnan(v) && v < best) best = v;
}

}  // namespace

double vltMemoryAvailable() {
    double best = INFINITY;
    const char* forced = std::getenv("VELTRIS_MEMORY_AVAILABLE");
    if (forced != NULL && *forced != '\0') {
        char* end = NULL;
        double v = std::strtod(forced, &end);
        if (end != forced && v >= 0) keepSmallest(best, v);
    }
    keepSmallest(best, meminfoBytes("MemAvailable"));
    keepSmallest(best, cgroupRoom());
    keepSmallest(best, addressSpaceRoom());
    return best;
}

void vltCountTableBytes(double bytes) {
    tableBytes.fetch_add((long long)bytes, std::memory_order_relaxed);
}

double vltTableBytesAllocated() {
    return (double)tableBytes.load(std::memory_order_relaxed);
}

void vltFormatBytes(double bytes, char* buf, unsigned long size) {
    const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB"};
    int u = 0;
    double v = bytes;
    while (v >= 1000.0 && u < 5) {
        v /= 1000.0;
        u++;
    }
    if (u == 0) std::snprintf(buf, size, "%.0f bytes", bytes);
    else std::snprintf(buf, size, "%.1f %s (%.0f bytes)", v, units[u], bytes);
}
