// Files in flight: the results come in the list's order whatever order the
// work ends in, a stop lets no work start after the work already going and
// yet tells all of it, and a failing work is thrown at its turn.

#include "batch/in_flight.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using batch::InFlight;

TEST(InFlight, ResultsComeInTheListsOrderWhateverOrderTheWorkEnds) {
    for (const int jobs : {1, 2, 8}) {
        constexpr size_t kCount = 40;
        std::vector<int> value(kCount, 0);
        std::vector<size_t> order;
        std::atomic<int> running{0};
        std::atomic<int> most{0};
        InFlight(
            kCount, jobs,
            [&](size_t k) {
                const int now = ++running;
                for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
                }
                // The first two wait for each other (a while at most), so
                // that a loaded machine does not hide the overlap.
                for (int waited = 0; jobs > 1 && k < 2 && most < 2 && waited < 5000; ++waited)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Later work ends sooner, so that order is the caller's doing.
                std::this_thread::sleep_for(std::chrono::microseconds((kCount - k % 8) * 50));
                value[k] = static_cast<int>(k) * 3;
                --running;
            },
            [&](size_t k) {
                EXPECT_EQ(value[k], static_cast<int>(k) * 3);  // its work has ended
                order.push_back(k);
                return true;
            });
        ASSERT_EQ(order.size(), kCount) << jobs;
        for (size_t k = 0; k < kCount; ++k) EXPECT_EQ(order[k], k) << jobs;
        EXPECT_LE(most, jobs);
        if (jobs > 1) {
            EXPECT_GT(most, 1) << "no two files were ever in flight";
        }
    }
}

TEST(InFlight, AStopTellsEveryWorkStartedAndStartsNoMore) {
    for (const int jobs : {1, 4}) {
        constexpr size_t kCount = 200;
        std::vector<std::atomic<bool>> worked(kCount);
        std::vector<bool> told(kCount, false);
        InFlight(
            kCount, jobs, [&](size_t k) { worked[k] = true; },
            [&](size_t k) {
                told[k] = true;
                return k < 10;
            });
        size_t started = 0;
        for (size_t k = 0; k < kCount; ++k) {
            EXPECT_EQ(worked[k].load(), told[k]) << "work " << k << " was not told";
            started += worked[k];
        }
        EXPECT_GE(started, 11u);
        // The work runs no more than twice the jobs ahead of its results.
        EXPECT_LE(started, 11u + 2u * static_cast<size_t>(jobs)) << jobs;
    }
}

TEST(InFlight, AFailingWorkIsThrownAtItsTurnAfterTheResultsBeforeIt) {
    for (const int jobs : {1, 3}) {
        std::vector<size_t> told;
        EXPECT_THROW(InFlight(
                         20, jobs,
                         [&](size_t k) {
                             if (k == 7) throw std::runtime_error("no memory");
                         },
                         [&](size_t k) {
                             told.push_back(k);
                             return true;
                         }),
                     std::runtime_error);
        EXPECT_EQ(told.size(), 7u) << jobs;
    }
}

TEST(InFlight, BusyRunsOnTheCallersThreadWhileNoResultComes) {
    for (const int jobs : {1, 4}) {
        const auto caller = std::this_thread::get_id();
        int beats = 0;
        InFlight(
            3, jobs, [&](size_t) { std::this_thread::sleep_for(batch::kBusyEvery * 3); },
            [](size_t) { return true; },
            [&] {
                EXPECT_EQ(std::this_thread::get_id(), caller);
                ++beats;
            });
        EXPECT_GE(beats, 1) << jobs;
    }
}

}  // namespace
