#include "filelist/read_ahead.h"

#include <chrono>
#include <utility>

namespace filelist {

namespace {

// How many reads may end before the walk takes them, for each job: enough
// that a thread seldom waits for the walk, few enough that the results held
// stay a handful of folders.
constexpr size_t kAheadPerJob = 4;

}  // namespace

ReadAhead::ReadAhead(int jobs) : ahead_(jobs > 1 ? kAheadPerJob * static_cast<size_t>(jobs) : 0) {
    for (int t = 0; jobs > 1 && t < jobs; ++t) threads_.emplace_back([this] { Work(); });
}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    start_cv_.notify_all();
    for (std::thread& thread : threads_) thread.join();
}

void ReadAhead::Add(std::function<void()> read) {
    {
        std::lock_guard lock(mutex_);
        slots_.push_back({std::move(read), false});
    }
    start_cv_.notify_one();
}

void ReadAhead::Next(const std::function<void()>& waiting) {
    if (threads_.empty()) {
        Slot slot = std::move(slots_.front());
        slots_.pop_front();
        slot.read();
        return;
    }
    std::unique_lock lock(mutex_);
    while (!ended_cv_.wait_for(lock, std::chrono::milliseconds(kWaitingEveryMs),
                               [&] { return slots_.front().ended; })) {
        if (!waiting) continue;
        lock.unlock();
        waiting();
        lock.lock();
    }
    slots_.pop_front();
    --started_;
    lock.unlock();
    // One more read may start.
    start_cv_.notify_one();
}

void ReadAhead::Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        start_cv_.wait(
            lock, [&] { return stopping_ || (started_ < slots_.size() && started_ < ahead_); });
        if (stopping_) return;
        // A deque keeps its elements in place as it grows at the back, and
        // the walk takes a slot off the front only once it has ended.
        Slot& slot = slots_[started_++];
        const std::function<void()> read = std::move(slot.read);
        lock.unlock();
        read();
        lock.lock();
        slot.ended = true;
        ended_cv_.notify_all();
    }
}

}  // namespace filelist
