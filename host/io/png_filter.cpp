// libpng's choice of a filter for each row, made here as libpng makes it.
#include "host/io/png_deflate.h"

#include <cstdint>
#include <cstring>

namespace trellion {
namespace {

// A filtered byte's weight in libpng's choice: its distance from zero as a signed byte.
inline size_t weight(unsigned v)
{
    return v < 128 ? v : 256 - v;
}

inline unsigned paeth(unsigned a, unsigned b, unsigned c)
{
    const int p = int(b) - int(c), q = int(a) - int(c);
    const int pa = p < 0 ? -p : p, pb = q < 0 ? -q : q, pc = p + q < 0 ? -(p + q) : p + q;
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The filtered byte i of row under filter type f (1 to 4).
template <int F>
inline unsigned filtered_byte(const unsigned char* row, const unsigned char* above, size_t i, size_t bpp)
{
    const unsigned x = row[i], b = above[i];
    const unsigned a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
    if (F == 1) return (x - a) & 0xff;
    if (F == 2) return (x - b) & 0xff;
    if (F == 3) return (x - ((a + b) >> 1)) & 0xff;
    return (x - paeth(a, b, c)) & 0xff;
}

template <int F> size_t filter_weight(const unsigned char* row, const unsigned char* above, size_t bytes, size_t bpp)
{
    size_t sum = 0;
    for (size_t i = 0; i < bytes; ++i) sum += weight(filtered_byte<F>(row, above, i, bpp));
    return sum;
}

template <int F>
void filter_row(const unsigned char* row, const unsigned char* above, size_t bytes, size_t bpp, unsigned char* out)
{
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<unsigned char>(filtered_byte<F>(row, above, i, bpp));
}

}  // namespace

unsigned png_filters(uint32_t width, uint32_t height)
{
    // As libpng: a filter on what is not there (the row above a single row, the pixel left of
    // a single column) is not tried.
    unsigned filters = kAllPngFilters;
    if (height == 1) filters &= ~(1u << 2 | 1u << 3 | 1u << 4);
    if (width == 1) filters &= ~(1u << 1 | 1u << 3 | 1u << 4);
    return filters;
}

int choose_png_filter(const unsigned char* row, const unsigned char* above, size_t bytes, size_t bpp, unsigned filters,
    unsigned char* filtered)
{
    // libpng weighs every filter allowed and keeps the first of the least weight, in this order.
    size_t best = SIZE_MAX;
    int type = -1;
    auto consider = [&](int f, size_t w) {
        if (type < 0 || w < best) best = w, type = f;
    };
    if (filters & 1u) {
        size_t none = 0;
        for (size_t i = 0; i < bytes; ++i) none += weight(row[i]);
        consider(0, none);
    }
    if (filters & 1u << 1) consider(1, filter_weight<1>(row, above, bytes, bpp));
    if (filters & 1u << 2) consider(2, filter_weight<2>(row, above, bytes, bpp));
    if (filters & 1u << 3) consider(3, filter_weight<3>(row, above, bytes, bpp));
    if (filters & 1u << 4) consider(4, filter_weight<4>(row, above, bytes, bpp));
    switch (type) {
    case 0:
        std::memcpy(filtered, row, bytes);
        break;
    case 1:
        filter_row<1>(row, above, bytes, bpp, filtered);
        break;
    case 2:
        filter_row<2>(row, above, bytes, bpp, filtered);
        break;
    case 3:
        filter_row<3>(row, above, bytes, bpp, filtered);
        break;
    case 4:
        filter_row<4>(row, above, bytes, bpp, filtered);
        break;
    default:
        std::memcpy(filtered, row, bytes);
        return 0;  // no filter allowed: none, as libpng
    }
    return type;
}

}  // namespace trellion
