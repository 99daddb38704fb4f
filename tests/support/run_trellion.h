// Running the built trellion binary and making small images for it, for the end-to-end tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trellion_test {

struct RunResult {
    int status = -1;     // exit status, or 128 + signal
    std::string out;     // standard output
    std::string err;     // standard error
};

// Runs trellion with args; TRELLION_PLUGIN is set to plugin_env when not empty, unset otherwise.
RunResult run_trellion(const std::vector<std::string>& args, const std::string& plugin_env = "");

// A fresh empty folder, removed with everything in it by the destructor.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> list() const;   // names in the folder, sorted

private:
    std::string path_;
};

// An image as stored: width x height x channels samples of type (8, 16 bits, "half", "float").
struct Image {
    int width = 0, height = 0, channels = 0;
    std::string type;              // "uint8", "uint16", "half", "float"
    std::vector<double> samples;   // integers for integer types, values for float types
    double at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

// Writes and reads through OpenImageIO, with unassociated alpha, exactly as stored.
void write_test_image(const std::string& path, const Image& image,
                      const std::vector<std::pair<std::string, std::string>>& metadata = {});
Image read_test_image(const std::string& path);
std::string read_metadata(const std::string& path, const std::string& name);   // "" if absent

// Reproducible pixels: every sample from the seed, alpha included.
Image make_image(int width, int height, int channels, const std::string& type, uint32_t seed);

std::string read_file(const std::string& path);

}  // namespace trellion_test
