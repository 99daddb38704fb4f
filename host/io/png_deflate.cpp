#include "host/io/png_deflate.h"

#include "host/errors.h"
#include "host/io/png_streams.h"

#include <libdeflate.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace trellion {
namespace {

using namespace png_streams;

constexpr unsigned char kSignature[8] = {137, 'P', 'N', 'G', 13, 10, 26, 10};
// The longest chunk PNG allows.
constexpr uint32_t kMaxChunk = 0x7fffffffu;
// Bytes read from the stored image data at a time.
constexpr size_t kReadBlock = size_t(1) << 18;

[[noreturn]] void refuse(const std::string& why)
{
    throw Failure("the PNG writer's output cannot be compressed: " + why);
}

uint32_t be32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Copies n bytes at offset of the stored file to to; throws where the file is shorter.
using ReadAt = std::function<void(uint64_t offset, unsigned char* to, size_t n)>;

// Writes the bytes of the new file in order.
using Emit = std::function<void(const unsigned char* from, size_t n)>;

struct Layout {
    uint32_t height = 0;
    size_t row_bytes = 0;  // bytes of a row without its filter type
    size_t bpp = 0;        // bytes of a pixel, at least 1
    unsigned filters = 0;  // the filters tried, as png_filters
    int depth = 8;         // bits a sample
};

struct Chunks {
    std::vector<unsigned char> head;                  // the signature and every chunk before the image data, verbatim
    std::vector<std::pair<uint64_t, uint32_t>> data;  // offset and length of each IDAT's payload
    std::vector<unsigned char> tail;                  // every chunk after, IEND last
    Layout layout;
};

// The rows' layout from IHDR: 8 or 16 bits a sample, grey, RGB, grey and alpha or RGBA, not
// interlaced, which is what the host writes.
Layout read_header(const unsigned char* ihdr)
{
    const uint32_t width = be32(ihdr), height = be32(ihdr + 4);
    const int depth = ihdr[8], colour = ihdr[9];
    static const int channels_of[7] = {1, 0, 3, 0, 2, 0, 4};
    const int channels = colour <= 6 ? channels_of[colour] : 0;
    if (width == 0 || height == 0 || width > kMaxChunk || height > kMaxChunk) refuse("its size is out of range");
    if ((depth != 8 && depth != 16) || channels == 0) refuse("its samples are not 8 or 16 bits of grey or RGB");
    if (ihdr[10] != 0 || ihdr[11] != 0 || ihdr[12] != 0) refuse("it is interlaced or of an unknown method");
    Layout layout;
    layout.height = height;
    layout.bpp = static_cast<size_t>(channels) * (depth / 8);
    if (width > SIZE_MAX / 2 / layout.bpp) refuse("its rows are too long");
    layout.row_bytes = width * layout.bpp;
    layout.filters = png_filters(width, height);
    layout.depth = depth;
    if (layout.row_bytes + 1 > SIZE_MAX / 2 / height) refuse("its image is too large");
    return layout;
}

// Splits the file into the chunks kept as they are and the image data.
Chunks read_chunks(const ReadAt& read, uint64_t size)
{
    Chunks c;
    c.head.resize(8);
    if (size < 8) refuse("it is shorter than a PNG signature");
    read(0, c.head.data(), 8);
    if (std::memcmp(c.head.data(), kSignature, 8) != 0) refuse("it has no PNG signature");
    bool ended = false;
    for (uint64_t at = 8; at < size && !ended;) {
        unsigned char h[8];
        if (size - at < 12) refuse("a chunk is cut short");
        read(at, h, 8);
        const uint32_t length = be32(h);
        if (length > kMaxChunk || size - at - 12 < length) refuse("a chunk is longer than the file");
        const bool first = at == 8;
        if (first != (std::memcmp(h + 4, "IHDR", 4) == 0)) refuse("IHDR is not its first chunk, once");
        if (std::memcmp(h + 4, "IDAT", 4) == 0) {
            if (!c.tail.empty()) refuse("its IDAT chunks are not consecutive");
            c.data.emplace_back(at + 8, length);
        } else {
            std::vector<unsigned char>& to = c.data.empty() ? c.head : c.tail;
            const size_t from = to.size();
            to.resize(from + 12 + length);
            read(at, to.data() + from, 12 + length);
            if (first) {
                if (length != 13) refuse("its IHDR chunk is not 13 bytes");
                c.layout = read_header(to.data() + from + 8);
            }
            ended = std::memcmp(h + 4, "IEND", 4) == 0;
        }
        at += 12 + uint64_t(length);
        if (ended && at != size) refuse("bytes follow its IEND chunk");
    }
    if (!ended || c.data.empty()) refuse("it has no image data or no IEND chunk");
    return c;
}

// The bytes of the zlib stream spread over the IDAT chunks, in order.
class DataBytes {
public:
    DataBytes(const ReadAt& read, const std::vector<std::pair<uint64_t, uint32_t>>& chunks)
        : read_(read), chunks_(chunks), block_(kReadBlock)
    {
    }

    void take(unsigned char* to, size_t n)
    {
        while (n > 0) {
            if (at_ == have_) fill();
            const size_t k = std::min(n, have_ - at_);
            std::memcpy(to, block_.data() + at_, k);
            at_ += k, to += k, n -= k;
        }
    }

    bool at_end() const
    {
        if (at_ != have_) return false;
        for (size_t k = chunk_; k < chunks_.size(); ++k)
            if (chunks_[k].second != (k == chunk_ ? used_ : 0)) return false;
        return true;
    }

private:
    void fill()
    {
        while (chunk_ < chunks_.size() && used_ == chunks_[chunk_].second) ++chunk_, used_ = 0;
        if (chunk_ == chunks_.size()) refuse("its image data ends early");
        const size_t k = std::min<size_t>(block_.size(), chunks_[chunk_].second - used_);
        read_(chunks_[chunk_].first + used_, block_.data(), k);
        used_ += k, at_ = 0, have_ = k;
    }

    const ReadAt& read_;
    const std::vector<std::pair<uint64_t, uint32_t>>& chunks_;
    std::vector<unsigned char> block_;
    size_t chunk_ = 0, used_ = 0, at_ = 0, have_ = 0;
};

// The rows of a zlib stream of stored blocks, as libpng writes at level 0, checked against
// its Adler-32.
class StoredRows {
public:
    explicit StoredRows(DataBytes& bytes) : bytes_(bytes)
    {
        unsigned char h[2];
        bytes_.take(h, 2);
        if ((h[0] & 0x0f) != 8 || (h[0] >> 4) > 7 || (h[1] & 0x20) != 0 || (h[0] * 256 + h[1]) % 31 != 0)
            refuse("its image data is not a zlib stream");
    }

    void take(unsigned char* to, size_t n)
    {
        unsigned char* const start = to;
        const size_t total = n;
        while (n > 0) {
            if (left_ == 0) next_block();
            const size_t k = std::min(n, left_);
            bytes_.take(to, k);
            left_ -= k, to += k, n -= k;
        }
        adler_ = libdeflate_adler32(adler_, start, total);
    }

    // Checks that the stream ends here, with the checksum of everything taken.
    void finish()
    {
        while (left_ == 0 && !last_) next_block();
        if (left_ != 0) refuse("its image data holds more than its rows");
        unsigned char sum[4];
        bytes_.take(sum, 4);
        if (be32(sum) != adler_) refuse("its image data fails its checksum");
        if (!bytes_.at_end()) refuse("bytes follow its zlib stream");
    }

private:
    void next_block()
    {
        if (last_) refuse("its image data holds fewer bytes than its rows");
        unsigned char h[5];
        bytes_.take(h, 5);
        // A stored block's header is its three bits, byte-aligned, padded with zeros.
        if (h[0] > 1) refuse("its image data is compressed, not stored");
        const unsigned len = h[1] | unsigned(h[2]) << 8, nlen = h[3] | unsigned(h[4]) << 8;
        if ((len ^ nlen) != 0xffff) refuse("a stored block's length is inconsistent");
        last_ = h[0] == 1;
        left_ = len;
    }

    DataBytes& bytes_;
    size_t left_ = 0;
    bool last_ = false;
    uint32_t adler_ = 1;
};

// Writes the bytes as an IDAT chunk.
void write_chunk(const std::vector<unsigned char>& data, const Emit& emit)
{
    unsigned char h[8], sum[4];
    put32(h, static_cast<uint32_t>(data.size()));
    std::memcpy(h + 4, "IDAT", 4);
    put32(sum, libdeflate_crc32(libdeflate_crc32(0, h + 4, 4), data.data(), data.size()));
    emit(h, 8);
    emit(data.data(), data.size());
    emit(sum, 4);
}

// Writes the new file: the kept chunks (unless they are in place already), the compressed image
// data in IDAT chunks, the chunks after.
void write_file(const Chunks& c, const Deflated& z, const Emit& emit, bool head = true)
{
    if (head) emit(c.head.data(), c.head.size());
    for (const std::vector<unsigned char>& block : z.blocks)
        if (!block.empty()) write_chunk(block, emit);
    emit(c.tail.data(), c.tail.size());
}

// The bytes of the new file, for reserving them.
size_t file_bytes(const Chunks& c, const Deflated& z)
{
    size_t n = c.head.size() + c.tail.size();
    for (const std::vector<unsigned char>& block : z.blocks) n += block.size() + 12;
    return n;
}

// Hands each row of the stored image data, filtered, its filter type first, to take.
void filter_rows(const ReadAt& read, const Chunks& c, const std::function<void(const unsigned char*, size_t)>& take)
{
    const Layout& l = c.layout;
    DataBytes bytes(read, c.data);
    StoredRows stored(bytes);
    std::vector<unsigned char> row(l.row_bytes + 1), above(l.row_bytes, 0), out(l.row_bytes + 1);
    for (uint32_t y = 0; y < l.height; ++y) {
        stored.take(row.data(), row.size());
        if (row[0] != 0) refuse("a row is filtered already");
        out[0] = static_cast<unsigned char>(
            choose_png_filter(row.data() + 1, above.data(), l.row_bytes, l.bpp, l.filters, out.data() + 1));
        take(out.data(), out.size());
        std::memcpy(above.data(), row.data() + 1, l.row_bytes);
    }
    stored.finish();
}

// The image data of the stored file, filtered and compressed a row at a time, by libdeflate or
// by zlib.
Deflated compressed_rows(
    const ReadAt& read, const Chunks& c, int zlib_level, const std::function<void(Deflated&)>& drain = {})
{
    const Layout& l = c.layout;
    const size_t total = static_cast<size_t>(l.height) * (l.row_bytes + 1);
    if (uses_libdeflate(l.depth, total)) {
        PieceStream z(zlib_level, drain);
        filter_rows(read, c, [&](const unsigned char* row, size_t n) { z.add(row, n); });
        return z.finish();
    }
    ZlibStream z(zlib_level, drain);
    filter_rows(read, c, [&](const unsigned char* row, size_t n) { z.add(row, n); });
    return z.finish();
}

std::vector<unsigned char> deflate_stored(const unsigned char* stored, size_t size, int zlib_level);
void deflate_stored_file(int fd, int zlib_level);

}  // namespace

bool uses_libdeflate(int depth, size_t bytes)
{
    // Measured on photographs: libdeflate's streams of 8-bit rows are 1 % smaller than zlib's
    // at the same level, made 3 times faster; those of 16-bit rows are 3 % larger at every
    // level up to 9, and of a few kilobytes a few bytes larger. zlib keeps those.
    return depth == 8 && bytes >= kLibdeflateBytes;
}

int png_deflate_level(int zlib_level)
{
    return std::clamp(zlib_level, 0, 9);
}

// Failures of the rewriting, named for the file.
template <typename Work> auto named(const std::string& name, Work work)
{
    try {
        return work();
    } catch (const Interrupted&) {
        throw;
    } catch (const Failure& e) {
        throw Failure(name + ": cannot write: " + e.what());
    }
}

std::vector<unsigned char> deflate_png(
    const unsigned char* stored, size_t size, int zlib_level, const std::string& name)
{
    return named(name, [&] { return deflate_stored(stored, size, zlib_level); });
}

void deflate_png_file(int fd, int zlib_level, const std::string& name)
{
    named(name, [&] { deflate_stored_file(fd, zlib_level); });
}

namespace {

std::vector<unsigned char> deflate_stored(const unsigned char* stored, size_t size, int zlib_level)
{
    const ReadAt read = [&](uint64_t offset, unsigned char* to, size_t n) {
        if (offset > size || size - offset < n) refuse("it is cut short");
        std::memcpy(to, stored + offset, n);
    };
    const Chunks c = read_chunks(read, size);
    const Deflated z = compressed_rows(read, c, zlib_level);
    std::vector<unsigned char> out;
    out.reserve(file_bytes(c, z));
    write_file(c, z, [&](const unsigned char* from, size_t n) { out.insert(out.end(), from, from + n); });
    return out;
}

void deflate_stored_file(int fd, int zlib_level)
{
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) throw Failure(std::strerror(errno));
    // Where the last read ended: the stored rows are read in order once the chunks are known.
    uint64_t read_to = UINT64_MAX;
    const ReadAt read = [&](uint64_t offset, unsigned char* to, size_t n) {
        if (read_to != UINT64_MAX) read_to = offset + n;
        while (n > 0) {
            const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) throw Failure(std::string("cannot read it back: ") + std::strerror(got < 0 ? errno : EIO));
            to += got, offset += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
        }
    };
    const Chunks c = read_chunks(read, static_cast<uint64_t>(end));
    // The kept chunks before the image data are in place already; the image data is written
    // over the stored rows behind the last byte of them read, as each piece is compressed, so
    // that it is not all held.
    off_t at = static_cast<off_t>(c.head.size());
    const Emit emit = [&](const unsigned char* from, size_t n) {
        while (n > 0) {
            const ssize_t put = ::pwrite(fd, from, n, at);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) throw Failure(std::strerror(put < 0 ? errno : EIO));
            from += put, at += put, n -= static_cast<size_t>(put);
        }
    };
    const auto drain = [&](Deflated& z) {
        for (std::vector<unsigned char>& block : z.blocks) {
            if (block.empty()) continue;
            if (uint64_t(at) + 12 + block.size() > read_to) return;
            write_chunk(block, emit);
            std::vector<unsigned char>().swap(block);
        }
    };
    read_to = 0;
    const Deflated z = compressed_rows(read, c, zlib_level, drain);
    write_file(c, z, emit, false);
    if (::ftruncate(fd, at) != 0) throw Failure(std::strerror(errno));
}

}  // namespace

}  // namespace trellion
