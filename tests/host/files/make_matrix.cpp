// Writes the file-kind matrix into a folder: trellion_make_matrix FOLDER.
#include "tests/host/files/matrix.h"

#include <cstdio>
#include <exception>

// Exit status 2 stands for wrong usage, 1 for an exception while the files are made.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: trellion_make_matrix FOLDER\n");
        return 2;
    }
    try {
        // The folder must exist already: none of the writers creates it.
        const auto cases = trellion_test::make_matrix(argv[1]);
        std::printf("%zu files\n", cases.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trellion_make_matrix: %s\n", e.what());
        return 1;
    }
    return 0;
}
