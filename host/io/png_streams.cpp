#include "host/io/png_streams.h"

#include "host/errors.h"
#include "host/io/png_deflate.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace trellion::png_streams {
namespace {

// libdeflate's zlib header for the level, as its one-shot compressor writes it.
void zlib_header(int level, unsigned char out[2])
{
    const unsigned hint = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned h = 0x7800 | hint << 6;
    h += 31 - h % 31;
    out[0] = static_cast<unsigned char>(h >> 8), out[1] = static_cast<unsigned char>(h);
}

// The bit offsets in a raw deflate stream where its final block starts and where the stream
// ends, found by zlib stopping at every block boundary; the decoded bytes are dropped.
std::pair<uint64_t, uint64_t> final_block(const unsigned char* stream, size_t n)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) throw Failure("out of memory to compress the image data");
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
    unsigned char sink[size_t(1) << 15];
    z.next_in = const_cast<unsigned char*>(stream);
    z.avail_in = static_cast<uInt>(n);
    uint64_t last = 0;
    for (;;) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        const int status = inflate(&z, Z_BLOCK);
        if (status != Z_OK && status != Z_STREAM_END) break;
        const uint64_t at = uint64_t(z.total_in) * 8 - static_cast<unsigned>(z.data_type & 63);
        // Stopped at a block's end: the final one's (64) ends the stream, in its last byte.
        const bool boundary = (z.data_type & 128) != 0, final = (z.data_type & 64) != 0;
        if (boundary && final) {
            if ((at + 7) / 8 != n) break;
            return {last, at};
        }
        if (status == Z_STREAM_END) break;
        if (boundary) last = at;
    }
    throw Failure("the image data could not be compressed");
}

}  // namespace

ZlibStream::ZlibStream(int level, std::function<void(Deflated&)> drain) : drain_(std::move(drain))
{
    if (deflateInit2(&z_, std::clamp(level, 0, 9), Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Failure("out of memory to compress the image data");
}

void ZlibStream::run(const unsigned char* in, size_t n, int flush)
{
    z_.next_in = const_cast<unsigned char*>(in);
    z_.avail_in = static_cast<uInt>(n);
    for (;;) {
        if (out_.blocks.empty() || used_ == kIdatBytes) {
            // Every block made so far is full and final: each is an IDAT chunk as it stands.
            if (drain_ && !out_.blocks.empty()) drain_(out_);
            out_.blocks.emplace_back(kIdatBytes);
            used_ = 0;
        }
        std::vector<unsigned char>& block = out_.blocks.back();
        z_.next_out = block.data() + used_;
        z_.avail_out = static_cast<uInt>(kIdatBytes - used_);
        const int status = deflate(&z_, flush);
        used_ = static_cast<size_t>(z_.next_out - block.data());
        if (status == Z_STREAM_END) return;
        if (status != Z_OK && status != Z_BUF_ERROR) throw Failure("the image data could not be compressed");
        if (flush == Z_NO_FLUSH && z_.avail_in == 0) return;
    }
}

PieceStream::PieceStream(int level, const std::function<void(Deflated&)>& drain)
    : level_(level), drain_(drain),
      compressor_(libdeflate_alloc_compressor(png_deflate_level(level)), libdeflate_free_compressor)
{
    if (!compressor_) throw Failure("out of memory to compress the image data");
    piece_.reserve(kPieceBytes);
    scratch_.reset(new unsigned char[libdeflate_deflate_compress_bound(compressor_.get(), kPieceBytes) + 8]);
}

void PieceStream::compress_piece(bool last)
{
    adler_ = libdeflate_adler32(adler_, piece_.data(), piece_.size());
    const size_t bound = libdeflate_deflate_compress_bound(compressor_.get(), piece_.size());
    size_t n = libdeflate_deflate_compress(compressor_.get(), piece_.data(), piece_.size(), scratch_.get(), bound);
    if (n == 0) throw Failure("the image data could not be compressed");
    unsigned char* const s = scratch_.get();
    if (!last) {
        const auto [start, end] = final_block(s, n);
        s[start / 8] &= static_cast<unsigned char>(~(1u << (start % 8)));
        // Three zero bits (not final, stored) after the stream's end, then zeros to a byte.
        const uint64_t bits = end + 3;
        while (n < (bits + 7) / 8) s[n++] = 0;
        if (end % 8 != 0) s[end / 8] &= static_cast<unsigned char>((1u << (end % 8)) - 1);
        const unsigned char empty[4] = {0, 0, 0xff, 0xff};
        std::memcpy(s + n, empty, 4);
        n += 4;
    }
    std::vector<unsigned char> block;
    block.reserve(n + (out_.blocks.empty() ? 2 : 0) + (last ? 4 : 0));
    if (out_.blocks.empty()) {
        unsigned char h[2];
        zlib_header(level_, h);
        block.insert(block.end(), h, h + 2);
    }
    block.insert(block.end(), s, s + n);
    out_.blocks.push_back(std::move(block));
    piece_.clear();
    if (!last && drain_) drain_(out_);
}

}  // namespace trellion::png_streams
