// Image files through OpenImageIO, to and from frames of the plug-in's pixel records.
// Values pass as the file stores them: no premultiplication, and no colour conversion unless
// a colour space is named (ImageSettings).
#pragma once

#include "host/io/frame.h"
#include "host/io/image_settings.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trellion {

// Reads the header of the part that is rendered (see read_image) only; Failure naming the
// file if it cannot be opened as an image.
FrameHeader read_image_header(const std::string& path, const std::string& part = "", AlphaMode alpha = AlphaMode::Auto);

// Refuses (Failure) an image of more than max_pixels pixels or too large for a world.
void check_image_size(const std::string& path, const FrameHeader& header, uint64_t max_pixels);

// Reads path at bits (8 or 16). 8-bit values unchanged; a 16-bit value v becomes
// round(v * 32768 / 65535); a float f becomes round(f * 32768) limited to 0..32768 (and is
// counted, see take_limited_samples); grey is expanded to RGB, a missing alpha is full.
// The part read is the one named part, else the first with colour channels; its other
// channels, and the file's other parts, go with the frame to write_image. A file whose
// header promises more than it holds, or whose pixels would take more than max_pixels x 16
// bytes, is refused. With a colorspace, colour values (of any type) are converted from it to
// sRGB in floating point first, and limited and counted as floats are. Colour stored
// multiplied by alpha (as alpha says, see AlphaMode) is divided by it in floating point before
// that, where alpha lies strictly between 0 and 1; the frame's header says so (premultiplied).
void read_image(const std::string& path, int bits, uint64_t max_pixels, Frame& frame, const std::string& part = "",
    const std::string& colorspace = "", AlphaMode alpha = AlphaMode::Auto);

// The same from bytes in memory, read as format ("png", "openexr", ...); for the fuzzer.
void read_image_bytes(
    const std::string& format, const void* data, size_t size, int bits, uint64_t max_pixels, Frame& frame);

// A whole image file held in memory (one that came through a pipe), read as the files above:
// its other parts go with the frame too.
struct ImageBytes {
    std::string name;    // what messages call it
    std::string format;  // OpenImageIO's name for it; empty: known from its bytes
    std::vector<unsigned char> data;
};
FrameHeader read_image_header(
    const std::shared_ptr<const ImageBytes>& image, const std::string& part = "", AlphaMode alpha = AlphaMode::Auto);
void read_image(const std::shared_ptr<const ImageBytes>& image, int bits, uint64_t max_pixels, Frame& frame,
    const std::string& part = "", const std::string& colorspace = "", AlphaMode alpha = AlphaMode::Auto);

// The most bytes a read within max_pixels may hold: what --max-pixels allows an image file.
uint64_t image_bytes_limit(uint64_t max_pixels);

// How many float samples outside 0..1 were limited since the last call.
uint64_t take_limited_samples();

// Says on standard error how many float samples the run limited to 0..1, if any.
void report_limited_samples();

// Refuses (Failure) an output whose name says no format OpenImageIO can write.
void check_output_format(const std::string& path);

// Writes frame to path (the temporary file) in the format its name (final_name) says, at the
// frame's depth where the format allows; float sources go back in their own type, 10- and
// 12-bit ones at their depth. Whatever the format cannot hold of the source (channels, parts,
// orientation, a profile that no longer fits) is named once per run on standard error.
// settings (checked by check_image_settings) choose the encoder's quality or compression,
// else the writer's own defaults apply (JPEG quality 98) and the input's compression is kept
// where the format is the input's; a colour space converts the colour values back from sRGB.
void write_image(
    const std::string& path, const std::string& final_name, const Frame& frame, const ImageSettings& settings = {});

// The same as the bytes of a file of format (OpenImageIO's name), which messages call name.
std::vector<unsigned char> write_image_bytes(
    const std::string& format, const std::string& name, const Frame& frame, const ImageSettings& settings = {});

// Converts a rendered frame's colour from the look's sRGB to colorspace in floating point, as
// written image files are (for a clip's pictures).
void convert_from_look(Frame& frame, const std::string& colorspace);
// The other way: the frame's colour, in colorspace, into the look's sRGB.
void convert_to_look(Frame& frame, const std::string& colorspace);

// Whether an image format (OpenImageIO's name) records the settings of a render (ImageSettings::look),
// in an attribute of ours or in its description.
bool records_look(const std::string& format);

// The settings recorded in an image file written by a render; empty when it holds none (or
// cannot be read).
std::string recorded_look(const std::string& path);

// Channel value conversions, exact and rounded halves up.
uint16_t to_deep(uint32_t v, uint32_t file_max);    // v of 0..file_max -> 0..32768
uint32_t from_deep(uint16_t c, uint32_t file_max);  // 0..32768 -> 0..file_max
uint16_t float_to_deep(float f);                    // round(f * 32768), limited, NaN -> 0

// A source of image files: one per frame.
class ImageFileSource : public FrameSource {
public:
    ImageFileSource(std::vector<std::string> paths, uint64_t max_pixels, std::string part = "",
        std::string colorspace = "", AlphaMode alpha = AlphaMode::Auto);
    int64_t frame_count() const override { return static_cast<int64_t>(paths_.size()); }
    std::string frame_name(int64_t index) const override { return paths_.at(index); }
    FrameHeader header(int64_t index) override;
    void read(int64_t index, int bits, Frame& frame) override;

private:
    std::vector<std::string> paths_;
    uint64_t max_pixels_;
    std::string part_;
    std::string colorspace_;
    AlphaMode alpha_;
};

// A sink of image files, each written to a temporary file and renamed into place.
class ImageFileSink : public FrameSink {
public:
    ImageFileSink(std::vector<std::string> paths, bool overwrite, ImageSettings settings = {});
    std::string frame_name(int64_t index) const override { return paths_.at(index); }
    void write(int64_t index, const Frame& frame) override;

private:
    std::vector<std::string> paths_;
    bool overwrite_;
    ImageSettings settings_;
};

}  // namespace trellion
