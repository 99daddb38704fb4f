// The two compressors of a PNG's filtered rows into one zlib stream: zlib's, as libpng runs
// it, and libdeflate's, a bounded piece at a time.
#pragma once

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace trellion::png_streams {

// Image data bytes per IDAT chunk: any size is valid; large ones keep the chunk overhead nil.
constexpr size_t kIdatBytes = size_t(1) << 20;

// v as four bytes, most significant first, as PNG stores numbers.
inline void put32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}

// Compressed image data in order, in blocks of at most an IDAT chunk's bytes, each no larger
// than what is written in it, so that memory holds no more than the stream.
struct Deflated {
    std::vector<std::vector<unsigned char>> blocks;
};

// zlib's stream of rows handed in one at a time, as libpng makes it (its default strategy and
// window): the rows need not all be held.
class ZlibStream {
public:
    // drain may take the leading blocks as each is filled (leaving them empty), as
    // PieceStream's does: the stream's bytes are the same, and need not all be held either.
    ZlibStream(int level, std::function<void(Deflated&)> drain);
    ~ZlibStream() { deflateEnd(&z_); }
    ZlibStream(const ZlibStream&) = delete;
    ZlibStream& operator=(const ZlibStream&) = delete;

    void add(const unsigned char* in, size_t n)
    {
        // zlib counts in 32 bits: a row is handed over a gigabyte at a time.
        for (size_t at = 0; at < n; at += kStep) run(in + at, std::min(kStep, n - at), Z_NO_FLUSH);
    }

    Deflated finish()
    {
        run(nullptr, 0, Z_FINISH);
        if (!out_.blocks.empty()) out_.blocks.back().resize(used_);
        return std::move(out_);
    }

private:
    static constexpr size_t kStep = size_t(1) << 30;

    void run(const unsigned char* in, size_t n, int flush);

    std::function<void(Deflated&)> drain_;
    z_stream z_{};
    Deflated out_;
    size_t used_ = 0;
};

// libdeflate's compressor over the filtered rows a bounded piece at a time, so that the rows
// are never all held. Each piece is a raw deflate stream of its own, joined into the one zlib
// stream as zlib's sync flush would: its final block marked not final, then an empty stored
// block to bring the next piece to a byte. A piece's matches reach back only within it, which
// costs a few bytes a piece.
class PieceStream {
public:
    // drain may take the leading blocks after each piece (leaving them empty), as they are made.
    PieceStream(int level, const std::function<void(Deflated&)>& drain);

    void add(const unsigned char* in, size_t n)
    {
        while (n > 0) {
            if (piece_.size() == kPieceBytes) compress_piece(false);
            const size_t k = std::min(n, kPieceBytes - piece_.size());
            piece_.insert(piece_.end(), in, in + k);
            in += k, n -= k;
        }
    }

    Deflated finish()
    {
        compress_piece(true);
        unsigned char sum[4];
        put32(sum, adler_);
        out_.blocks.back().insert(out_.blocks.back().end(), sum, sum + 4);
        return std::move(out_);
    }

private:
    // Input bytes a piece: a few IDAT chunks' worth, small beside a frame.
    static constexpr size_t kPieceBytes = size_t(1) << 18;

    void compress_piece(bool last);

    int level_;
    const std::function<void(Deflated&)>& drain_;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> compressor_;
    std::vector<unsigned char> piece_;
    std::unique_ptr<unsigned char[]> scratch_;
    Deflated out_;
    uint32_t adler_ = 1;
};

}  // namespace trellion::png_streams
