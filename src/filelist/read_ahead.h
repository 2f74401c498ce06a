#pragma once

// Reads that go out ahead of the one being used: on a network share every
// folder read waits for round trips, so a few threads do the next reads
// while the walk's own thread takes each result in the order it asked for
// them. Everything the walk keeps (what it has taken, its traps, its yield)
// stays on that one thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace filelist {

class ReadAhead {
  public:
    // With `jobs` at most 1 no thread starts, and each read runs on the
    // calling thread when its turn comes, exactly where a walk without
    // threads would do it.
    explicit ReadAhead(int jobs);
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // Waits for the reads under way; those not begun never start.
    ~ReadAhead();

    // Queues `read`, which must not throw. Reads start in the order queued,
    // at most a few times `jobs` ahead of the one Next waits for.
    void Add(std::function<void()> read);
    // Waits until the oldest read not yet taken has ended (with one job:
    // runs it), then takes it off the queue. `waiting` runs every
    // kWaitingEveryMs while the wait goes on, so a window stays alive
    // while a share is slow. Call only with a read queued.
    void Next(const std::function<void()>& waiting);

    // How often Next lets the caller act while it waits for a slow read.
    static constexpr int kWaitingEveryMs = 50;

  private:
    struct Slot {
        std::function<void()> read;
        bool ended = false;
    };
    void Work();

    const size_t ahead_;
    std::mutex mutex_;
    std::condition_variable start_cv_;
    std::condition_variable ended_cv_;
    std::deque<Slot> slots_;  // from the oldest not yet taken
    size_t started_ = 0;      // slots begun, counted from slots_.front()
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace filelist
