/*
 * Returns a callable that hands pending events to Qt only once everyMs milliseconds have passed
 * since it was created or last handed them over.
 */
#include "shell/event_yield.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <memory>

namespace shell {

std::function<void()> EventYield(int everyMs) {
    // Shared so that every copy of the callable uses one timer.
    auto since = std::make_shared<QElapsedTimer>();
    since->start();
    return [since, everyMs] {
        if (since->elapsed() < everyMs) return;
        QCoreApplication::processEvents();
        since->restart();
    };
}

}  // namespace shell
