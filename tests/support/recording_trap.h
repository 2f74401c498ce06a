#pragma once

// A statement trap that records what it would report instead of showing it.

#include <string>
#include <utility>
#include <vector>

#include "shell/statement_trap.h"

namespace testsupport {

class RecordingTrap : public shell::StatementTrap {
  public:
    std::vector<std::pair<std::string, int>> reports;  // description, line

  protected:
    void Report(const std::string& description, int line) override {
        reports.emplace_back(description, line);
    }
};

}  // namespace testsupport
