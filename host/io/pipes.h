// Standard input and output as image files, named "-" where a file's name goes: read whole
// into memory and written whole from it, so that trellion sits in a shell pipeline.
#pragma once

#include "host/io/frame.h"
#include "host/io/image_io.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trellion {

// One end of a render: a file, or a pipe given as "-" (in the format --format names) or as
// "FORMAT:-" (ImageMagick's way, this format whatever --format says).
struct PipeEnd {
    bool pipe = false;
    std::string format;  // as the user named it; empty: not named
};
PipeEnd pipe_end(const std::string& name, const std::string& format_option);

// Whether input or output (either may be empty) is a pipe; a UsageError for --format
// (format_option) without one.
bool any_pipe(const std::string& input, const std::string& output, const std::string& format_option);

// The pipes of a still's INPUT and OUTPUT (either may be empty), checked before anything is
// read: --format only with a pipe, formats a pipe can carry, a named format for standard
// output, and no terminal there. Formats are OpenImageIO's names.
struct StillPipes {
    bool in = false, out = false;
    std::string in_format;  // empty: found from the bytes
    std::string out_format;
};
StillPipes check_still_pipes(const std::string& input, const std::string& output, const std::string& format_option);

// check_still_pipes for a render whose pipes are found already (any_pipe): the formats and
// the terminal alone.
StillPipes check_pipe_ends(const std::string& input, const std::string& output, const std::string& format_option);

// OpenImageIO's name of a format the user names ("png", "exr", "openexr", "jpg", "tif", ...)
// for reading (writing = false) or writing through a pipe; a UsageError for a format it does
// not read or write that way, and for a clip's.
std::string pipe_format(const std::string& name, bool writing);

// All of standard input as an image file in format (empty: found from its bytes). Refuses
// (Failure) nothing at all, and more bytes than max_pixels allows an image to take, and
// (UsageError) a terminal.
std::shared_ptr<const ImageBytes> read_standard_input(const std::string& format, uint64_t max_pixels);

// Refuses (UsageError) standard output that is a terminal, before anything is rendered.
void check_standard_output();

// Writes bytes whole to standard output; a closed pipe or a short write is a Failure that
// says how far it came.
void write_standard_output(const std::vector<unsigned char>& bytes);

// The one frame of an image file in memory.
class ImageBytesSource : public FrameSource {
public:
    ImageBytesSource(std::shared_ptr<const ImageBytes> image, uint64_t max_pixels, std::string part = "",
        std::string colorspace = "", AlphaMode alpha = AlphaMode::Auto);
    int64_t frame_count() const override { return 1; }
    std::string frame_name(int64_t) const override { return image_->name; }
    FrameHeader header(int64_t index) override;
    void read(int64_t index, int bits, Frame& frame) override;

private:
    std::shared_ptr<const ImageBytes> image_;
    uint64_t max_pixels_;
    std::string part_;
    std::string colorspace_;
    AlphaMode alpha_;
};

// Standard output as the sink of one frame, written in format (OpenImageIO's name).
class StandardOutputSink : public FrameSink {
public:
    explicit StandardOutputSink(std::string format, ImageSettings settings = {})
        : format_(std::move(format)), settings_(std::move(settings))
    {
    }
    std::string frame_name(int64_t) const override { return "standard output"; }
    void write(int64_t index, const Frame& frame) override;

private:
    std::string format_;
    ImageSettings settings_;
};

}  // namespace trellion
