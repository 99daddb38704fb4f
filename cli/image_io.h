// Image files through OpenImageIO, to and from frames of the plug-in's pixel records.
// Values pass as the file stores them: no premultiplication, no colour conversion.
#pragma once

#include "cli/frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace trellion {

// Reads the header only; Failure naming the file if it cannot be opened as an image.
FrameHeader read_image_header(const std::string& path);

// Refuses (Failure) an image of more than max_pixels pixels or too large for a world.
void check_image_size(const std::string& path, const FrameHeader& header, uint64_t max_pixels);

// Reads path at bits (8 or 16). 8-bit values unchanged; a 16-bit value v becomes
// round(v * 32768 / 65535); a float f becomes round(f * 32768) limited to 0..32768; grey is
// expanded to RGB, a missing alpha is full.
void read_image(const std::string& path, int bits, uint64_t max_pixels, Frame& frame);

// Refuses (Failure) an output whose name says no format OpenImageIO can write.
void check_output_format(const std::string& path);

// Writes frame to path (the temporary file) in the format its name (final_name) says, at the
// frame's depth where the format allows; float sources go back in their own type.
void write_image(const std::string& path, const std::string& final_name, const Frame& frame);

// Channel value conversions, exact and rounded halves up.
uint16_t to_deep(uint32_t v, uint32_t file_max);       // v of 0..file_max -> 0..32768
uint32_t from_deep(uint16_t c, uint32_t file_max);     // 0..32768 -> 0..file_max
uint16_t float_to_deep(float f);                       // round(f * 32768), limited, NaN -> 0

// A source of image files: one per frame.
class ImageFileSource : public FrameSource {
public:
    ImageFileSource(std::vector<std::string> paths, uint64_t max_pixels);
    int64_t frame_count() const override { return static_cast<int64_t>(paths_.size()); }
    std::string frame_name(int64_t index) const override { return paths_.at(index); }
    FrameHeader header(int64_t index) override;
    void read(int64_t index, int bits, Frame& frame) override;

private:
    std::vector<std::string> paths_;
    uint64_t max_pixels_;
};

// A sink of image files, each written to a temporary file and renamed into place.
class ImageFileSink : public FrameSink {
public:
    ImageFileSink(std::vector<std::string> paths, bool overwrite);
    std::string frame_name(int64_t index) const override { return paths_.at(index); }
    void write(int64_t index, const Frame& frame) override;

private:
    std::vector<std::string> paths_;
    bool overwrite_;
};

}  // namespace trellion
