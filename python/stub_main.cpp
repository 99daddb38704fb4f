// Writes the module's type stub for a plug-in: trellion_pystub PLUGIN OUTPUT.
#include "python/stub.h"

#include <fstream>
#include <iostream>

// Turns a plug-in's parameter table into a stub file, exiting with 2 for a wrong argument count
// and 1 when loading or writing fails.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: trellion_pystub PLUGIN OUTPUT\n";
        return 2;
    }
    try {
        const auto plugin = trellion::load_plugin(argv[1]);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << trellion::python::stub_text(*plugin);
        // Closing flushes what is still buffered, so the check below also sees a failure of the
        // last write.
        out.close();
        if (!out) {
            std::cerr << "trellion_pystub: cannot write " << argv[2] << '\n';
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "trellion_pystub: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
