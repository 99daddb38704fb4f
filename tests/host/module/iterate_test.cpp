// The host's suites: the broker's names and versions, and the iteration that spreads rows over
// threads yet calls every pixel once, in any thread count, with the first failure in row order.
#include "host/module/iterate.h"
#include "host/module/plugin_host.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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

// The rows suite's: the pixels of a run through mark, one by one, after checking the run is
// the area's whole row.
struct RowMarker {
    Marker pixels;
    FxRect area;
};

FxErr mark_row(void* reference, int32_t x, int32_t y, int32_t count, const PF_Pixel16* in, PF_Pixel16* out)
{
    auto* m = static_cast<RowMarker*>(reference);
    if (x != m->area.left || count != m->area.right - m->area.left) return 97;
    for (int32_t i = 0; i < count; ++i)
        if (FxErr e = mark(&m->pixels, x + i, y, in + i, out + i)) return e;
    return FX_ERR_NONE;
}

TEST(IterateRows, HandsEveryRowOfTheAreaOnceInOneRunForAnyThreadCount)
{
    for (int threads : {1, 2, 7, 64}) {
        Worlds worlds(53, 41, 3);
        RowMarker marker{{&worlds}, {4, 6, 50, 39}};
        HostContext context;
        context.threads = threads;
        FxInput in{};
        in.host_private = &context;
        ASSERT_EQ(iterate_rows16(&in, 5, 25, &worlds.s, &marker.area, &marker, mark_row, &worlds.d), FX_ERR_NONE);
        const int stride = 53 + 3;
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < stride; ++x) {
                const PF_Pixel16& p = worlds.dst[size_t(y) * stride + x];
                const FxRect& a = marker.area;
                const bool inside = x >= a.left && x < a.right && y >= a.top && y < a.bottom;
                ASSERT_EQ(p.alpha, inside ? 1 : 0) << x << "," << y << " with " << threads << " threads";
                if (inside) {
                    ASSERT_TRUE(p.red == x && p.green == y);
                }
            }
    }
    // The first failure in row order, as for pixels.
    for (int threads : {1, 4, 32}) {
        Worlds worlds(64, 200, 0);
        RowMarker marker{{&worlds, 10, 150, 42}, {0, 0, 64, 200}};
        HostContext context;
        context.threads = threads;
        FxInput in{};
        in.host_private = &context;
        EXPECT_EQ(iterate_rows16(&in, 0, 200, &worlds.s, nullptr, &marker, mark_row, &worlds.d), 42);
        for (int i = 0; i <= 150 * 64 + 10; ++i) ASSERT_EQ(worlds.dst[i].alpha, 1) << i << " with " << threads;
    }
}

// Functions that would see their own writes if they were handed the output's memory as their
// input: a pixel's channels written one by one, each from the input read after the one before
// is written; a row's pixels each from itself and the one to its left, read after that one is
// written.
FxErr swap_channels(void*, int32_t x, int32_t y, const PF_Pixel16* in, PF_Pixel16* out)
{
    out->alpha = uint16_t(in->red + x);
    out->red = uint16_t(in->alpha ^ in->green);
    out->green = uint16_t(in->blue + in->alpha);
    out->blue = uint16_t(in->red * 3 + y);
    return FX_ERR_NONE;
}

FxErr with_left(void*, int32_t, int32_t, int32_t count, const PF_Pixel16* in, PF_Pixel16* out)
{
    for (int32_t i = 0; i < count; ++i) {
        const PF_Pixel16 left = i > 0 ? in[i - 1] : PF_Pixel16{};
        out[i] = {uint16_t(in[i].alpha + left.blue), uint16_t(in[i].red ^ left.red), uint16_t(in[i].green + 1),
            uint16_t(in[i].blue - left.alpha)};
    }
    return FX_ERR_NONE;
}

// An output world over the input's own pixels (the host's render in place) gets what two
// worlds get, inside the area; outside it the pixels stay the input's. For pixels and rows, at
// any thread count, with rows longer than the image.
TEST(Iterate, InPlaceMakesWhatTwoWorldsMake)
{
    const FxRect area = {3, 2, 50, 39};
    for (bool rows : {false, true})
        for (int threads : {1, 3, 64}) {
            HostContext context;
            context.threads = threads;
            FxInput in{};
            in.host_private = &context;
            Worlds two(53, 41, 3), one(53, 41, 3);
            one.d.data = one.src.data();
            const auto run = [&](Worlds& w) {
                return rows ? iterate_rows16(&in, 0, 1, &w.s, &area, nullptr, with_left, &w.d)
                            : iterate16(&in, 0, 1, &w.s, &area, nullptr, swap_channels, &w.d);
            };
            ASSERT_EQ(run(two), FX_ERR_NONE);
            ASSERT_EQ(run(one), FX_ERR_NONE);
            const int stride = 53 + 3;
            for (int y = 0; y < 41; ++y)
                for (int x = 0; x < stride; ++x) {
                    const size_t i = size_t(y) * stride + x;
                    const bool inside = x >= area.left && x < area.right && y >= area.top && y < area.bottom;
                    const PF_Pixel16 want = inside ? two.dst[i] : two.src[i];
                    ASSERT_EQ(std::memcmp(&one.src[i], &want, sizeof want), 0)
                        << x << "," << y << (rows ? " rows, " : " pixels, ") << threads << " threads";
                }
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

TEST(Broker, OffersTheRowsSuiteUnlessToldNotTo)
{
    HostContext context;
    SPBasicSuite basic = make_basic_suite(context);
    const void* suite = nullptr;
    context.offer_rows = true;
    ASSERT_EQ(basic.acquire(&basic, FX_ITERATE_ROWS_SUITE, 1, &suite), FX_ERR_NONE);
    EXPECT_EQ(static_cast<const FxIterateRowsSuite1*>(suite)->iterate8, &iterate_rows8);
    EXPECT_EQ(static_cast<const FxIterateRowsSuite1*>(suite)->iterate16, &iterate_rows16);
    EXPECT_EQ(basic.release(&basic, FX_ITERATE_ROWS_SUITE, 1), FX_ERR_NONE);
    EXPECT_EQ(basic.acquire(&basic, FX_ITERATE_ROWS_SUITE, 2, &suite), FX_ERR_UNKNOWN_SUITE);

    context.offer_rows = false;
    suite = &context;
    EXPECT_EQ(basic.acquire(&basic, FX_ITERATE_ROWS_SUITE, 1, &suite), FX_ERR_UNKNOWN_SUITE);
    EXPECT_EQ(suite, &context);
    EXPECT_EQ(basic.release(&basic, FX_ITERATE_ROWS_SUITE, 1), FX_ERR_UNKNOWN_SUITE);
    EXPECT_EQ(context.suites_held.load(), 0);
    EXPECT_EQ(context.suites_refused.load(), 2);  // version 2, then the suite not offered

    // The environment's word: set to anything but "" or "0", the suite is not offered.
    const char* before = std::getenv("TRELLION_NO_ROWS_SUITE");
    const std::string kept = before != nullptr ? before : "";
    const struct {
        const char* value;
        bool offered;
    } cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}, {"00", false}};
    for (const auto& c : cases) {
        if (c.value == nullptr)
            unsetenv("TRELLION_NO_ROWS_SUITE");
        else
            setenv("TRELLION_NO_ROWS_SUITE", c.value, 1);
        EXPECT_EQ(rows_suite_offered(), c.offered) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(HostContext().offer_rows, c.offered) << (c.value ? c.value : "(unset)");
    }
    if (before != nullptr)
        setenv("TRELLION_NO_ROWS_SUITE", kept.c_str(), 1);
    else
        unsetenv("TRELLION_NO_ROWS_SUITE");
}

// The built effect module through this host, with and without the rows suite: the same bytes
// at both depths, for settings that reach the curves, the tint's halves and the HSL finish.
// In place: the output world lies over the input's pixels, as trellion renders a frame.
template <typename Pixel>
std::vector<Pixel> render_with(const Plugin& plugin, bool rows, uint32_t flags, bool in_place = false)
{
    const int32_t w = 67, h = 45;
    std::vector<Pixel> src(size_t(w) * h), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        const uint32_t v = uint32_t(i) * 2654435761u;
        const uint32_t full = sizeof(Pixel) == 4 ? 255u : 32768u;
        src[i] = Pixel{decltype(Pixel::alpha)(v >> 3), decltype(Pixel::red)((v & 0xFFFF) % (full + 1)),
            decltype(Pixel::green)((v >> 8) % (full + 1)), decltype(Pixel::blue)((v >> 16) % (full + 1))};
    }
    FxWorld s{}, d{};
    for (FxWorld* world : {&s, &d}) {
        world->flags = flags;
        world->width = w;
        world->height = h;
        world->row_bytes = int32_t(w * sizeof(Pixel));
    }
    s.data = src.data();
    d.data = in_place ? src.data() : dst.data();
    std::vector<ParamValue> values = default_values(plugin);
    for (size_t i = 0; i < plugin.params.size(); ++i) {
        const std::string& name = plugin.params[i].name;
        if (name == "X-Process Type") values[i].choice = 6;
        if (name == "Color Type") values[i].choice = 2;
        if (name == "Color") values[i].number = -41.5;
        if (name == "Contrast") values[i].number = 120;
        if (name == "Brightness") values[i].number = 0.7;
        if (name == "Dodge") values[i].number = 90;
    }
    HostContext context;
    context.offer_rows = rows;
    context.threads = 3;
    render_frame(plugin, values, s, d, context);
    // The path taken, as the host sees it: the rows suite when offered, and no request the
    // broker had to refuse either way (the effect asks for rows only when told they are there).
    EXPECT_EQ(context.row_iterations.load(), rows ? 1 : 0);
    EXPECT_EQ(context.suites_refused.load(), 0);
    EXPECT_EQ(context.suites_held.load(), 0);
    return in_place ? src : dst;
}

TEST(RowsSuite, TheEffectModuleGivesTheSameBytesWithAndWithoutIt)
{
    const std::string path = default_plugin_path();
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no effect module at " << path << " (build trellion_effect)";
    const std::unique_ptr<Plugin> plugin = load_plugin(path);
    const std::vector<PF_Pixel> pixels8 = render_with<PF_Pixel>(*plugin, false, 0);
    EXPECT_EQ(std::memcmp(pixels8.data(), render_with<PF_Pixel>(*plugin, true, 0).data(), pixels8.size() * 4), 0);
    const std::vector<PF_Pixel16> pixels16 = render_with<PF_Pixel16>(*plugin, false, FX_WORLD_FLAG_DEEP);
    EXPECT_EQ(std::memcmp(pixels16.data(), render_with<PF_Pixel16>(*plugin, true, FX_WORLD_FLAG_DEEP).data(),
                  pixels16.size() * 8),
        0);
}

// Rendered in place, through either path, the effect module gives the bytes it gives into a
// world of its own; the rows are 67 pixels, so the row kernel's last vector is a partial one.
TEST(RowsSuite, TheEffectModuleGivesTheSameBytesInPlace)
{
    const std::string path = default_plugin_path();
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "no effect module at " << path << " (build trellion_effect)";
    const std::unique_ptr<Plugin> plugin = load_plugin(path);
    for (bool rows : {false, true}) {
        const std::vector<PF_Pixel> apart8 = render_with<PF_Pixel>(*plugin, rows, 0);
        const std::vector<PF_Pixel> in_place8 = render_with<PF_Pixel>(*plugin, rows, 0, true);
        EXPECT_EQ(std::memcmp(apart8.data(), in_place8.data(), apart8.size() * 4), 0) << (rows ? "rows" : "pixels");
        const std::vector<PF_Pixel16> apart16 = render_with<PF_Pixel16>(*plugin, rows, FX_WORLD_FLAG_DEEP);
        const std::vector<PF_Pixel16> in_place16 = render_with<PF_Pixel16>(*plugin, rows, FX_WORLD_FLAG_DEEP, true);
        EXPECT_EQ(std::memcmp(apart16.data(), in_place16.data(), apart16.size() * 8), 0) << (rows ? "rows" : "pixels");
    }
}

}  // namespace
