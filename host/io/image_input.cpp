/*
 * Opens an image from a path or from memory, refuses what the host does not take, and hands over
 * its stored samples in strips of rows. The bytes in memory, or of a regular file that can be
 * opened, pass check_exr_header before OpenImageIO parses them. check_part then judges a part by
 * its spec, and check_file_holds_pixels compares the file's length with what the header promises.
 * read_strips sizes its buffers from the spec, so check_part belongs before it. Problems found on
 * the way are thrown as Failure.
 */
#include "host/io/image_input.h"

#include "host/errors.h"
#include "host/io/dpx_length.h"
#include "host/io/exr_header_check.h"
#include "host/io/format_traits.h"
#include "host/io/image_errors.h"
#include "host/io/image_limits.h"
#include "host/io/sample_values.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

namespace trellion::image_io {
namespace {

OIIO::ImageSpec reader_config()
{
    OIIO::ImageSpec config;
    // Values must reach the plug-in as stored: PNG and TIFF would otherwise be premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

}  // namespace

std::unique_ptr<OIIO::ImageInput> open_input(const std::string& path)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0) throw Failure(path + ": cannot read: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Failure(path + ": is a folder, not an image");
    // Only a regular file is looked at beforehand: a pipe cannot seek, and reading it here would
    // take bytes from the reader. If fopen fails, the matter is left to the open below.
    if (S_ISREG(st.st_mode)) {
        // The pointer closes the file however the block ends, an exception included.
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
        if (f)
            check_exr_header(
                [&](uint64_t offset, unsigned char* into, size_t n) {
                    // A failed seek counts as zero bytes read, the same answer as at the end of
                    // the file.
                    return fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) == 0 ? std::fread(into, 1, n, f.get())
                                                                                      : 0;
                },
                static_cast<uint64_t>(st.st_size), path);
    }
    const OIIO::ImageSpec config = reader_config();
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw Failure(path + ": cannot be read as an image: " + oiio_reason("unknown format"));
    return in;
}

// With an empty format this finds the format from the bytes, then calls itself with that name. The
// reader returned still reads through proxy without owning it, so proxy and the data under it must
// outlive the reader.
std::unique_ptr<OIIO::ImageInput> open_memory(const std::string& name, const std::string& format,
    const unsigned char* data, size_t size, OIIO::Filesystem::IOMemReader& proxy)
{
    check_exr_header(
        [&](uint64_t offset, unsigned char* into, size_t n) {
            if (offset >= size || n == 0) return size_t(0);
            // A read across the end returns what there is: size 100, offset 96 and n 8 give 4
            // bytes.
            n = std::min<size_t>(n, size - offset);
            std::memcpy(into, data + offset, n);
            return n;
        },
        size, name);
    proxy.seek(0);
    if (format.empty()) {
        // Under a name without an extension, each reader that takes a proxy tries the bytes;
        // OpenImageIO 2.4 does so only without a configuration, so the one found opens again.
        auto sniffed = OIIO::ImageInput::open(name, nullptr, &proxy);
        // Clears the global error left by readers that did not know the bytes, so that it does not
        // turn up in a later message.
        OIIO::geterror();
        if (!sniffed)
            throw Failure(name +
                ": cannot be read as an image: its bytes are of no format OpenImageIO reads "
                "(--format names one)");
        const std::string found = sniffed->format_name();
        // This reader uses the same proxy as the one opened next, so it is destroyed first.
        sniffed.reset();
        return open_memory(name, found, data, size, proxy);
    }
    const OIIO::ImageSpec config = reader_config();
    // The proxy keeps one position for all its users, and sniffing may have moved it.
    proxy.seek(0);
    auto in = OIIO::ImageInput::create(format);
    if (!in || !in->supports("ioproxy")) throw Failure(format + ": no reader through memory");
    OIIO::ImageSpec spec;
    in->set_ioproxy(&proxy);
    if (!in->open(name, spec, config)) throw Failure(name + ": cannot be read as an image: " + failure_reason(*in));
    return in;
}

// Works from the header alone, so a part is refused before memory is taken for its pixels. The
// channel count is limited before the loop that visits each channel.
void check_part(const std::string& name, const OIIO::ImageSpec& spec, uint64_t max_pixels)
{
    if (spec.deep) throw Failure(name + ": deep images are not supported");
    FrameHeader h;
    h.width = spec.width;
    h.height = spec.height;
    h.channels = spec.nchannels;
    check_image_size(name, h, max_pixels);
    if (spec.nchannels > kMaxChannels)
        throw Failure(
            name + ": has " + std::to_string(spec.nchannels) + " channels, more than " + std::to_string(kMaxChannels));
    if (spec.depth > 1 || spec.full_depth > 1 || spec.tile_depth > 1)
        throw Failure(name + ": volume images are not supported");
    // channelformats is empty when all channels share spec.format; otherwise each channel needs
    // its own entry.
    if (!spec.channelformats.empty() && static_cast<int>(spec.channelformats.size()) != spec.nchannels)
        throw Failure(name + ": its header describes " + std::to_string(spec.channelformats.size()) +
            " channel types for " + std::to_string(spec.nchannels) + " channels");
    for (int c = 0; c < spec.nchannels; ++c) {
        const OIIO::TypeDesc t = channel_type(spec, c);
        // The bounds leave the integer and floating-point types, shutting out unknown and none
        // below, strings and pointers above.
        if (t.basetype <= OIIO::TypeDesc::NONE || t.basetype >= OIIO::TypeDesc::STRING || t.size() == 0 || t.size() > 8)
            throw Failure(name + ": channel " + std::to_string(c) + " has a sample type that is not supported");
    }
    const uint64_t pixel_bytes = spec.pixel_bytes(true);
    const uint64_t pixels = static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(spec.height);
    const uint64_t budget = read_budget(max_pixels);
    // Dividing first keeps the product from overflowing. With a budget of 1000 bytes and 16 bytes
    // a pixel, 1000 / 16 = 62: 62 pixels give 992 bytes, while 63 give budget + 1 and are refused.
    const uint64_t bytes = pixels > budget / std::max<uint64_t>(pixel_bytes, 1) ? budget + 1 : pixels * pixel_bytes;
    if (bytes > budget)
        throw Failure(name + ": " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + " with " +
            std::to_string(spec.nchannels) + " channels takes more than " + std::to_string(budget) +
            " bytes to read, the limit that --max-pixels " + std::to_string(max_pixels) + " sets");
    // One positive side is enough to enter, so a tile with a width but no height is refused here
    // instead of being taken for scanlines.
    if (spec.tile_width > 0 || spec.tile_height > 0) {
        if (spec.tile_width <= 0 || spec.tile_height <= 0)
            throw Failure(name + ": its header gives a tile of " + std::to_string(spec.tile_width) + " x " +
                std::to_string(spec.tile_height) + " pixels");
        const uint64_t tile = static_cast<uint64_t>(spec.tile_width) * static_cast<uint64_t>(spec.tile_height);
        // Rounded up, so edge tiles count whole: a width of 100 with tiles 64 wide gives (100 +
        // 63) / 64 = 2 tiles. Both a single tile and a full row of them must fit the budget, as
        // read_strips works through one row of tiles at a time.
        const uint64_t across = (static_cast<uint64_t>(spec.width) + spec.tile_width - 1) / spec.tile_width;
        if (tile > budget / std::max<uint64_t>(pixel_bytes, 1) ||
            across * tile > budget / std::max<uint64_t>(pixel_bytes, 1))
            throw Failure(name + ": its tiles of " + std::to_string(spec.tile_width) + " x " +
                std::to_string(spec.tile_height) + " pixels take more memory than --max-pixels allows");
    }
}

namespace {

// The first bytes of the file, up to n of them, into head; how many there were.
size_t read_head(const Origin& origin, unsigned char* head, size_t n)
{
    // A short file gives fewer than n bytes and one that cannot be opened gives 0, so only the
    // returned count of head may be used.
    if (origin.bytes) {
        const size_t got = std::min(n, origin.bytes->data.size());
        std::memcpy(head, origin.bytes->data.data(), got);
        return got;
    }
    FILE* f = std::fopen(origin.path.c_str(), "rb");
    if (!f) return 0;
    const size_t got = std::fread(head, 1, n, f);
    std::fclose(f);
    return got;
}

// The bytes of pixels the header of the part promises, where the format's reader would fill
// in what is missing.
std::optional<uint64_t> promised_bytes(const Origin& origin, OIIO::ImageInput& in, const OIIO::ImageSpec& spec)
{
    const LengthCheck length = format_traits(in.format_name()).length;
    if (length == LengthCheck::DpxHeader) {
        unsigned char head[820];
        const size_t got = read_head(origin, head, sizeof head);
        return dpx_data_end(head, got, spec);
    }
    // A file that names no compression counts as uncompressed. Compressed samples have no length
    // that could be told from the header, so they get no promise.
    if (length == LengthCheck::UncompressedSamples && spec.get_string_attribute("compression", "none") == "none") {
        // The stored bit count comes first, because samples of 10 bits are decoded into 16-bit
        // words and spec.format would overstate them.
        const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
        const uint64_t sample_bits = bits > 0 ? uint64_t(bits) : spec.format.size() * 8;
        // Rounded up to whole bytes: 5 x 1 pixels of 3 channels at 10 bits are 150 bits, and (150
        // + 7) / 8 = 19. Padding at the ends of rows is not counted, so the true length may be
        // greater.
        return (uint64_t(spec.width) * uint64_t(spec.height) * uint64_t(spec.nchannels) * sample_bits + 7) / 8;
    }
    return std::nullopt;
}

}  // namespace

void check_file_holds_pixels(
    const std::string& name, const Origin& origin, OIIO::ImageInput& in, const OIIO::ImageSpec& spec)
{
    uint64_t size = 0;
    if (origin.bytes) {
        size = origin.bytes->data.size();
    } else {
        struct stat st { };
        // Something other than a regular file has no length to compare, so it passes without a
        // verdict.
        if (stat(origin.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        size = static_cast<uint64_t>(st.st_size);
    }
    const std::optional<uint64_t> need = promised_bytes(origin, in, spec);
    if (need && size < *need)
        throw Failure(name + ": is cut short: its header promises " + std::to_string(*need) +
            " bytes of pixels and more, but it holds " + std::to_string(size) + " bytes");
}

// use gets the strips from the top down, with the first row counted from 0 whatever spec.y is.
// Each strip overwrites the one before, so use must copy what it wants to keep. The spec is the
// reader's current one, so the reader must already stand at part.
void read_strips(OIIO::ImageInput& in, int part, const std::string& name,
    const std::function<void(int32_t, int32_t, const unsigned char*)>& use)
{
    const OIIO::ImageSpec spec = in.spec();
    const uint64_t row_bytes = static_cast<uint64_t>(spec.width) * spec.pixel_bytes(true);
    // As many rows as fit in kStripBytes, up to kStripRows; a row larger than kStripBytes divides
    // to 0 and is raised to 1.
    int32_t step =
        static_cast<int32_t>(std::clamp<uint64_t>(kStripBytes / std::max<uint64_t>(row_bytes, 1), 1, kStripRows));
    const bool tiled = spec.tile_width > 0;
    if (tiled) step = spec.tile_height;  // one row of tiles at a time
    const bool by_row = !tiled && format_traits(in.format_name()).row_by_row;
    // A tile may be taller than the image, so the strip needs only the smaller of the two heights.
    std::vector<unsigned char> strip(row_bytes * static_cast<uint64_t>(std::min(step, spec.height)));
    const uint64_t pixel_bytes = spec.pixel_bytes(true);
    std::vector<unsigned char> tile(tiled ? static_cast<size_t>(spec.tile_width) * spec.tile_height * pixel_bytes : 0);
    std::string pending;
    for (int32_t y0 = 0; y0 < spec.height; y0 += step) {
        // The last strip may be shorter: a height of 100 in steps of 64 gives 64 rows, then 36.
        const int32_t rows = std::min<int32_t>(step, spec.height - y0);
        // OpenImageIO counts rows in the file's own coordinates, which start at spec.y and may be
        // negative.
        const int y = spec.y + y0;
        bool ok;
        if (tiled) {
            // Tile by tile: a reader given a region that ends inside a tile may still fill the whole tile.
            ok = true;
            // tx is 64 bits wide so that stepping past the last column cannot overflow.
            for (int64_t tx = 0; ok && tx < spec.width; tx += spec.tile_width) {
                ok = in.read_native_tile(part, 0, static_cast<int>(spec.x + tx), y, spec.z, tile.data());
                // The last tile is cut at the image's edge: with a width of 100 and tiles of 64,
                // tx = 64 copies 36 pixels a row.
                const size_t n = static_cast<size_t>(std::min<int64_t>(spec.tile_width, spec.width - tx)) * pixel_bytes;
                // Stopping at rows leaves out the part of a bottom tile that lies below the image.
                for (int32_t r = 0; ok && r < rows; ++r)
                    std::memcpy(strip.data() + r * row_bytes + tx * pixel_bytes,
                        tile.data() + r * spec.tile_width * pixel_bytes, n);
            }
        } else {
            ok = true;
            if (by_row)
                for (int32_t r = 0; ok && r < rows; ++r)
                    ok = in.read_native_scanline(part, 0, y + r, spec.z, strip.data() + r * row_bytes);
            else
                ok = in.read_native_scanlines(part, 0, y, y + rows, spec.z, 0, spec.nchannels, strip.data());
        }
        // A reader may fill in what a damaged file lacks and only complain (JPEG, TIFF): that is a failure too.
        if (!ok || in.has_error() || !(pending = trimmed(in.geterror())).empty())
            throw Failure(name + ": cannot read its pixels: " + (pending.empty() ? failure_reason(in) : pending));
        // Reached only when the whole strip was read without a complaint, so use is not given rows
        // from a read that failed.
        use(y0, rows, strip.data());
    }
}

}  // namespace trellion::image_io
