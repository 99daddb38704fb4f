/*
 * Measures, wraps, shortens and draws text through OpenImageIO, and writes a finished picture as
 * an 8-bit RGB frame. Measuring and drawing share caption_font() and take the same size, so a text
 * shortened or packed with caption_width is laid out in the font it is drawn in. Problems with the
 * font, the layout, the drawing or the conversion end in a Failure.
 */
#include "host/tools/picture.h"

#include "host/errors.h"
#include "host/io/frame.h"
#include "host/io/image_io.h"
#include "host/io/pipes.h"
#include "host/io/safe_output.h"

#include <OpenImageIO/imagebufalgo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace trellion {

const std::string& caption_font()
{
    // Worked out on the first call and kept; if the search throws, nothing is kept and the next
    // call searches again.
    static const std::string font = [] {
        // Debian's place first: a full path keeps OpenImageIO from settling on another font.
        for (const char* path :
            {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/local/share/fonts/DejaVuSans.ttf"}) {
            struct stat st;
            if (stat(path, &st) == 0 && S_ISREG(st.st_mode)) return std::string(path);
        }
        const std::string name = "DejaVuSans";
        // Measuring a sample text shows whether OpenImageIO can find the font by name: the box
        // stays undefined when it cannot.
        if (!OIIO::ImageBufAlgo::text_size("Ag", 12, name).defined())
            throw Failure("the font DejaVu Sans is not installed (Debian package fonts-dejavu-core)");
        return name;
    }();
    return font;
}

int caption_width(const std::string& text, int size)
{
    if (text.empty()) return 0;
    const OIIO::ROI box = OIIO::ImageBufAlgo::text_size(text, size, caption_font());
    if (!box.defined()) throw Failure("cannot lay out text in " + caption_font());
    // The right edge counted from the text's origin, not the box's own width, so a gap before the
    // first glyph is included.
    return box.xend;
}

void draw_caption(
    OIIO::ImageBuf& image, int x, int y, const std::string& text, int size, const float* colour, OIIO::ROI clip)
{
    if (text.empty()) return;
    const int channels = image.nchannels();
    if (!OIIO::ImageBufAlgo::render_text(image, x, y, text, size, caption_font(), OIIO::cspan<float>(colour, channels),
            OIIO::ImageBufAlgo::TextAlignX::Left, OIIO::ImageBufAlgo::TextAlignY::Baseline, 0, clip))
        throw Failure("cannot draw text: " + image.geterror());
}

std::vector<std::string> pack_caption(const std::vector<std::string>& items, int size, int width)
{
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& item : items) {
        const std::string longer = line.empty() ? item : line + "  " + item;
        // The test for an empty line lets an item wider than the limit through, and keeps an empty
        // line from being pushed. With a width of 100, items 60 and 50 wide end up on two lines.
        if (!line.empty() && caption_width(longer, size) > width) {
            lines.push_back(line);
            line = item;
        } else {
            line = longer;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string fit_caption(const std::string& text, int size, int width)
{
    if (caption_width(text, size) <= width) return text;
    std::string shorter = text;
    // The last try is "..." alone; if even that is too wide, the result is empty.
    while (!shorter.empty()) {
        shorter.pop_back();
        if (caption_width(shorter + "...", size) <= width) return shorter + "...";
    }
    return {};
}

void write_picture(
    const OIIO::ImageBuf& image, const std::string& output, bool overwrite, const std::string& pipe_format)
{
    // Checked before the conversion, so an output that is refused costs no work; a pipe has no
    // file to check.
    if (pipe_format.empty()) check_output(output, {}, overwrite);
    // An 8-bit frame without alpha, written like any rendered frame.
    const OIIO::ImageSpec& shape = image.spec();
    std::vector<uint8_t> rgb(static_cast<std::size_t>(shape.width) * shape.height * 3);
    if (!image.get_pixels(OIIO::ROI(0, shape.width, 0, shape.height, 0, 1, 0, 3), OIIO::TypeDesc::UINT8, rgb.data()))
        throw Failure(output + ": cannot convert the picture: " + image.geterror());
    Frame frame;
    frame.allocate(shape.width, shape.height, 8);
    frame.source.width = shape.width;
    frame.source.height = shape.height;
    frame.source.channels = 3;
    // One index serves both buffers, which relies on the frame's pixels being packed without row
    // padding: pixel 2 takes bytes 6, 7 and 8. Alpha comes first in PF_Pixel and is set to opaque.
    for (std::size_t i = 0; i < frame.p8.size(); ++i)
        frame.p8[i] = PF_Pixel{255, rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
    if (!pipe_format.empty()) {
        StandardOutputSink(pipe_format).write(0, frame);
        return;
    }
    write_output(output, overwrite, [&](const std::string& temp) { write_image(temp, output, frame); });
}

}  // namespace trellion
