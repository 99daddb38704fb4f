// The check of a colour configuration ($OCIO) against any text: a configuration is refused
// with a message that names it, never a crash, a hang or another exception; and one the check
// accepts can have every conversion between its colour spaces built by OpenColorIO without a
// crash: the cycles that would take the library's stack are refused before it sees them.
#include "host/errors.h"
#include "host/io/colour_config.h"
#include "fuzz/fuzz_input.h"

#include <OpenColorIO/OpenColorIO.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace OCIO = OCIO_NAMESPACE;

namespace {

constexpr int kMaxSpacesTried = 16;

// A private folder with a LUT the configurations may name, made once.
const std::string& folder()
{
    static const std::string path = [] {
        char name[] = "/tmp/trellion-fuzz-ocio-XXXXXX";
        if (!mkdtemp(name)) std::abort();
        const std::string dir = name;
        FILE* lut = std::fopen((dir + "/lut.cube").c_str(), "w");
        if (!lut) std::abort();
        std::fputs("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n", lut);
        std::fclose(lut);
        return dir;
    }();
    return path;
}

void build_conversions(const std::string& path)
{
    OCIO::ConstConfigRcPtr config;
    try {
        config = OCIO::Config::CreateFromFile(path.c_str());
    } catch (const OCIO::Exception&) {
        FUZZ_CHECK(false);  // the check parsed it
    }
    const int n = std::min(config->getNumColorSpaces(), kMaxSpacesTried);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            try {
                config->getProcessor(config->getColorSpaceNameByIndex(i), config->getColorSpaceNameByIndex(j));
            } catch (const OCIO::Exception&) {
                // A conversion the library refuses (a missing LUT) is its error to report.
            }
        }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    OCIO::SetLoggingLevel(OCIO::LOGGING_LEVEL_NONE);
    folder();
    // Registered after the folder's name is made, so run before that name is destroyed.
    std::atexit([] {
        std::remove((folder() + "/lut.cube").c_str());
        std::remove((folder() + "/config.ocio").c_str());
        rmdir(folder().c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = folder() + "/config.ocio";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
    try {
        trellion::check_colour_config(path);
    } catch (const trellion::Failure& e) {
        FUZZ_CHECK(std::string(e.what()).find(path) != std::string::npos);
        return 0;
    }
    build_conversions(path);
    return 0;
}
