#include "disk/fault_hooks.h"

namespace disk::faults {

namespace {
Hook gHook = nullptr;
int64_t gWritten = 0;
}  // namespace

void SetHook(Hook hook) {
    gHook = hook;
    gWritten = 0;
}

bool Injected(Point point) {
    return gHook && gHook(point, gWritten);
}

bool InjectedWrite(int64_t n, int64_t* allowed) {
    *allowed = n;
    if (!gHook) return false;
    if (!gHook(Point::Write, gWritten + n)) {
        gWritten += n;
        return false;
    }
    *allowed = n / 2;
    return true;
}

}  // namespace disk::faults
