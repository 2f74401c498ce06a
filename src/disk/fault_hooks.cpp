#include "disk/fault_hooks.h"

#include <atomic>

namespace disk::faults {

namespace {
// Asked by the threads of the files in flight too.
std::atomic<Hook> gHook = nullptr;
std::atomic<int64_t> gWritten = 0;
}  // namespace

void SetHook(Hook hook) {
    gHook = hook;
    gWritten = 0;
}

bool Injected(Point point) {
    const Hook hook = gHook;
    return hook && hook(point, gWritten);
}

bool InjectedWrite(int64_t n, int64_t* allowed) {
    *allowed = n;
    const Hook hook = gHook;
    if (!hook) return false;
    if (!hook(Point::Write, gWritten + n)) {
        gWritten += n;
        return false;
    }
    *allowed = n / 2;
    return true;
}

}  // namespace disk::faults
