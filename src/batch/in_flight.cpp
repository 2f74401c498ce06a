/*
 * Runs numbered work on a few threads while the calling thread takes the results strictly in index
 * order. Flight keeps the shared state under one mutex: workers take the next index while it stays
 * under taken_ + ahead_, and record each end and exception; InFlight's loop waits for index k with
 * Await, marks it taken, which lets workers start further, then rethrows or stops as the result
 * tells. After Stop no new work starts, but work started already is still awaited, so its done is
 * still called.
 */
#include "batch/in_flight.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

#include "disk/file_system.h"

namespace batch {

namespace {

// The shared state of one InFlight: which work may start, which has ended.
class Flight {
  public:
    // work_ keeps a reference to the caller's function, so a Flight must end before it does;
    // InFlight's local Flight does.
    Flight(size_t count, int jobs, const std::function<void(size_t)>& work)
        : count_(count),
          ahead_(2 * static_cast<size_t>(jobs)),
          work_(work),
          ended_(count, 0),
          errors_(count) {
        // Never more threads than items.
        const size_t threads = std::min(count, static_cast<size_t>(jobs));
        for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { Work(); });
    }
    Flight(const Flight&) = delete;
    ~Flight() {
        // Stopping first lets idle workers leave their wait; a worker inside work_ finishes that
        // item before it can be joined.
        Stop();
        for (std::thread& thread : threads_) thread.join();
    }

    // Waits until work(k) has ended, running `busy` every kBusyEvery; false
    // when it will not start.
    bool Await(size_t k, const std::function<void()>& busy) {
        std::unique_lock lock(mutex_);
        // Ready once k has ended, or once a stop came before k was started; an item started before
        // the stop is still waited for.
        const auto ready = [&] { return ended_[k] || (stopped_ && k >= next_); };
        // wait_for returns false on a timeout with k not ready; busy then runs unlocked so workers
        // can record their ends meanwhile.
        while (!ended_cv_.wait_for(lock, kBusyEvery, ready)) {
            if (!busy) continue;
            lock.unlock();
            busy();
            lock.lock();
        }
        return ended_[k] != 0;
    }
    // Work from k + 1 on may start, up to its lead.
    void Taken(size_t k) {
        {
            std::lock_guard lock(mutex_);
            // With 4 jobs ahead_ is 8, so after item 0 is taken workers may start items up to 8.
            taken_ = k + 1;
        }
        start_cv_.notify_all();
    }
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        start_cv_.notify_all();
        ended_cv_.notify_all();
    }
    std::exception_ptr Error(size_t k) {
        std::lock_guard lock(mutex_);
        return errors_[k];
    }
    // Waits for every work started to end.
    void Drain() {
        // Stop comes first so that no new work starts while running work drains.
        Stop();
        std::unique_lock lock(mutex_);
        ended_cv_.wait(lock, [&] { return running_ == 0; });
    }

  private:
    void Work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            start_cv_.wait(lock,
                           [&] { return stopped_ || next_ >= count_ || next_ < taken_ + ahead_; });
            // A stop keeps a worker from starting anything more, even while items remain.
            if (stopped_ || next_ >= count_) return;
            const size_t k = next_++;
            ++running_;
            // The lock is dropped during the work so the other threads and the caller go on.
            lock.unlock();
            std::exception_ptr error;
            try {
                work_(k);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            --running_;
            ended_[k] = 1;
            // The end and its exception are stored under the lock before waking the caller, so
            // Await and Error see both together.
            errors_[k] = error;
            ended_cv_.notify_all();
        }
    }

    const size_t count_;
    const size_t ahead_;
    const std::function<void(size_t)>& work_;
    std::mutex mutex_;
    std::condition_variable start_cv_;
    std::condition_variable ended_cv_;
    size_t next_ = 0;   // the next work to start
    size_t taken_ = 0;  // results the caller has taken
    size_t running_ = 0;
    bool stopped_ = false;
    std::vector<char> ended_;
    std::vector<std::exception_ptr> errors_;
    std::vector<std::thread> threads_;
};

}  // namespace

int JobsFor(int asked, const std::vector<std::string>& paths) {
    return JobsFor(asked, paths.size(), [&](size_t i) -> const std::string& { return paths[i]; });
}

int JobsFor(int asked, size_t count, const std::function<const std::string&(size_t)>& pathAt) {
    // A given count is capped at kMostJobs; zero or less asks for the guess below.
    if (asked > 0) return std::min(asked, kMostJobs);
    // A few folders tell: a list rarely mixes a share with a local disk, and
    // each look may itself be a round trip.
    constexpr size_t kFoldersLooked = 8;
    std::set<std::string> looked;
    for (size_t i = 0; i < count; ++i) {
        // At most eight distinct folders are asked about; a repeated folder costs no look and no
        // count.
        if (looked.size() == kFoldersLooked) break;
        const std::string folder = disk::FolderOf(pathAt(i));
        if (!looked.insert(folder).second) continue;
        if (disk::OnRemoteFileSystem(folder)) return kRemoteJobs;
    }
    return 1;
}

void InFlight(size_t count, int jobs, const std::function<void(size_t)>& work,
              const std::function<bool(size_t)>& done, const std::function<void()>& busy) {
    // Also between results that come quickly, but none of them a step.
    auto last = std::chrono::steady_clock::now();
    // Calls busy at most once per kBusyEvery between results that come quickly.
    const auto beat = [&] {
        if (!busy) return;
        if (const auto now = std::chrono::steady_clock::now(); now - last >= kBusyEvery) {
            busy();
            last = now;
        }
    };
    // With one job or one item nothing runs on another thread: work and done alternate, and a
    // false done returns at once.
    if (jobs <= 1 || count <= 1) {
        for (size_t k = 0; k < count; ++k) {
            work(k);
            if (!done(k)) return;
            beat();
        }
        return;
    }
    Flight flight(count, jobs, work);
    bool going = true;
    // Resetting `last` after a busy call made while waiting keeps beat from calling busy again
    // right after.
    const std::function<void()> waiting = busy ? std::function<void()>([&] {
        busy();
        last = std::chrono::steady_clock::now();
    })
                                               : std::function<void()>();
    for (size_t k = 0; k < count; ++k) {
        if (!flight.Await(k, waiting)) break;
        beat();
        flight.Taken(k);
        if (std::exception_ptr error = flight.Error(k)) {
            // Drain lets the work already started end before the exception leaves; no later done
            // is called.
            flight.Drain();
            std::rethrow_exception(error);
        }
        // Stop is called once; done still runs for the work started already, but its return no
        // longer changes anything, and the loop ends when Await finds an item that never started.
        if (!done(k) && going) {
            going = false;
            flight.Stop();
        }
    }
}

}  // namespace batch
