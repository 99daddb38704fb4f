// The row kernel's shortcuts against the forms they stand for, lane by lane and bit for bit,
// built once for each level of the look (row_shortcuts_base.cpp, _v3.cpp, _v4.cpp), so that
// blocks of 2, 4 and 8 lanes and each level's lane tests are held to them. Plain functions,
// nothing but the kernel and the C library: an inline function of a library compiled here for
// a higher level must not be what the rest of the test binary links to.
// ROW_SHORTCUTS_LEVEL names the level; row_shortcuts.h declares what each level defines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#define ROW_SHORTCUTS_JOIN(a, b) a##b
#define ROW_SHORTCUTS_NAME(a, b) ROW_SHORTCUTS_JOIN(a, b)
#define LOOK_KERNEL(name) ROW_SHORTCUTS_NAME(name, ROW_SHORTCUTS_NAME(Shortcuts, ROW_SHORTCUTS_LEVEL))
#include "look/look_kernel.h"
#include "look/look_rows.h"
#include "look/look_row_kernel.h"
#include "tests/look/row_shortcuts.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The forms the kernel had before its shortcuts: every side computed, then selected.
RowGeometry twoSidedGeometry(const LookRows& p, double dy2, Row x)
{
    const Row dx = x - p.halfWidth;
    const Row d = squareRoot(dy2 + dx * dx);
    const double r = p.radius;
    const Row u = (d - r) / p.outerSpan;
    const Row offset = constrain(u * p.offsetCap, 0, p.offsetCap);
    const Row s = u * 25500;
    const Row outerWeight = s * s / 25500 / 25500 * p.info.vignetteAmount;
    const Row innerWeight = (r - d) * (r - d) / p.info.radiusScale / r * p.info.dodge;
    RowGeometry g;
    g.outside = d > r;
    g.offset = select(g.outside, offset, splat<Row>(0));
    g.weight = select(g.outside, outerWeight, innerWeight);
    return g;
}

Row twoQuotientTint2(const LookRows& p, int c, Row v)
{
    const double h = p.tint2Levels[c];
    const Row below = h * v * 2 / 255;
    const Row above = ((v + h) - v * h / 255) * 2 - 255;
    return mix(select(v < 128, below, above), v, p.tint2Weight, 127);
}

Row twoQuotientContrast(double contrast, Row v)
{
    if (contrast == 0) return v * (255 - contrast) / 255 + v * contrast;
    const Row k = v / 255 * 128 + 64;
    const Row below = (k + k) * v / 255;
    const Row above = 255 - (255 - v) * ((255 - k) * 2) / 255;
    return mix(select(v < 128, below, above), v, contrast, 255);
}

RowHsl fiveQuotientRgb2hsl(const Row v[3])
{
    const RowHslParts parts = rowHslParts(v);
    const Row r = parts.r, g = parts.g, b = parts.b, max = parts.max, min = parts.min, spread = parts.spread;
    const Row lightness = parts.lightness;
    const RowMask grey = max == min;
    const Row saturation = select(lightness < 0.5, spread / (max + min), spread / (2 - max - min));
    Row h = splat<Row>(0);
    h = select(r == max, (g - b) / spread, h);
    h = select(g == max, 2 + (b - r) / spread, h);
    h = select(b == max, 4 + (r - g) / spread, h);
    return {select(grey, splat<Row>(0), h * 60), select(grey, splat<Row>(0), saturation), lightness};
}

double ulpsFrom(double x, int n)
{
    for (; n > 0; --n) x = std::nextafter(x, HUGE_VAL);
    for (; n < 0; ++n) x = std::nextafter(x, -HUGE_VAL);
    return x;
}

// Working values where the shortcuts change course: whole numbers and halves (the index's
// rounding, the halves at 128, the limits), each with 1 to 4 ulps either side, kMargin either
// side of a half, zeros of both signs, NaN, and some ordinary values between.
struct Values {
    double at[256];
    int count = 0;
    void add(double x) { at[count++] = x; }
    void addNear(double x)
    {
        for (int n = -4; n <= 4; ++n) add(ulpsFrom(x, n));
    }
};

Values boundaryValues()
{
    Values values;
    const double plain[] = {0.0, -0.0, kNaN, 0.25, 3.75, 77.3, 200.125};
    const double places[] = {0.5, 1.0, 1.5, 2.0, 63.5, 64.0, 127.0, 127.5, 128.0, 128.5, 200.0, 254.5, 255.0};
    for (double x : plain) values.add(x);
    for (double x : places) values.addNear(x);
    values.addNear(127.5 + kMargin);
    values.addNear(127.5 - kMargin);
    return values;
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Each value in one lane of a block of ordinary values, and in every lane: blocks that take a
// shortcut and blocks that cannot are both made.
template <typename Check> void forEachBlock(Check check)
{
    const Values values = boundaryValues();
    const double ordinary[] = {17.25, 99.625, 180.0, 3.125, 222.75, 45.5625, 130.0, 250.375};
    for (int i = 0; i < values.count; ++i) {
        for (int lane = -1; lane < kRowLanes; ++lane) {
            Row v;
            for (int l = 0; l < kRowLanes; ++l) v[l] = lane < 0 || l == lane ? values.at[i] : ordinary[l];
            check(v, values.at[i]);
        }
    }
}

// Records the first difference of a and b, lane by lane.
void compare(ShortcutReport& report, const char* what, double value, Row a, Row b)
{
    ++report.checked;
    for (int l = 0; l < kRowLanes; ++l) {
        if (report.failure[0] == 0 && !sameBits(a[l], b[l]))
            std::snprintf(report.failure, sizeof report.failure,
                "%s, lane %d of a block with %.17g: %.17g against %.17g", what, l, value, a[l], b[l]);
    }
}

}  // namespace

int ROW_SHORTCUTS_NAME(shortcutLanes, ROW_SHORTCUTS_LEVEL)()
{
    return kRowLanes;
}

void ROW_SHORTCUTS_NAME(checkPlainContrast, ROW_SHORTCUTS_LEVEL)(ShortcutReport* report)
{
    ShortcutReport& r = *report;
    forEachBlock([&](Row v, double value) {
        const Row three[3] = {v, v, v};
        RowIndex at[3];
        ++r.blocks;
        if (!indicesPastPlainContrast(three, at)) return;
        ++r.taken;
        const Row c = twoQuotientContrast(0, v);
        const RowIndex want = indexOfLimited(c);
        Row got = {}, expected = {};
        for (int l = 0; l < kRowLanes; ++l) {
            got[l] = at[0][l];
            expected[l] = want[l];
        }
        compare(r, "the index past the plain contrast", value, got, expected);
        compare(r, "the sign of its zero", value, v * 0, c * 0);
    });
    // Never taken with a lane at a half, near one, or NaN.
    const double nearHalves[] = {127.5, ulpsFrom(127.5, 3), ulpsFrom(0.5, -2), kNaN};
    for (double x : nearHalves) {
        const Row v = splat<Row>(x), three[3] = {v, v, v};
        RowIndex at[3];
        if (indicesPastPlainContrast(three, at) && r.failure[0] == 0)
            std::snprintf(r.failure, sizeof r.failure, "the plain contrast left out at %.17g", x);
    }
}

void ROW_SHORTCUTS_NAME(checkHalves, ROW_SHORTCUTS_LEVEL)(const LookRows* tints, int tintCount, ShortcutReport* report)
{
    for (int t = 0; t < tintCount; ++t)
        forEachBlock([&](Row v, double value) {
            for (int c = 0; c < 3; ++c)
                compare(
                    *report, "the tint's overlay", value, rowTint2(tints[t], c, v), twoQuotientTint2(tints[t], c, v));
        });
    const double contrasts[] = {0.0, -0.0, 1.0, 128.0, 255.0, 300.0};
    for (double contrast : contrasts)
        forEachBlock([&](Row v, double value) {
            compare(*report, "the contrast curve", value, rowContrast(contrast, v), twoQuotientContrast(contrast, v));
        });
}

void ROW_SHORTCUTS_NAME(checkHsl, ROW_SHORTCUTS_LEVEL)(ShortcutReport* report)
{
    // Each boundary value against pairs of others: greys, ties for the maximum in every order,
    // both halves of the lightness; lane 0 of every block an ordinary colour.
    const Values values = boundaryValues();
    const double others[] = {0.0, -0.0, 127.5, 128.0, 255.0, 200.125, kNaN};
    for (int i = 0; i < values.count; ++i) {
        const double a = values.at[i];
        for (double b : others) {
            for (double c : others) {
                const double triples[][3] = {{a, b, c}, {b, a, c}, {c, b, a}, {a, a, b}, {b, a, a}, {a, b, a}};
                for (const auto& t : triples) {
                    Row v[3];
                    for (int ch = 0; ch < 3; ++ch) v[ch] = splat<Row>(t[ch]);
                    v[0][0] = 10;
                    v[1][0] = 240;
                    v[2][0] = 96.5;
                    const RowHsl got = rowRgb2hsl(v), want = fiveQuotientRgb2hsl(v);
                    compare(*report, "hue", a, got.hue, want.hue);
                    compare(*report, "saturation", a, got.saturation, want.saturation);
                    compare(*report, "lightness", a, got.lightness, want.lightness);
                }
            }
        }
    }
}

void ROW_SHORTCUTS_NAME(checkGeometry, ROW_SHORTCUTS_LEVEL)(
    const LookRows* layers, int layerCount, ShortcutReport* report)
{
    // Rows and columns that put the edge of the circle inside blocks, blocks wholly inside and
    // wholly outside, the centre, and pixels far beyond the layer.
    for (int i = 0; i < layerCount; ++i) {
        const LookRows& p = layers[i];
        const int rows[] = {-5000, 0, 100, 240, 241, 400, 479};
        for (int y : rows) {
            const double dy2 = sq(static_cast<double>(y) - p.halfHeight);
            for (int x0 = -5000; x0 < 5000; x0 += (x0 > -40 && x0 < 680) ? 1 : 997) {
                Row x;
                for (int l = 0; l < kRowLanes; ++l) x[l] = static_cast<double>(x0 + l);
                const RowGeometry got = rowGeometry(p, dy2, x), want = twoSidedGeometry(p, dy2, x);
                const RowMask outsideDiffers = got.outside != want.outside;
                compare(*report, "outside", x0, __builtin_convertvector(outsideDiffers, Row), splat<Row>(0));
                compare(*report, "the offset", x0, got.offset, want.offset);
                compare(*report, "the weight", x0, got.weight, want.weight);
            }
        }
    }
}
