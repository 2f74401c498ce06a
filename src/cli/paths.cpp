#include "cli/paths.h"

#include <iostream>

#include "filelist/folder_walk.h"
#include "shell/statement_trap.h"

namespace cli {

namespace {

// Reports a failed step of a walk on standard error and goes on, as the
// window's trap does with its error box.
class StderrTrap : public shell::StatementTrap {
  public:
    explicit StderrTrap(std::string where) : where_(std::move(where)) {}

  protected:
    void Report(const std::string& description, int line) override {
        std::cerr << "marlitune-cli: " << description << " (" << where_ << ", step " << line
                  << ")\n";
    }

  private:
    std::string where_;
};

}  // namespace

std::vector<std::string> ExpandPaths(const std::vector<std::string>& paths,
                                     const std::string& extension) {
    StderrTrap routeTrap("adding a folder"), walkTrap("walking a folder");
    std::vector<std::string> files;
    for (const std::string& path : paths) {
        if (!filelist::IsFolder(path)) {
            files.push_back(path);
            continue;
        }
        for (std::string& file :
             filelist::FilesInFolderTree(path, "*." + extension, routeTrap, walkTrap))
            files.push_back(std::move(file));
    }
    return files;
}

}  // namespace cli
