// What the tests of the trellion program share: scratch folders, running programs (the built
// trellion among them, in programs.h) and whole files.
#pragma once

#include "tests/support/programs.h"

#include <string>
#include <vector>

namespace trellion_test {

// A fresh empty folder, removed with everything in it by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> list() const;  // names in the folder, sorted

private:
    std::string path_;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace trellion_test
