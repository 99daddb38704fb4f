// Three colour channels side by side in the lanes of one vector: red, green, blue, and a
// fourth lane whose results are never used. The toolkit's per-channel arithmetic is written
// once over a channel value that is either one channel (a double) or the three in lanes
// (Lanes); each lane performs exactly the operations of the one-channel form, in the same
// order, so each lane gives the same bits. These are the few operations whose form depends on
// which of the two it is.
//
// Everything here and in the toolkit's inline functions is always inlined: the look builds
// the toolkit into one object for each x86-64 level, and an out-of-line copy made for one
// level must never be linked in for another.
#pragma once

#include <cstdint>
#include <type_traits>
#include <cmath>
#if defined(__AVX__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

// The lane helpers are all inlined: their calling convention never matters.
#pragma GCC diagnostic ignored "-Wpsabi"

#define TOOLKIT_INLINE inline __attribute__((always_inline))

typedef double Lanes __attribute__((vector_size(32)));   // red, green, blue, spare
typedef int64_t Mask __attribute__((vector_size(32)));   // all ones where true
typedef int32_t Index __attribute__((vector_size(16)));  // curve index per lane

// One channel of neighbouring pixels of a row, for the look's row kernel: lane i is the
// channel of pixel i. As many pixels as the build's widest vector register holds: 8 with
// AVX-512, 4 with AVX (where the types are the three-channel ones above), 2 elsewhere (SSE2,
// 64-bit ARM). A wider vector than the registers would be split by the compiler into one lane
// at a time. The same toolkit arithmetic runs on it lane by lane.
#if defined(__AVX512F__)
#define TOOLKIT_ROW_LANES 8
#elif defined(__AVX__)
#define TOOLKIT_ROW_LANES 4
#else
#define TOOLKIT_ROW_LANES 2
#endif
#if TOOLKIT_ROW_LANES == 4
typedef Lanes Row;
typedef Mask RowMask;
typedef Index RowIndex;
#else
#define TOOLKIT_ROW_TYPES_OF_THEIR_OWN
typedef double Row __attribute__((vector_size(8 * TOOLKIT_ROW_LANES)));
typedef int64_t RowMask __attribute__((vector_size(8 * TOOLKIT_ROW_LANES)));
typedef int32_t RowIndex __attribute__((vector_size(4 * TOOLKIT_ROW_LANES)));
#endif
constexpr int kRowLanes = TOOLKIT_ROW_LANES;

// A channel value: one channel as a double, or the three channels in lanes.
template <typename T>
using ChannelValue =
    std::enable_if_t<std::is_same<T, double>::value || std::is_same<T, Lanes>::value || std::is_same<T, Row>::value, T>;

template <typename T> T splat(double x);
template <> TOOLKIT_INLINE double splat<double>(double x)
{
    return x;
}
template <> TOOLKIT_INLINE Lanes splat<Lanes>(double x)
{
    return Lanes{x, x, x, x};
}
#if defined(TOOLKIT_ROW_TYPES_OF_THEIR_OWN)
template <> TOOLKIT_INLINE Row splat<Row>(double x)
{
    Row r = {};
    for (int i = 0; i < kRowLanes; ++i) r[i] = x;
    return r;
}
#endif

TOOLKIT_INLINE double select(bool m, double yes, double no)
{
    return m ? yes : no;
}
TOOLKIT_INLINE Lanes select(Mask m, Lanes yes, Lanes no)
{
    return m ? yes : no;
}
#if defined(TOOLKIT_ROW_TYPES_OF_THEIR_OWN)
TOOLKIT_INLINE Row select(RowMask m, Row yes, Row no)
{
    return m ? yes : no;
}
#endif

// Truncation toward zero, for values that fit.
TOOLKIT_INLINE int truncated(double x)
{
    return static_cast<int>(x);
}
TOOLKIT_INLINE Index truncated(Lanes x)
{
    return __builtin_convertvector(x, Index);
}
#if defined(TOOLKIT_ROW_TYPES_OF_THEIR_OWN)
TOOLKIT_INLINE RowIndex truncated(Row x)
{
    return __builtin_convertvector(x, RowIndex);
}
#endif

// x < low ? low : x and x > high ? high : x, NaN passing both. With AVX each is the one
// instruction that makes it: MAXPD(a, b) is a > b ? a : b and MINPD(a, b) is a < b ? a : b,
// each giving b when either is NaN and for two zeros, so MAXPD(low, x) is x < low ? low : x
// and MINPD(high, x) is x > high ? high : x. ARM's FMAX and FMIN are not this rule (FMAX(+0,
// -0) is +0, where the rule keeps -0), so elsewhere they stay selects.
TOOLKIT_INLINE double atLeast(double x, double low)
{
    return x < low ? low : x;
}
TOOLKIT_INLINE double atMost(double x, double high)
{
    return x > high ? high : x;
}
TOOLKIT_INLINE Lanes atLeast(Lanes x, double low)
{
#if defined(__AVX__)
    return reinterpret_cast<Lanes>(_mm256_max_pd(_mm256_set1_pd(low), reinterpret_cast<__m256d>(x)));
#else
    return select(x < low, splat<Lanes>(low), x);
#endif
}
TOOLKIT_INLINE Lanes atMost(Lanes x, double high)
{
#if defined(__AVX__)
    return reinterpret_cast<Lanes>(_mm256_min_pd(_mm256_set1_pd(high), reinterpret_cast<__m256d>(x)));
#else
    return select(x > high, splat<Lanes>(high), x);
#endif
}

#if defined(TOOLKIT_ROW_TYPES_OF_THEIR_OWN)
// For a row of its own type the compiler is given the rule itself; with AVX-512 it makes it
// one VMAXPD or VMINPD, which follow MAXPD's and MINPD's rule (GCC 12's intrinsics for them
// warn of their own placeholder operand).
TOOLKIT_INLINE Row atLeast(Row x, double low)
{
    return select(x < low, splat<Row>(low), x);
}
TOOLKIT_INLINE Row atMost(Row x, double high)
{
    return select(x > high, splat<Row>(high), x);
}
#endif

// The correctly rounded square root of each lane: the same bits as std::sqrt, which is
// correctly rounded too, on every processor.
TOOLKIT_INLINE Row squareRoot(Row x)
{
#if TOOLKIT_ROW_LANES == 4
    return reinterpret_cast<Row>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(x)));
#elif TOOLKIT_ROW_LANES == 2 && defined(__SSE2__)
    return reinterpret_cast<Row>(_mm_sqrt_pd(reinterpret_cast<__m128d>(x)));
#else
    Row r = {};
    for (int i = 0; i < kRowLanes; ++i) r[i] = std::sqrt(x[i]);
    return r;
#endif
}

// Bit i set where lane i of a row's mask is true: what a block of pixels decides as a whole
// (every lane takes one side of a per-pixel choice, or none is near a rounding boundary) is
// then one branch, taken alike by every build for the same lanes.
TOOLKIT_INLINE unsigned laneBits(RowMask m)
{
#if TOOLKIT_ROW_LANES == 8
    const __m512i lanes = reinterpret_cast<__m512i>(m);
    return _mm512_test_epi64_mask(lanes, lanes);
#elif TOOLKIT_ROW_LANES == 4
    return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
#elif defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#else
    unsigned bits = 0;
    for (int i = 0; i < kRowLanes; ++i) bits |= (m[i] != 0 ? 1u : 0u) << i;
    return bits;
#endif
}
constexpr unsigned kEveryLane = (1u << TOOLKIT_ROW_LANES) - 1;

// The three channels of a colour written out to a caller's three doubles.
TOOLKIT_INLINE void storeChannels(Lanes v, double out[3])
{
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
}
