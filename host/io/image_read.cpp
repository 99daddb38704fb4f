/*
 * Turns one part of an image, from a path or from bytes in memory, into a frame of 8-bit or 16-bit
 * pixels. Both kinds of source meet in read_opened, which chooses the part, checks its header,
 * allocates the frame and then converts strips of rows through a RowReader. The header reads
 * choose the part the same way and stop there. Samples limited to 0..1 are tallied across reads in
 * shared state, until report_limited_samples takes and clears it.
 */
#include "host/io/image_io.h"

#include "core/letter_case.h"
#include "host/errors.h"
#include "host/io/channel_layout.h"
#include "host/io/exr_threads.h"
#include "host/io/format_traits.h"
#include "host/io/image_extras.h"
#include "host/io/image_input.h"
#include "host/io/image_limits.h"
#include "host/io/image_parts.h"
#include "host/io/sample_values.h"
#include "host/options/look_record.h"
#include "host/log/notice.h"

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;
using namespace image_io;

// Atomic because reads on different threads may share it; a read adds its own total once, after
// its last strip.
std::atomic<uint64_t> limited_samples{0};
// The scene-linear space a file read without a colour space declared (oiio:ColorSpace), for
// the warning of limited samples: its values above 1 are light, not overshoot.
std::mutex declared_mutex;
// Guarded by declared_mutex. Empty means none noted yet; the first one noted stays until
// report_limited_samples swaps it out.
std::string declared_linear;

// Notes the scene-linear space spec declares, the first time one does.
void note_declared_linear(const OIIO::ImageSpec& spec)
{
    const std::string declared = spec.get_string_attribute("oiio:ColorSpace");
    // The lower-case copy serves the comparisons: "Linear" is kept as "linear", while a name such
    // as "lin_Rec709" is kept in the file's own spelling.
    const std::string lower = asciiLowerCase(declared);
    std::lock_guard<std::mutex> lock(declared_mutex);
    // OpenImageIO names every OpenEXR "Linear"; its own space of that name is "linear".
    if (lower.find("lin") != std::string::npos && declared_linear.empty())
        declared_linear = lower == "linear" ? lower : declared;
}

// The rendered part's header, with its own name: OpenEXR's reader keeps the last part's name
// when it seeks back to an earlier part.
OIIO::ImageSpec chosen_spec(const PartChoice& choice, const OIIO::ImageSpec& read)
{
    OIIO::ImageSpec spec = read;
    // Both attributes are set because part_name reads "name" first and falls back to
    // "oiio:subimagename". A file of one part, or a part without a name, keeps its header as read.
    if (choice.parts > 1 && !choice.name.empty() && part_name(spec) != choice.name) {
        spec.attribute("name", choice.name);
        spec.attribute("oiio:subimagename", choice.name);
    }
    return spec;
}

std::shared_ptr<ImageExtras> extras_of(const OIIO::ImageSpec& spec, const std::string& format, const Origin& origin,
    const PartChoice& choice, uint64_t max_pixels)
{
    auto extras = std::make_shared<ImageExtras>();
    extras->spec = spec;
    extras->format_name = format;
    extras->path = origin.path;
    extras->bytes = origin.bytes;
    extras->part = choice.part;
    extras->parts = choice.parts;
    extras->levels = choice.levels;
    extras->max_pixels = max_pixels;
    extras->layout = layout_of(spec);
    const Layout& l = extras->layout;
    bool more = false;
    for (int c = 0; c < spec.nchannels; ++c) more = more || !l.colour(c);
    // The stored bytes are kept only if the part has channels that are not the frame's colour;
    // otherwise stored stays empty, which read_opened takes as the sign not to copy. A 100 x 50
    // part of 10 bytes a pixel needs 50,000 bytes. The cast comes first so that the product is not
    // worked out in int.
    if (more) extras->stored.resize(static_cast<size_t>(spec.width) * spec.height * channel_offsets(spec).back());
    return extras;
}

// Rows of stored pixels into the frame's: alpha, red, green and blue from where the layout
// says, at the frame's depth.
class RowReader {
public:
    RowReader(const OIIO::ImageSpec& spec, const Layout& l, const FrameHeader& h, int bits,
        OIIO::ColorProcessorHandle to_look)
        : offsets_(channel_offsets(spec)), pixel_bytes_(offsets_.back()), bits_(bits),
          full_(bits == 16 ? 32768u : 255u),
          w_(static_cast<size_t>(h.width)), src_{l.alpha, l.rgb[0], l.rgb[1], l.rgb[2]}, to_look_(std::move(to_look)),
          divide_(h.premultiplied), as_float_(to_look_ || divide_), colour_(as_float_ ? 3 * w_ : 0),
          divided_(divide_ ? w_ : 0)
    {
        // A negative src_ marks a channel the part lacks; its type is then only a filler.
        for (int c = 0; c < 4; ++c) types_[c] = src_[c] >= 0 ? channel_type(spec, src_[c]) : OIIO::TypeDesc::UINT8;
    }

    // Row (stored) into the frame's pixels from out on.
    void read(const unsigned char* row, size_t out, Frame& frame)
    {
        // Fills colour_ and divided_ for this row, so it has to run before the pixel loop reads
        // them.
        if (as_float_) to_float(row);
        for (size_t x = 0; x < w_; ++x) {
            const unsigned char* p = row + x * pixel_bytes_;
            uint32_t v[4];
            for (int c = 0; c < 4; ++c) {
                // A missing channel is written at full value, so a part without alpha comes out
                // opaque.
                if (src_[c] < 0)
                    v[c] = full_;
                else if (c > 0 && (to_look_ || (divide_ && divided_[x])))
                    v[c] = float_to_frame(colour_[3 * x + c - 1], full_, limited_);
                else
                    v[c] = stored_to_frame(p + offsets_[src_[c]], types_[c], full_, limited_);
            }
            if (bits_ == 16)
                frame.p16[out + x] = {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3])};
            else
                frame.p8[out + x] = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])};
        }
    }

    size_t pixel_bytes() const { return pixel_bytes_; }
    uint64_t limited() const { return limited_; }

private:
    // The constructor's initialisers run in the order of these declarations and build on one
    // another: offsets_ before pixel_bytes_, w_, to_look_ and divide_ before as_float_, as_float_
    // before colour_. Moving a member can make another start from an unset value.
    const std::vector<size_t> offsets_;
    const size_t pixel_bytes_;
    const int bits_;
    const uint32_t full_;
    const size_t w_;
    const int src_[4];
    OIIO::TypeDesc types_[4];
    const OIIO::ColorProcessorHandle to_look_;
    // Colour multiplied by alpha is divided by it in floating point, before any colour
    // conversion; opaque and empty pixels (alpha 1 and 0) take the path of straight ones.
    const bool divide_;
    // With a colour space or a division, a row's colour values in floating point.
    const bool as_float_;
    // Scratch space for one row, sized once and overwritten by the next, so one RowReader cannot
    // serve two threads at a time.
    std::vector<float> colour_;
    std::vector<unsigned char> divided_;
    uint64_t limited_ = 0;

    void to_float(const unsigned char* row)
    {
        for (size_t x = 0; x < w_; ++x)
            for (int c = 1; c < 4; ++c)
                OIIO::convert_pixel_values(types_[c], row + x * pixel_bytes_ + offsets_[src_[c]], OIIO::TypeDesc::FLOAT,
                    &colour_[3 * x + c - 1], 1);
        // Division precedes the conversion because a colour curve is not linear: a value stored as
        // 0.2 under alpha 0.5 must enter it as 0.4. The conversion then treats the row as an image
        // w_ wide and one high, with three packed floats a pixel.
        if (divide_) divide_alpha(row, pixel_bytes_, offsets_[src_[0]], types_[0], colour_, divided_);
        if (to_look_)
            to_look_->apply(colour_.data(), static_cast<int>(w_), 1, 3, sizeof(float), 3 * sizeof(float),
                static_cast<OIIO::stride_t>(3 * w_ * sizeof(float)));
    }
};

// Reads the chosen part of an open file into frame at bits.
void read_opened(std::unique_ptr<OIIO::ImageInput>& reader, const Opener& reopen, const std::string& name,
    const Origin& origin, const std::string& wanted_part, int bits, uint64_t max_pixels, Frame& frame,
    const std::string& colorspace = "", AlphaMode alpha = AlphaMode::Auto)
{
    // Made before any pixel is read, so an unknown colour space fails early. It is null when no
    // colour space is asked for.
    const OIIO::ColorProcessorHandle to_look = colour_processor(colorspace, true);
    // Lives to the end of the function, so that it spans the reopening and the strips read below.
    std::optional<ExrThreadLimit> exr_threads;
    if (const uint64_t chunk = largest_exr_chunk(*reader); chunk > 0 && exr_threads_within_budget(chunk) > 0) {
        exr_threads.emplace(chunk);
        reader = reopen();  // opened again with the count lowered
    }
    const PartChoice choice = choose_part(reader, reopen, name, wanted_part);
    // Taken only now, since choose_part replaces the reader.
    OIIO::ImageInput& in = *reader;
    const OIIO::ImageSpec spec = chosen_spec(choice, in.spec());
    // Both checks come before extras_of and allocate, which size their memory from the header's
    // numbers.
    check_part(name, spec, max_pixels);
    check_file_holds_pixels(name, origin, in, spec);
    const FrameHeader h = header_of(spec, in.format_name(), alpha);
    const std::shared_ptr<ImageExtras> extras = extras_of(spec, in.format_name(), origin, choice, max_pixels);

    frame.allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), bits);
    frame.source = h;
    const size_t w = static_cast<size_t>(h.width);
    RowReader rows_in(spec, extras->layout, h, bits, to_look);
    const size_t pixel_bytes = rows_in.pixel_bytes();
    // Strips carry their first row y0, which places them in both buffers. At width 100 and 10
    // bytes a pixel, the strip at row 256 is kept from byte 256,000 on, and its row 3 goes to the
    // frame's pixel (256 + 3) * 100 = 25,900.
    read_strips(in, choice.part, name, [&](int32_t y0, int32_t rows, const unsigned char* data) {
        if (!extras->stored.empty())
            std::memcpy(
                extras->stored.data() + static_cast<size_t>(y0) * w * pixel_bytes, data, rows * w * pixel_bytes);
        for (int32_t r = 0; r < rows; ++r)
            rows_in.read(data + static_cast<size_t>(r) * w * pixel_bytes, (static_cast<size_t>(y0) + r) * w, frame);
    });
    in.close();
    // A read that throws earlier adds nothing to the tally. The declared space is noted only if no
    // conversion was asked for, as the warning uses it to suggest one.
    limited_samples += rows_in.limited();
    if (rows_in.limited() > 0 && !to_look) note_declared_linear(spec);
    frame.extras = extras;
}

}  // namespace

bool records_look(const std::string& format)
{
    return format_traits(format).look != LookPlace::None;
}

// Where the format holds no attribute of ours, the look goes last in its ImageDescription,
// after the input's own description, which is kept.
std::string recorded_look(const std::string& path)
{
    // A file that cannot be opened gives the same empty answer as one without a look, so callers
    // cannot tell the two apart here.
    try {
        auto in = open_input(path);
        std::string look = in->spec().get_string_attribute(kLookAttribute);
        // The attribute wins; the description is searched only in formats that keep the look
        // there.
        if (look.empty() && format_traits(in->format_name()).look == LookPlace::Description) {
            look = look_in_text(in->spec().get_string_attribute("ImageDescription"));
        }
        in->close();
        return look;
    } catch (const Failure&) {
        return {};
    }
}

FrameHeader read_image_header(const std::string& path, const std::string& part, AlphaMode alpha)
{
    auto in = open_input(path);
    // Called for its effect on the reader, which it leaves at the chosen part; the returned choice
    // is not needed.
    choose_part(
        in, [&] { return open_input(path); }, path, part);
    FrameHeader h = header_of(in->spec(), in->format_name(), alpha);
    in->close();
    return h;
}

void check_image_size(const std::string& path, const FrameHeader& h, uint64_t max_pixels)
{
    if (h.width <= 0 || h.height <= 0 || h.channels <= 0)
        throw Failure(path + ": has no pixels (" + std::to_string(h.width) + " x " + std::to_string(h.height) + ")");
    // A row of 16-bit pixels must fit a world's 32-bit row length.
    if (h.width > std::numeric_limits<int32_t>::max() / int64_t(sizeof(PF_Pixel16)) ||
        h.height > std::numeric_limits<int32_t>::max())
        throw Failure(
            path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is too large to render");
    // The product cannot overflow: the tests above hold both sides to positive values below 2^31.
    // A count equal to max_pixels passes.
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    if (pixels > max_pixels)
        throw Failure(path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is " +
            std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(max_pixels) +
            " (--max-pixels)");
}

void read_image(const std::string& path, int bits, uint64_t max_pixels, Frame& frame, const std::string& part,
    const std::string& colorspace, AlphaMode alpha)
{
    auto in = open_input(path);
    read_opened(
        in, [&] { return open_input(path); }, path, {path, nullptr}, part, bits, max_pixels, frame, colorspace, alpha);
}

void read_image_bytes(
    const std::string& format, const void* data, size_t size, int bits, uint64_t max_pixels, Frame& frame)
{
    // The proxy, the name and the opener are declared before the reader, so they outlive it; each
    // opening goes through the same proxy.
    OIIO::Filesystem::IOMemReader proxy(const_cast<void*>(data), size);
    const std::string name = "memory." + format;
    auto open = [&] { return open_memory(name, format, static_cast<const unsigned char*>(data), size, proxy); };
    auto in = open();
    read_opened(in, open, name, {}, "", bits, max_pixels, frame);
}

FrameHeader read_image_header(const std::shared_ptr<const ImageBytes>& image, const std::string& part, AlphaMode alpha)
{
    MemoryReader reader(image);
    choose_part(
        reader.in, [&] { return reader.reopen(); }, image->name, part);
    FrameHeader h = header_of(reader.in->spec(), reader.format, alpha);
    reader.in->close();
    return h;
}

void read_image(const std::shared_ptr<const ImageBytes>& image, int bits, uint64_t max_pixels, Frame& frame,
    const std::string& part, const std::string& colorspace, AlphaMode alpha)
{
    // Here the origin is the bytes and its path is empty, the reverse of a read from a path;
    // extras_of copies both into the extras.
    MemoryReader reader(image);
    read_opened(
        reader.in, [&] { return reader.reopen(); }, image->name, {"", image}, part, bits, max_pixels, frame, colorspace,
        alpha);
}

uint64_t image_bytes_limit(uint64_t max_pixels)
{
    // Encoded bytes are held to the same budget as decoded ones: a limit of 1,000,000 pixels
    // allows 16,000,000 bytes.
    return read_budget(max_pixels);
}

uint64_t take_limited_samples()
{
    // Reads and clears in one step, so samples added by a read ending at that moment count now or
    // next time and are not lost.
    return limited_samples.exchange(0);
}

void report_limited_samples()
{
    const uint64_t n = take_limited_samples();
    std::string declared;
    {
        std::lock_guard<std::mutex> lock(declared_mutex);
        // Cleared even when there is nothing to report, so a space noted for these reads does not
        // turn up in a later warning.
        declared.swap(declared_linear);
    }
    if (n == 0) return;
    notice("warning: " + std::to_string(n) + " float sample" + (n == 1 ? " was" : "s were") +
        " outside 0..1 and limited to it (the look works on 0..1)" +
        (declared.empty() ? ""
                          : "; the input is declared scene-linear (oiio:ColorSpace " + declared + "): --colorspace " +
                    declared + " renders it in the look's sRGB and back"));
}

}  // namespace trellion
