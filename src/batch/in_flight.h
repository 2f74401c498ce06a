#pragma once

// Several files in flight: on a network share every system call waits for
// a round trip, so a run lets a few threads do the calls of the next files
// while the run's own thread takes each file's result in the list's order.
// Everything a run keeps (its journal, its failures, its progress) is
// touched by that one thread only, so the run reads as with one file at a
// time, and with one job it is exactly that.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace batch {

// How many files a run keeps in flight on a network or FUSE file system
// when not told: over sshfs with 1 ms each way, 16 take a run over padded
// files 8.3x as fast as one at a time, 8 6.8x, 32 no faster than 16.
constexpr int kRemoteJobs = 16;
// The most a run takes when told.
constexpr int kMostJobs = 64;

// The jobs a run over `paths` takes: `asked` when given (from 1), else
// kRemoteJobs when one of the first files' folders is on a network or
// FUSE file system, else 1.
int JobsFor(int asked, const std::vector<std::string>& paths);
// The same for the `count` paths `pathAt` gives.
int JobsFor(int asked, size_t count, const std::function<const std::string&(size_t)>& pathAt);

// Runs `work(k)` for k from 0 below `count` on up to `jobs` threads, and
// `done(k)` for each on the calling thread in order, as soon as work(k)
// has returned. When done returns false no further work starts; the work
// started already is still done, and its done called (its return then no
// longer counts), so that a stop leaves no file changed but untold. Work
// runs at most 2 × jobs ahead of done. An exception from work(k) is thrown
// from here, at k's turn, once the started work has ended. With one job,
// work and done alternate on the calling thread. `busy`, when given, runs
// on the calling thread about every kBusyEvery while the work goes on, so
// that a window stays answering while no result comes.
constexpr std::chrono::milliseconds kBusyEvery{100};
void InFlight(size_t count, int jobs, const std::function<void(size_t)>& work,
              const std::function<bool(size_t)>& done, const std::function<void()>& busy = {});

}  // namespace batch
