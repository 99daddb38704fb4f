#include "host/io/image_writer.h"

#include "host/errors.h"
#include "host/io/image_limits.h"
#include "host/io/sample_values.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trellion::image_io {
namespace {

// Spare zero bytes after the rows: OpenImageIO 2.4's HEIF writer copies each row at
// libheif's plane stride, longer than the row, and so reads past the last one.
constexpr size_t kSpare = 4096;

// Rows of the frame into the samples the writer was opened for (got): each output channel
// from its slot of the frame, or copied from the source's stored channels.
class RowWriter {
public:
    RowWriter(const OIIO::ImageSpec& got, const std::vector<OutChannel>& channels, const Frame& frame,
        const ImageExtras* extras, bool same_size, bool multiply, int stored_bits,
        const OIIO::ColorProcessorHandle& from_look)
        : got_(got), channels_(channels), frame_(frame), extras_(extras), offsets_(channel_offsets(got)),
          from_(same_size ? channel_offsets(extras->spec) : std::vector<size_t>{}), pixel_bytes_(offsets_.back()),
          from_bytes_(same_size ? from_.back() : 0), multiply_(multiply), stored_bits_(stored_bits),
          from_look_(from_look), full_(frame.bits == 16 ? 32768u : 255u), w_(static_cast<size_t>(frame.width)),
          colour_(from_look ? 3 * w_ : 0)
    {
    }

    size_t pixel_bytes() const { return pixel_bytes_; }

    // Row in (the index of its first pixel in the frame) into o.
    void write(size_t in, unsigned char* o)
    {
        if (from_look_) to_float(in);
        for (size_t x = 0; x < w_; ++x) {
            uint32_t v[4];
            read_pixel(in + x, v);
            for (size_t k = 0; k < channels_.size(); ++k) store(k, x, in, v, o + x * pixel_bytes_ + offsets_[k]);
        }
    }

private:
    const OIIO::ImageSpec& got_;
    const std::vector<OutChannel>& channels_;
    const Frame& frame_;
    const ImageExtras* extras_;
    const std::vector<size_t> offsets_, from_;
    const size_t pixel_bytes_, from_bytes_;
    const bool multiply_;
    const int stored_bits_;
    const OIIO::ColorProcessorHandle& from_look_;
    const uint32_t full_;
    const size_t w_;
    // With a colour space, a row's colour values in floating point, converted back at once.
    std::vector<float> colour_;

    void read_pixel(size_t i, uint32_t v[4]) const
    {
        if (frame_.bits == 16) {
            const PF_Pixel16& p = frame_.p16[i];
            v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
        } else {
            const PF_Pixel& p = frame_.p8[i];
            v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
        }
    }

    void to_float(size_t in)
    {
        for (size_t x = 0; x < w_; ++x) {
            uint32_t v[4];
            read_pixel(in + x, v);
            for (int c = 0; c < 3; ++c)
                colour_[3 * x + c] = static_cast<float>(static_cast<double>(std::min(v[c], full_)) / full_);
        }
        from_look_->apply(colour_.data(), static_cast<int>(w_), 1, 3, sizeof(float), 3 * sizeof(float),
            static_cast<OIIO::stride_t>(3 * w_ * sizeof(float)));
    }

    // Output channel k of pixel x (of values v) at o.
    void store(size_t k, size_t x, size_t in, const uint32_t v[4], unsigned char* o) const
    {
        const OIIO::TypeDesc t = channel_type(got_, static_cast<int>(k));
        const int slot = channels_[k].slot;
        if (multiply_ && slot >= 0 && slot < 3 && std::min(v[3], full_) < full_) {
            const float c = from_look_ ? colour_[3 * x + slot]
                                       : static_cast<float>(static_cast<double>(std::min(v[slot], full_)) / full_);
            const float a = static_cast<float>(static_cast<double>(v[3]) / full_);
            float_to_stored(c * a, t, stored_bits_, o);
        } else if (from_look_ && slot >= 0 && slot < 3) {
            float_to_stored(colour_[3 * x + slot], t, stored_bits_, o);
        } else if (slot >= 0) {
            frame_to_stored(v[slot], full_, t, stored_bits_, o);
        } else {
            const int c = channels_[k].source;
            const unsigned char* s = extras_->stored.data() + (in + x) * from_bytes_ + from_[c];
            const OIIO::TypeDesc st = channel_type(extras_->spec, c);
            if (st == t)
                std::memcpy(o, s, t.size());
            else
                OIIO::convert_pixel_values(st, s, t, o, 1);
        }
    }
};

}  // namespace

// Rows ybegin..yend of a tiled image of spec s (whole rows of tiles, or to its end) from data,
// full rows of samples of type (UNKNOWN: as stored). TIFF's writer, given several tiles at
// once, compresses them side by side and writes each as it is done, in whatever order they
// finish; given one at a time, it writes them in order, so the file's bytes are the same on
// every run. A tile past the image's edge is filled with zeros beyond it.
bool ImageWriter::write_tile_rows(
    const OIIO::ImageSpec& s, int ybegin, int yend, OIIO::TypeDesc type, const unsigned char* data)
{
    if (!traits.tile_by_tile) return out->write_tiles(s.x, s.x + s.width, ybegin, yend, s.z, s.z + 1, type, data);
    const size_t px = type == OIIO::TypeDesc::UNKNOWN ? s.pixel_bytes(true) : type.size() * s.nchannels;
    const int tw = s.tile_width, th = s.tile_height;
    std::vector<unsigned char> tile(static_cast<size_t>(tw) * th * px);
    for (int ty = ybegin; ty < yend; ty += th)
        for (int tx = s.x; tx < s.x + s.width; tx += tw) {
            std::fill(tile.begin(), tile.end(), 0);
            const int rows = std::min(th, yend - ty), cols = std::min(tw, s.x + s.width - tx);
            for (int r = 0; r < rows; ++r)
                std::memcpy(tile.data() + static_cast<size_t>(r) * tw * px,
                    data + (static_cast<size_t>(ty - ybegin + r) * s.width + (tx - s.x)) * px, cols * px);
            if (!out->write_tile(tx, ty, s.z, type, tile.data())) return false;
        }
    return true;
}

void ImageWriter::write_levels(const OIIO::ImageSpec& top, const std::vector<unsigned char>& stored)
{
    OIIO::ImageSpec float_spec(top.width, top.height, top.nchannels, OIIO::TypeDesc::FLOAT);
    OIIO::ImageBuf level(float_spec);
    const std::vector<size_t> offsets = channel_offsets(top);
    float* f = static_cast<float*>(level.localpixels());
    const size_t n = static_cast<size_t>(top.width) * top.height;
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < top.nchannels; ++c)
            OIIO::convert_pixel_values(channel_type(top, c), stored.data() + i * offsets.back() + offsets[c],
                OIIO::TypeDesc::FLOAT, f + i * top.nchannels + c, 1);
    for (int m = 1; m < mip_levels; ++m) {
        OIIO::ImageSpec next = top;
        next.width = std::max(1, level.spec().width / 2);
        next.height = std::max(1, level.spec().height / 2);
        next.full_width = next.width;
        next.full_height = next.height;
        next.x = next.y = next.full_x = next.full_y = 0;
        OIIO::ImageBuf smaller(OIIO::ImageSpec(next.width, next.height, top.nchannels, OIIO::TypeDesc::FLOAT));
        if (!OIIO::ImageBufAlgo::resize(smaller, level, "box", 0, {}, 1) ||
            !out->open(memory ? final_name : path, next, OIIO::ImageOutput::AppendMIPLevel) ||
            !write_tile_rows(out->spec(), out->spec().y, out->spec().y + out->spec().height, OIIO::TypeDesc::FLOAT,
                static_cast<const unsigned char*>(smaller.localpixels())) ||
            proxy_failed())
            throw Failure(final_name + ": cannot write MIP level " + std::to_string(m) + ": " + refused());
        level.swap(smaller);
    }
}

void ImageWriter::write_rendered()
{
    // The writer may have chosen a nearby type the format holds; convert straight to it.
    const OIIO::ImageSpec& got = out->spec();
    const size_t w = static_cast<size_t>(frame.width);
    RowWriter rows_out(got, channels, frame, extras, same_size, multiply, stored_bits, from_look);
    const size_t pixel_bytes = rows_out.pixel_bytes();
    const bool tiled = got.tile_width > 0;
    // Scanlines in strips bounded as the reader's are; tiles a row of tiles or more at a
    // time, within the same bound. A MIP-mapped output is written whole: its smaller
    // levels are filtered from the whole top one.
    const uint64_t row_bytes = std::max<uint64_t>(uint64_t(w) * pixel_bytes, 1);
    int32_t step = static_cast<int32_t>(std::clamp<uint64_t>(kStripBytes / row_bytes, 1, kStripRows));
    const bool whole = tiled && mip_levels > 1;
    if (whole) {
        step = frame.height;
    } else if (tiled) {
        const uint64_t tile_rows = static_cast<uint64_t>(got.tile_height);
        step = static_cast<int32_t>(std::min<uint64_t>(
            tile_rows * std::max<uint64_t>(kStripBytes / (row_bytes * tile_rows), 1), uint64_t(frame.height)));
    }
    std::vector<unsigned char> strip(w * pixel_bytes * static_cast<size_t>(std::min(step, frame.height)) + kSpare);
    for (int32_t y0 = 0; y0 < frame.height; y0 += step) {
        const int32_t rows = std::min<int32_t>(step, frame.height - y0);
        for (int32_t r = 0; r < rows; ++r)
            rows_out.write((static_cast<size_t>(y0) + r) * w, strip.data() + static_cast<size_t>(r) * w * pixel_bytes);
        errno = 0;
        const int y = got.y + y0;
        // The one type by name where there is one: TIFF's tiled writer misreads "as stored".
        const OIIO::TypeDesc as = got.channelformats.empty() ? got.format : OIIO::TypeDesc::UNKNOWN;
        const bool ok = tiled ? write_tile_rows(got, y, y + rows, as, strip.data())
                              : out->write_scanlines(y, y + rows, 0, as, strip.data());
        if (ok && whole) write_levels(got, strip);
        if (!ok || proxy_failed()) throw Failure(final_name + ": cannot write: " + refused());
    }
}

}  // namespace trellion::image_io
