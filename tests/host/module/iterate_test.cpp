// The host's suites: the broker's names and versions, and the iteration that spreads rows over
// threads yet calls every pixel once, in any thread count, with the first failure in row order.
#include "host/module/iterate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace trellion;

namespace {

// Drives the iteration functions and the suite broker directly, without a plug-in. Worlds owns the
// pixels of a source and a destination; the callback mark checks the source address it is given
// and stamps the destination, so a test can tell afterwards which pixels were visited. Thread
// count, progress and the stop flag reach the iteration through a HostContext set as host_private,
// which some tests leave null. The worlds point into the vectors beside them, so a copy of the
// struct would still refer to the original's pixels.
struct Worlds {
    int w, h;
    std::vector<PF_Pixel16> src, dst;
    FxWorld s{}, d{};
    Worlds(int width, int height, int pad) : w(width), h(height)
    {
        const int stride = width + pad;  // rows longer than the image: row_bytes must be honoured
        src.resize(size_t(stride) * height);
        dst.resize(size_t(stride) * height);
        for (size_t i = 0; i < src.size(); ++i) src[i] = {uint16_t(i), uint16_t(i >> 16), uint16_t(i * 7), 1};
        for (FxWorld* world : {&s, &d}) {
            world->flags = FX_WORLD_FLAG_DEEP;
            world->width = width;
            world->height = height;
            world->row_bytes = int32_t(stride * sizeof(PF_Pixel16));
            world->extent_hint = {0, 0, width, height};
        }
        s.data = src.data();
        d.data = dst.data();
    }
};

// Writes its column and row into the output, checks it was given the source pixel of that place.
struct Marker {
    const Worlds* worlds;
    // No pixel has a column or row of -1, so by default mark never returns code.
    int fail_x = -1, fail_y = -1;
    FxErr code = 0;
};

FxErr mark(void* reference, int32_t x, int32_t y, const PF_Pixel16* in, PF_Pixel16* out)
{
    auto* m = static_cast<Marker*>(reference);
    const int stride = int(m->worlds->s.row_bytes / sizeof(PF_Pixel16));
    // Compares addresses and not values, so a wrong stride or a copied row is noticed. 99 and 98
    // are codes of this test, which reach it through the return value of iterate16.
    if (in != &m->worlds->src[size_t(y) * stride + x]) return 99;
    // The destination starts as zeros and the first call sets alpha to 1, so a second call for the
    // same pixel finds it set.
    if (out->alpha != 0) return 98;  // called twice
    *out = {uint16_t(1), uint16_t(x), uint16_t(y), in->blue};
    // Checked after the write, so the failing pixel is stamped as well.
    if (x == m->fail_x && y == m->fail_y) return m->code;
    return FX_ERR_NONE;
}

TEST(Iterate, CallsEveryPixelOfTheAreaOnceForAnyThreadCount)
{
    // The area has 39 - 6 = 33 rows: 2 and 7 do not divide them evenly, and 64 is more threads
    // than there are rows.
    for (int threads : {1, 2, 7, 64}) {
        Worlds worlds(53, 41, 3);
        Marker marker{&worlds};
        HostContext context;
        context.threads = threads;
        std::vector<int32_t> seen;
        context.progress = [&](int32_t current, int32_t base, int32_t end) {
            EXPECT_EQ(base, 5);
            EXPECT_EQ(end, 25);
            // The vector has no lock, so this relies on progress calls never overlapping.
            seen.push_back(current);
        };
        FxInput in{};
        in.host_private = &context;
        const FxRect area = {4, 6, 50, 39};
        // 5 and 25 are the ends of the progress scale and have nothing to do with the 33 rows; the
        // iteration has to map one onto the other.
        ASSERT_EQ(iterate16(&in, 5, 25, &worlds.s, &area, &marker, mark, &worlds.d), FX_ERR_NONE);
        const int stride = 53 + 3;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < stride; ++x) {
                const PF_Pixel16& p = worlds.dst[size_t(y) * stride + x];
                // Right and bottom are exclusive. The columns run on into the 3 padding pixels, so
                // a write beyond the image's edge is caught too.
                const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                ASSERT_EQ(p.alpha, inside ? 1 : 0) << x << "," << y << " with " << threads << " threads";
                if (inside) {
                    ASSERT_TRUE(p.red == x && p.green == y);
                }
            }
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), 5);
        EXPECT_EQ(seen.back(), 25);
        for (size_t i = 1; i < seen.size(); ++i) EXPECT_LE(seen[i - 1], seen[i]);
    }
}

TEST(Iterate, WithoutAnAreaMakesTheExtentHint)
{
    Worlds worlds(20, 10, 0);
    // Only the destination's hint is narrowed while the source keeps the full one, so rows 2 to 4
    // alone being made shows whose hint counts.
    worlds.d.extent_hint = {0, 2, 20, 5};
    Marker marker{&worlds};
    FxInput in{};
    ASSERT_EQ(iterate16(&in, 0, 3, &worlds.s, nullptr, &marker, mark, &worlds.d), FX_ERR_NONE);
    for (int y = 0; y < 10; ++y) EXPECT_EQ(worlds.dst[size_t(y) * 20].alpha, (y >= 2 && y < 5) ? 1 : 0) << y;
}

TEST(Iterate, ReturnsTheFirstFailureInRowOrderWhateverTheThreads)
{
    for (int threads : {1, 4, 32}) {
        Worlds worlds(64, 200, 0);
        Marker marker{&worlds, 10, 150, 42};
        HostContext context;
        context.threads = threads;
        FxInput in{};
        in.host_private = &context;
        EXPECT_EQ(iterate16(&in, 0, 200, &worlds.s, nullptr, &marker, mark, &worlds.d), 42);
        // Every pixel before the failing one was made.
        for (int i = 0; i <= 150 * 64 + 10; ++i) ASSERT_EQ(worlds.dst[i].alpha, 1) << i << " with " << threads;
    }
}

TEST(Iterate, RefusesWorldsItCannotWalk)
{
    Worlds worlds(8, 8, 0);
    Marker marker{&worlds};
    FxInput in{};
    // The right edge, 9, is one column beyond the 8 columns of the world.
    const FxRect outside = {0, 0, 9, 8};
    EXPECT_EQ(iterate16(&in, 0, 8, &worlds.s, &outside, &marker, mark, &worlds.d), FX_ERR_BAD_ARGUMENT);
    const FxRect backwards = {4, 0, 2, 8};
    EXPECT_EQ(iterate16(&in, 0, 8, &worlds.s, &backwards, &marker, mark, &worlds.d), FX_ERR_BAD_ARGUMENT);
    // A deep world through the 8-bit suite.
    EXPECT_EQ(iterate8(
                  &in, 0, 8, &worlds.s, nullptr, &marker,
                  [](void*, int32_t, int32_t, const PF_Pixel*, PF_Pixel*) -> FxErr { return FX_ERR_NONE; }, &worlds.d),
        FX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(iterate16(&in, 0, 8, &worlds.s, nullptr, &marker, nullptr, &worlds.d), FX_ERR_BAD_ARGUMENT);
}

TEST(Iterate, StopsWhenAskedTo)
{
    Worlds worlds(8, 8, 0);
    Marker marker{&worlds};
    // Raised before the call, so the iteration must look at the flag on its way and not just
    // report success at the end.
    std::atomic<bool> stop{true};
    HostContext context;
    context.stop = &stop;
    FxInput in{};
    in.host_private = &context;
    EXPECT_EQ(iterate16(&in, 0, 8, &worlds.s, nullptr, &marker, mark, &worlds.d), FX_ERR_INTERRUPTED);
}

TEST(Broker, HandsOutTheThreeSuitesAtVersionOneOnly)
{
    HostContext context;
    SPBasicSuite basic = make_basic_suite(context);
    const void* suite = nullptr;
    ASSERT_EQ(basic.acquire(&basic, FX_ANSI_SUITE, 1, &suite), FX_ERR_NONE);
    char buffer[8];
    // Like snprintf, it returns the full length of "abcdef-42", 9, although the buffer holds 7
    // characters and the terminator.
    EXPECT_EQ(static_cast<const FxAnsiSuite1*>(suite)->format(buffer, sizeof buffer, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buffer, "abcdef-") << "bounded, terminated";
    ASSERT_EQ(basic.acquire(&basic, FX_ITERATE8_SUITE, 1, &suite), FX_ERR_NONE);
    EXPECT_EQ(static_cast<const FxIterate8Suite1*>(suite)->iterate, &iterate8);
    ASSERT_EQ(basic.acquire(&basic, FX_ITERATE16_SUITE, 1, &suite), FX_ERR_NONE);
    EXPECT_EQ(static_cast<const FxIterate16Suite1*>(suite)->iterate, &iterate16);
    EXPECT_EQ(context.suites_held.load(), 3);
    for (const char* name : {FX_ANSI_SUITE, FX_ITERATE8_SUITE, FX_ITERATE16_SUITE})
        EXPECT_EQ(basic.release(&basic, name, 1), FX_ERR_NONE);
    EXPECT_EQ(context.suites_held.load(), 0);

    // Any known address that is not a suite will do: if it is still there after the refusals,
    // nothing was stored.
    suite = &context;
    EXPECT_EQ(basic.acquire(&basic, FX_ITERATE8_SUITE, 2, &suite), FX_ERR_UNKNOWN_SUITE);
    EXPECT_EQ(basic.acquire(&basic, "PF Iterate16 Suite", 1, &suite), FX_ERR_UNKNOWN_SUITE) << "names are exact";
    EXPECT_EQ(basic.acquire(&basic, nullptr, 1, &suite), FX_ERR_UNKNOWN_SUITE);
    EXPECT_EQ(suite, &context) << "a refused request writes nothing";
    EXPECT_EQ(basic.acquire(&basic, FX_ANSI_SUITE, 1, nullptr), FX_ERR_BAD_ARGUMENT);
    EXPECT_EQ(basic.release(&basic, "PF Nothing Suite", 1), FX_ERR_UNKNOWN_SUITE);
    // Neither refused requests nor the release of an unknown suite may move the count, which would
    // otherwise drift or fall below zero.
    EXPECT_EQ(context.suites_held.load(), 0);
}

}  // namespace
