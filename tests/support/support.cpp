/*
 * Makes scratch folders that live as long as their TempDir object, and reads and writes whole
 * files as unaltered bytes.
 */
#include "tests/support/support.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace trellion_test {

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp needs the six X's last and overwrites
    // them in place with the name it made.
    std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/trellion-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder's contents before the folder, since std::remove takes only empty
    // ones; FTW_PHYS removes symbolic links without following them.
    nftw(
        path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return std::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::vector<std::string> TempDir::list() const
{
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    // A folder that cannot be opened lists as empty.
    if (d == nullptr) return names;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    closedir(d);
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string, just as an empty one does.
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace trellion_test
