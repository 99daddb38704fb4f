// Test images written and read back exactly as files store them, through OpenImageIO.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trellion {
struct Frame;
}

namespace trellion_test {

// An image as stored: width x height x channels samples of type (8, 16 bits, "half", "float").
struct Image {
    int width = 0, height = 0, channels = 0;
    std::string type;             // "uint8", "uint16", "half", "float"
    std::vector<double> samples;  // integers for integer types, values for float types
    double at(int x, int y, int c) const { return samples[(size_t(y) * width + x) * channels + c]; }
};

// Writes and reads through OpenImageIO, with unassociated alpha, exactly as stored.
void write_test_image(
    const std::string& path, const Image& image, const std::vector<std::pair<std::string, std::string>>& metadata = {});
Image read_test_image(const std::string& path);
std::string read_metadata(const std::string& path, const std::string& name);  // "" if absent

// Reproducible pixels: every sample from the seed, alpha included.
Image make_image(int width, int height, int channels, const std::string& type, uint32_t seed);

// An image's samples as the file stores them.
struct FileImage {
    int width = 0, height = 0, channels = 0;
    int bits = 8;                   // 8 or 16
    std::vector<uint16_t> samples;  // row by row, channel by channel
    uint16_t at(int x, int y, int c) const { return samples[(static_cast<std::size_t>(y) * width + x) * channels + c]; }
};
FileImage read_file_image(const std::string& path);

// A photograph-like test picture: smooth gradients with detail, all levels in use; with alpha
// its alpha varies too.
void write_test_image(const std::string& path, int width, int height, int channels, int bits);

// The samples of region (x, y, w, h) of image, all channels.
std::vector<uint16_t> region(const FileImage& image, int x, int y, int w, int h);

// Writes a frame to path the way trellion writes its outputs.
void write_frame(const std::string& path, const trellion::Frame& frame);

}  // namespace trellion_test
