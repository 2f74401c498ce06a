#include "cli/progress.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "cli/interrupt.h"

namespace cli {

namespace {

// A redraw per file would cost more than the file on a big run; ten a
// second read as steady.
constexpr std::chrono::milliseconds kRedrawEvery{100};

}  // namespace

ProgressLine::ProgressLine() : ProgressLine(::isatty(STDERR_FILENO) == 1) {}

ProgressLine::ProgressLine(bool shown) : shown_(shown) {}

batch::Progress ProgressLine::Callback(size_t files) {
    return [this, files](size_t done, size_t total) {
        if (shown_) Step(done, total, files);
        return !Interrupted();
    };
}

void ProgressLine::Step(size_t done, size_t total, size_t files) {
    const auto now = std::chrono::steady_clock::now();
    // The first step is drawn at once, so a run shows that it has begun.
    if (drawn_ && now - last_ < kRedrawEvery) return;
    last_ = now;
    // A count of files that does not divide the steps is not this run's.
    if (files == 0 || total % files != 0) files = total;
    // The steps are the files times the passes: those done are that share
    // of the files.
    const size_t filesDone = total == 0 ? 0 : done * files / total;
    std::string line = std::to_string(filesDone) + " of " + std::to_string(files) +
                       (files == 1 ? " file" : " files");
    const size_t width = line.size();
    // Blanks over what is left of a longer line before it.
    if (width < width_) line.append(width_ - width, ' ');
    std::cerr << '\r' << line << std::flush;
    width_ = std::max(width_, width);
    drawn_ = true;
}

void ProgressLine::Clear() {
    if (!drawn_) return;
    std::cerr << '\r' << std::string(width_, ' ') << '\r' << std::flush;
    drawn_ = false;
    width_ = 0;
}

}  // namespace cli
