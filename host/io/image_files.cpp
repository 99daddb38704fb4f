/*
 * Lets the render loop read and write frames by index as image files, passing the settings given
 * at construction along with each call.
 */
#include "host/io/image_io.h"

#include "host/io/safe_output.h"

namespace trellion {

ImageFileSource::ImageFileSource(
    std::vector<std::string> paths, uint64_t max_pixels, std::string part, std::string colorspace, AlphaMode alpha)
    : paths_(std::move(paths)), max_pixels_(max_pixels), part_(std::move(part)), colorspace_(std::move(colorspace)),
      alpha_(alpha)
{
}

FrameHeader ImageFileSource::header(int64_t index)
{
    // at() throws for an index outside the list, a negative one included.
    return read_image_header(paths_.at(index), part_, alpha_);
}

void ImageFileSource::read(int64_t index, int bits, Frame& frame)
{
    read_image(paths_.at(index), bits, max_pixels_, frame, part_, colorspace_, alpha_);
}

ImageFileSink::ImageFileSink(std::vector<std::string> paths, bool overwrite, ImageSettings settings)
    : paths_(std::move(paths)), overwrite_(overwrite), settings_(std::move(settings))
{
}

void ImageFileSink::write(int64_t index, const Frame& frame)
{
    const std::string& final_path = paths_.at(index);
    // The image is written to the temporary path that write_output supplies, never straight to
    // final_path.
    write_output(
        final_path, overwrite_, [&](const std::string& temp) { write_image(temp, final_path, frame, settings_); });
}

}  // namespace trellion
