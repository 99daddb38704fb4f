// What the gallery tests share: a scratch folder, running the trellion binary, and test
// images written and read back exactly as files store them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace trellion {
struct Frame;
}

namespace gallery {

// A fresh folder, removed with everything in it at the end of the test.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The names of the files in the folder, sorted.
    std::vector<std::string> files() const;

private:
    std::string dir_;
};

struct RunResult {
    int status = -1;
    std::string out, err;
};

// Runs the trellion binary with these arguments (no shell) and collects its output.
RunResult trellion(const std::vector<std::string>& args);

// An image's samples as the file stores them.
struct FileImage {
    int width = 0, height = 0, channels = 0;
    int bits = 8;                    // 8 or 16
    std::vector<uint16_t> samples;   // row by row, channel by channel
    uint16_t at(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};
FileImage read_file_image(const std::string& path);

// A photograph-like test picture: smooth gradients with detail, all levels in use; with alpha
// its alpha varies too.
void write_test_image(const std::string& path, int width, int height, int channels, int bits);

// The samples of region (x, y, w, h) of image, all channels.
std::vector<uint16_t> region(const FileImage& image, int x, int y, int w, int h);

// Writes a frame to path the way trellion writes its outputs.
void write_frame(const std::string& path, const trellion::Frame& frame);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);

}  // namespace gallery
