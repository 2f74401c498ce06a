#pragma once

// A run's progress on standard error, when that is a terminal: "120 of 3000
// files", redrawn in place, and wiped before the run's closing lines.

#include <chrono>
#include <cstddef>
#include <string>

#include "batch/outcome.h"

namespace cli {

class ProgressLine {
  public:
    // Draws only when `shown`: by default, when standard error is a terminal.
    ProgressLine();
    explicit ProgressLine(bool shown);
    ~ProgressLine() { Clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    bool Shown() const { return shown_; }

    // The run's callback: draws the files done of `files` (0: each step is a
    // file) and goes on until an interruption. The run counts steps, each
    // file once per pass: they are turned into files.
    batch::Progress Callback(size_t files);

    // Wipes the line, so that what follows starts on a clean one.
    void Clear();

  private:
    void Step(size_t done, size_t total, size_t files);

    bool shown_;
    bool drawn_ = false;
    size_t width_ = 0;  // of the line on the terminal
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace cli
