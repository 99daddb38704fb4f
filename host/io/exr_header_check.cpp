#include "host/io/exr_header_check.h"

#include "host/errors.h"
#include "host/io/image_limits.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace trellion::image_io {
namespace {

// The most one chunk of an OpenEXR file (a tile, or the rows compressed together) may take,
// 4096 x 4096 pixels of four float channels: the library makes the buffers of a chunk, a few
// times its size, for each of its threads as soon as the file opens, before any limit on the
// image applies.
constexpr uint64_t kExrChunkLimit = 256ull << 20;

uint32_t word(const unsigned char* b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// What one part's header says of the size of its chunks.
struct ChunkShape {
    uint64_t pixel = 0;  // bytes of one pixel of every channel
    uint64_t width = 0, tile_width = 0, tile_height = 0, rows = 16;
    bool tiled = false;
};

// The headers of a file, one attribute after another.
class HeaderScan {
public:
    HeaderScan(const ByteReader& read, uint64_t size, const std::string& name) : read_(read), size_(size), name_(name)
    {
    }

    void run(bool parts, bool single_tiled)
    {
        for (int header = 0; header < kMaxParts; ++header) {
            ChunkShape shape;
            shape.tiled = single_tiled;
            const int attributes = scan_header(shape);
            if (attributes > 0) check_chunk(shape);
            if (!parts || attributes == 0) return;
        }
    }

private:
    const ByteReader& read_;
    const uint64_t size_;
    const std::string& name_;
    uint64_t at_ = 8;
    std::string last_;

    [[noreturn]] void refuse() const
    {
        throw Failure(name_ + ": cannot be read as an image: its OpenEXR header is damaged or cut short");
    }

    // A null-terminated name of at most 255 bytes; false for the empty one that ends a header.
    bool text()
    {
        unsigned char c[256];
        const size_t n = read_(at_, c, sizeof c);
        const unsigned char* end = static_cast<const unsigned char*>(std::memchr(c, 0, n));
        if (!end) refuse();
        last_.assign(reinterpret_cast<const char*>(c), static_cast<size_t>(end - c));
        at_ += static_cast<uint64_t>(end - c) + 1;
        return end != c;
    }

    void value_of(uint64_t length, size_t wanted, unsigned char* into)
    {
        if (length != wanted || read_(at_, into, wanted) != wanted) refuse();
    }

    // A value of length bytes at the current place, of at most a mebibyte.
    std::vector<unsigned char> value_bytes(uint64_t length)
    {
        if (length > (1u << 20)) refuse();
        std::vector<unsigned char> v(static_cast<size_t>(length));
        if (read_(at_, v.data(), v.size()) != v.size()) refuse();
        return v;
    }

    // OpenImageIO stops the process on a channel of a pixel type other than OpenEXR's three
    // (0 unsigned int, 1 half, 2 float): each entry is a name, the type, and 12 bytes more.
    // The library reads entries up to the empty name whatever the size says, so the list must
    // end exactly where its size does. Returns the bytes of one pixel of every channel.
    uint64_t check_channels(uint64_t value)
    {
        const std::vector<unsigned char> list = value_bytes(value);
        uint64_t pixel = 0;
        size_t i = 0;
        while (i < list.size() && list[i] != 0) {
            const unsigned char* end =
                static_cast<const unsigned char*>(std::memchr(list.data() + i, 0, list.size() - i));
            if (!end) refuse();
            i = static_cast<size_t>(end - list.data()) + 1;
            if (i + 16 > list.size()) refuse();
            const uint32_t type = word(&list[i]);
            if (type > 2) refuse();
            pixel += type == 1 ? 2 : 4;
            i += 16;
        }
        if (i + 1 != list.size()) refuse();
        return pixel;
    }

    // The library reads a value of these types by its own layout, not by the size field: a size
    // that differs from the layout would make it read the next attribute from the wrong place,
    // and a preview or a string vector takes the memory its own fields ask for.
    void check_layout(const std::string& type, uint64_t value)
    {
        static const std::pair<const char*, uint64_t> fixed[] = {{"box2i", 16}, {"box2f", 16}, {"v2i", 8}, {"v2f", 8},
            {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24}, {"m33f", 36}, {"m33d", 72}, {"m44f", 64}, {"m44d", 128},
            {"int", 4}, {"float", 4}, {"double", 8}, {"compression", 1}, {"lineOrder", 1}, {"envmap", 1},
            {"deepImageState", 1}, {"chromaticities", 32}, {"keycode", 28}, {"timecode", 8}, {"rational", 8},
            {"tiledesc", 9}};
        for (const auto& [name, bytes] : fixed)
            if (type == name && value != bytes) refuse();
        if (type == "preview") {
            const std::vector<unsigned char> v = value_bytes(std::min<uint64_t>(value, 8));
            if (v.size() < 8 || (value - 8) % 4 != 0 || (value - 8) / 4 != uint64_t(word(&v[0])) * word(&v[4]))
                refuse();
        }
        if (type == "stringvector") {
            const std::vector<unsigned char> v = value_bytes(value);
            for (uint64_t i = 0; i < v.size();) {
                if (v.size() - i < 4 || word(&v[i]) > v.size() - i - 4) refuse();
                i += 4 + word(&v[i]);
            }
        }
    }

    // One attribute's value of value bytes, where it tells the chunk's size.
    void note_value(const std::string& attribute, const std::string& type, uint64_t value, ChunkShape& shape)
    {
        unsigned char b[16];
        if (type == "chlist") shape.pixel = check_channels(value);
        if (attribute == "dataWindow" && type == "box2i") {
            value_of(value, 16, b);
            const int64_t across = int64_t(int32_t(word(b + 8))) - int64_t(int32_t(word(b))) + 1;
            shape.width = across > 0 ? uint64_t(across) : 0;
        }
        if (attribute == "tiles" && type == "tiledesc") {
            value_of(value, 9, b);
            shape.tile_width = word(b);
            shape.tile_height = word(b + 4);
        }
        if (attribute == "type" && type == "string") {
            char kind[16] = {};
            if (value < sizeof kind && read_(at_, reinterpret_cast<unsigned char*>(kind), value) == value)
                shape.tiled = std::strstr(kind, "tile") != nullptr;
        }
        if (attribute == "compression" && type == "compression") {
            value_of(value, 1, b);
            // none, rle, zips: 1 row; zip, pxr24: 16; piz, b44, b44a, dwaa: 32; dwab: 256
            static const uint64_t by_kind[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
            shape.rows = b[0] < sizeof by_kind / sizeof by_kind[0] ? by_kind[b[0]] : 256;
        }
    }

    // Reads one header to its end; returns how many attributes it has.
    int scan_header(ChunkShape& shape)
    {
        int attributes = 0;
        while (text()) {
            const std::string attribute = last_;
            if (!text() || ++attributes > 100000) refuse();  // the attribute's type name
            const std::string type = last_;
            unsigned char b[4];
            if (read_(at_, b, 4) != 4) refuse();
            const uint64_t value = word(b);
            at_ += 4;
            if (value > size_ || at_ + value > size_) refuse();
            check_layout(type, value);
            note_value(attribute, type, value, shape);
            at_ += value;
        }
        return attributes;
    }

    void check_chunk(const ChunkShape& shape) const
    {
        const uint64_t across = shape.tiled ? shape.tile_width : shape.width;
        const uint64_t down = shape.tiled ? shape.tile_height : shape.rows;
        // Each factor is below 2^32, so the product is exact enough to compare.
        const long double chunk = static_cast<long double>(across) * down * shape.pixel;
        if (chunk > static_cast<long double>(kExrChunkLimit))
            throw Failure(name_ + ": its OpenEXR header asks for " + (shape.tiled ? "tiles" : "chunks of rows") +
                " of " + std::to_string(across) + " x " + std::to_string(down) + " pixels of " +
                std::to_string(shape.pixel) + " bytes, more than the " + std::to_string(kExrChunkLimit) +
                " bytes one chunk may take");
    }
};

}  // namespace

void check_exr_header(const ByteReader& read, uint64_t size, const std::string& name)
{
    unsigned char head[8];
    if (read(0, head, 8) != 8 || std::memcmp(head, "\x76\x2f\x31\x01", 4) != 0) return;
    const bool parts = (head[5] & 0x10) != 0;         // the multi-part flag, bit 12 of the version
    const bool single_tiled = (head[5] & 0x02) != 0;  // bit 9: one tiled part
    HeaderScan(read, size, name).run(parts, single_tiled);
}

}  // namespace trellion::image_io
