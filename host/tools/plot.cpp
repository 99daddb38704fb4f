/*
 * Renders flat ramp colours through a look plug-in, one small layer per level, and turns the
 * channels read back into a four-panel picture and, on request, a CSV table. The command at the
 * end checks options and output paths first, then measures, draws, and writes. One ToneResponse
 * carries the numbers between these stages: the measuring code fills its level list and curves in
 * the same order, and both the drawing and the table pair them by index. Panel shapes are painted
 * into a plain float canvas, which is copied into an image before the text is added.
 */
#include "host/tools/plot.h"

#include "host/errors.h"
#include "host/io/frame.h"
#include "host/io/image_io.h"
#include "host/io/image_settings.h"
#include "host/module/params.h"
#include "host/tools/picture.h"
#include "host/io/pipes.h"
#include "host/module/preset.h"
#include "host/io/safe_output.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace trellion {

namespace {

// One pixel per 8-bit level: an 8-bit response is drawn without any resampling.
constexpr int kArea = 256;
// Room around the plot area for labels. A panel comes to 44 + 256 + 12 = 312 pixels wide and 24 +
// 256 + 24 = 304 high.
constexpr int kLeft = 44, kTop = 24, kRight = 12, kBottom = 24;
constexpr int kPanelWidth = kLeft + kArea + kRight;
constexpr int kPanelHeight = kTop + kArea + kBottom;
constexpr int kMargin = 8;
constexpr int kTextSize = 13;
constexpr int kLineHeight = 18;

constexpr float kBackground[3] = {0.10f, 0.10f, 0.10f};
constexpr float kArea_[3] = {0.03f, 0.03f, 0.03f};
constexpr float kGrid[3] = {0.15f, 0.15f, 0.15f};
constexpr float kFrame[3] = {0.45f, 0.45f, 0.45f};
constexpr float kIdentity[3] = {0.40f, 0.40f, 0.40f};
constexpr float kText[3] = {0.90f, 0.90f, 0.90f};

// The picture's pixels, red, green, blue floats, drawn into before the text goes on.
struct Canvas {
    int width, height;
    std::vector<float> rgb;
    // Does no bounds check, so callers must keep x and y inside the canvas. The cast comes first
    // so that the row offset is computed in size_t rather than int.
    float* at(int x, int y) { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
    void fill(int x0, int y0, int x1, int y1, const float* colour)
    {
        // x1 and y1 are exclusive, and the rectangle is clipped to the canvas, so one that hangs
        // over an edge or is empty writes nothing outside.
        for (int y = std::max(0, y0); y < std::min(height, y1); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x1); ++x) std::copy(colour, colour + 3, at(x, y));
    }
};

// Bresenham's line: visit(x, y) for every pixel from (x0, y0) to (x1, y1), both included.
template <typename Visit> void trace_line(int x0, int y0, int x1, int y1, Visit visit)
{
    const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
    // dy is kept negative, so the single error term holds the balance of both axes and the loop
    // serves lines of any slope and direction.
    const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
    for (int error = dx + dy;;) {
        visit(x0, y0);
        if (x0 == x1 && y0 == y1) return;
        // Both tests use the error from before either update, so one pass may step in x and y
        // together, which gives a diagonal move. If the two ends are the same pixel, it is visited
        // once and the loop returns above.
        const int twice = 2 * error;
        if (twice >= dy) error += dy, x0 += sx;
        if (twice <= dx) error += dx, y0 += sy;
    }
}

// A level's position along an axis of the plot area, 0 to kArea - 1.
int axis(long long level, int full)
{
    // Clamping keeps an output outside 0 to full on the edge of the plot area, which the unchecked
    // canvas access relies on.
    const long long clamped = std::clamp<long long>(level, 0, full);
    // Adding half the divisor rounds to the nearest pixel. At full = 255 each level maps to
    // itself; at full = 32768, level 16384 gives (16384 * 255 * 2 + 32768) / 65536 = 128.
    return static_cast<int>((clamped * (kArea - 1) * 2 + full) / (2LL * full));
}

// Paints one ramp's panel from back to front: frame, area, grid, identity diagonal, then curves.
// Later layers overwrite earlier ones, so the order decides what stays visible.
void draw_panel(Canvas& canvas, int left, int top, const ToneResponse& response, int ramp)
{
    const int x0 = left + kLeft, y0 = top + kTop;
    // The frame is a filled square one pixel larger on each side; the area filled over it leaves a
    // one-pixel border.
    canvas.fill(x0 - 1, y0 - 1, x0 + kArea + 1, y0 + kArea + 1, kFrame);
    canvas.fill(x0, y0, x0 + kArea, y0 + kArea, kArea_);
    for (int quarter = 1; quarter < 4; ++quarter) {
        // Grid lines fall at offsets 64, 128 and 192.
        const int at = quarter * kArea / 4;
        canvas.fill(x0 + at, y0, x0 + at + 1, y0 + kArea, kGrid);
        canvas.fill(x0, y0 + at, x0 + kArea, y0 + at + 1, kGrid);
    }
    const auto point = [&](int in, int out) {
        // Picture rows grow downwards, so the output is subtracted from the bottom row: output 0
        // lies at y0 + 255 and full output at y0.
        return std::pair<int, int>{x0 + axis(in, response.full), y0 + kArea - 1 - axis(out, response.full)};
    };
    trace_line(x0, y0 + kArea - 1, x0 + kArea - 1, y0,
        [&](int x, int y) { std::copy(kIdentity, kIdentity + 3, canvas.at(x, y)); });
    // Each output channel lights only its own colour component, so coinciding curves add up.
    for (int channel = 0; channel < 3; ++channel) {
        const std::vector<int>& out = response.response[ramp][channel];
        // Stops at the shorter of the two lists, so a curve with fewer values than levels is drawn
        // as far as it goes.
        for (std::size_t i = 0; i + 1 < response.levels.size() && i + 1 < out.size(); ++i) {
            const auto [ax, ay] = point(response.levels[i], out[i]);
            const auto [bx, by] = point(response.levels[i + 1], out[i + 1]);
            trace_line(ax, ay, bx, by, [&](int x, int y) { canvas.at(x, y)[channel] = 1.0f; });
        }
        // A single level forms no segment, so it is marked as one dot.
        if (response.levels.size() == 1 && !out.empty()) {
            const auto [x, y] = point(response.levels[0], out[0]);
            canvas.at(x, y)[channel] = 1.0f;
        }
    }
}

int tone_plot_caption_width()
{
    // Equals the picture's width less both margins, 640 - 16 = 624, which is the width
    // draw_tone_plot fits its lines to. Lines packed to this width match that limit.
    return 2 * kPanelWidth;
}

}  // namespace

const char* ramp_name(int ramp)
{
    // The order must follow the Ramp enum, since the number is the index. A number outside the
    // enum gives an empty string.
    static const char* const names[RampCount] = {"grey", "red", "green", "blue"};
    return ramp >= 0 && ramp < RampCount ? names[ramp] : "";
}

std::vector<int> plot_levels(int bits)
{
    std::vector<int> levels;
    // The step divides full exactly (32768 / 128 = 256), so the inclusive loop ends on full itself
    // and the brightest input is measured. Any depth other than 16 is treated as 8 bits.
    const int full = bits == 16 ? 32768 : 255, step = bits == 16 ? 128 : 1;
    for (int level = 0; level <= full; level += step) levels.push_back(level);
    return levels;
}

std::array<int, 3> ramp_colour(int ramp, int level)
{
    if (ramp == RampGrey) return {level, level, level};
    std::array<int, 3> colour{0, 0, 0};
    // Relies on the enum listing red, green and blue in channel order: RampGreen at level 200
    // gives index 2 - 1 = 1, so {0, 200, 0}. The ramp must be one of the enum's four, because the
    // index is not checked.
    colour[ramp - RampRed] = level;
    return colour;
}

std::string tone_table_csv(const ToneResponse& response)
{
    std::ostringstream out;
    out << "level";
    // The header nests ramp and channel in the same order as the rows below; the two must change
    // together. Each line has 1 + 4 * 3 = 13 columns.
    for (int ramp = 0; ramp < RampCount; ++ramp)
        for (const char* channel : {"red", "green", "blue"}) out << ',' << ramp_name(ramp) << "_ramp_" << channel;
    out << '\n';
    for (std::size_t i = 0; i < response.levels.size(); ++i) {
        out << response.levels[i];
        // at() throws std::out_of_range when a curve is shorter than the level list, so an
        // incomplete measurement does not become a short row.
        for (int ramp = 0; ramp < RampCount; ++ramp)
            for (int channel = 0; channel < 3; ++channel) out << ',' << response.response[ramp][channel].at(i);
        out << '\n';
    }
    return out.str();
}

OIIO::ImageBuf draw_tone_plot(const ToneResponse& response, const std::string& caption)
{
    // The last line needs no '\n' of its own: two breaks make three lines. The header then takes 8
    // + 3 * 18 = 62 pixels, and the panels move down by that much.
    const int caption_lines =
        caption.empty() ? 0 : 1 + static_cast<int>(std::count(caption.begin(), caption.end(), '\n'));
    const int header = kMargin + caption_lines * kLineHeight;
    Canvas canvas{2 * kPanelWidth + 2 * kMargin, header + 2 * kPanelHeight + kMargin, {}};
    canvas.rgb.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 3, 0.0f);
    canvas.fill(0, 0, canvas.width, canvas.height, kBackground);
    // Ramps fill a 2 x 2 grid by number: grey and red on top, green and blue below.
    const auto panel_left = [](int ramp) { return kMargin + (ramp % 2) * kPanelWidth; };
    const auto panel_top = [&](int ramp) { return header + (ramp / 2) * kPanelHeight; };
    for (int ramp = 0; ramp < RampCount; ++ramp) draw_panel(canvas, panel_left(ramp), panel_top(ramp), response, ramp);

    OIIO::ImageBuf image(OIIO::ImageSpec(canvas.width, canvas.height, 3, OIIO::TypeDesc::FLOAT));
    // This replaces all of the image's pixels, so text can be drawn only after it.
    image.set_pixels(
        OIIO::ROI(0, canvas.width, 0, canvas.height, 0, 1, 0, 3), OIIO::TypeDesc::FLOAT, canvas.rgb.data());

    std::istringstream lines(caption);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n)
        draw_caption(image, kMargin, kMargin + n * kLineHeight + kTextSize,
            fit_caption(line, kTextSize, canvas.width - 2 * kMargin), kTextSize, kText);
    // The labels sit in the margins left around the plot area. Full intensity is written twice, at
    // the right end of the input axis and at the top of the output axis, while one "0" serves the
    // corner they share. Subtracting the text's width aligns a label by its right end.
    const std::string full = std::to_string(response.full);
    for (int ramp = 0; ramp < RampCount; ++ramp) {
        const int x0 = panel_left(ramp) + kLeft, y0 = panel_top(ramp) + kTop;
        draw_caption(image, x0, y0 - 7, std::string(ramp_name(ramp)) + " ramp: output against input", kTextSize, kText);
        draw_caption(image, x0 - 4 - caption_width("0", kTextSize), y0 + kArea + 4, "0", kTextSize, kText);
        draw_caption(
            image, x0 + kArea - caption_width(full, kTextSize), y0 + kArea + 4 + kTextSize, full, kTextSize, kText);
        draw_caption(image, x0 - 4 - caption_width(full, kTextSize), y0 + kTextSize - 2, full, kTextSize, kText);
    }
    return image;
}

ToneResponse measure_tone_response(const Plugin& plugin, const std::vector<ParamValue>& values, int bits,
    HostContext& context, const std::string& colorspace)
{
    ToneResponse response;
    response.full = bits == 16 ? 32768 : 255;
    response.levels = plot_levels(bits);
    // Both frames are allocated once and reused for all levels, over a thousand renders: 4 * 256
    // at 8 bits and 4 * 257 at 16.
    Frame ramp, out;
    ramp.allocate(2, 2, bits);
    out.allocate(2, 2, bits);
    const int centre = 1 * 2 + 1;  // pixel (1, 1), row-major
    for (int r = 0; r < RampCount; ++r) {
        for (auto& channel : response.response[r]) channel.reserve(response.levels.size());
        for (int level : response.levels) {
            const std::array<int, 3> c = ramp_colour(r, level);
            // The layer is refilled for each level, since the colour conversion below changes it
            // in place. Alpha comes first in these pixel types and is set to fully opaque.
            if (bits == 16)
                std::fill(ramp.p16.begin(), ramp.p16.end(),
                    PF_Pixel16{32768, uint16_t(c[0]), uint16_t(c[1]), uint16_t(c[2])});
            else
                std::fill(ramp.p8.begin(), ramp.p8.end(), PF_Pixel{255, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])});
            if (!colorspace.empty()) convert_to_look(ramp, colorspace);
            FxWorld src = ramp.world(), dst = out.world();
            render_frame(plugin, values, src, dst, context);
            if (!colorspace.empty()) convert_from_look(out, colorspace);
            const int got[3] = {bits == 16 ? out.p16[centre].red : out.p8[centre].red,
                bits == 16 ? out.p16[centre].green : out.p8[centre].green,
                bits == 16 ? out.p16[centre].blue : out.p8[centre].blue};
            // One value per channel is appended for each level, which keeps index i here equal to
            // index i in levels.
            for (int channel = 0; channel < 3; ++channel) response.response[r][channel].push_back(got[channel]);
        }
    }
    return response;
}

void run_plot(const Plugin& plugin, const PlotOptions& options)
{
    // The measuring helpers treat any depth that is not 16 as 8, so other values have to be
    // stopped here.
    if (options.bits != 8 && options.bits != 16) throw UsageError("--bits: must be 8 or 16");
    if (options.bits == 16 && !plugin.deep_color())
        throw UsageError("--bits 16: the plug-in does not render 16 bits per channel");
    const std::vector<ParamValue> values = resolve_values(plugin.params, options.given);
    // The names are compared as given, which also refuses sending both the table and the picture
    // to "-".
    if (options.table == options.output)
        throw UsageError("--table " + options.table + ": the table would replace the plot");
    const StillPipes pipes = check_still_pipes("", options.output, options.format);
    if (!pipes.out) check_output(options.output, {}, options.overwrite);
    // "-": the table is text, so it may go to a terminal as well as down a pipe.
    const bool table_out = options.table == "-";
    if (!options.table.empty() && !table_out) check_output(options.table, {}, options.overwrite);

    // The look's own space is the plain plot: no conversion, to the byte.
    const std::string colorspace = options.colorspace == kLookColorSpace ? "" : options.colorspace;
    if (!colorspace.empty()) colour_processor(colorspace, true);  // an unknown name is refused before any file

    HostContext context;
    context.threads = options.threads;
    context.stop = &stop_requested();
    const ToneResponse response = measure_tone_response(plugin, values, options.bits, context, colorspace);

    // The caption: the look's settings, packed into lines that fit the picture.
    std::vector<std::string> items;
    // Relies on values holding one entry per plug-in parameter, in the same order.
    for (std::size_t i = 0; i < plugin.params.size(); ++i)
        items.push_back(option_name(plugin.params[i].name) + "=" + value_text(plugin.params[i], values[i]));
    std::string caption;
    for (const std::string& line : pack_caption(items, kTextSize, tone_plot_caption_width())) caption += line + "\n";
    // This last line carries no '\n', so draw_tone_plot reserves no empty row under it.
    caption += "measured through the plug-in at the centre of a 2 x 2 layer, " + std::to_string(options.bits) +
        " bits per channel" + (colorspace.empty() ? "" : ", levels in " + colorspace + " through sRGB") +
        "; grey: identity";
    // The picture is drawn before either output is written, so a failure while drawing leaves both
    // untouched.
    const OIIO::ImageBuf picture = draw_tone_plot(response, caption);
    if (table_out) {
        const std::string csv = tone_table_csv(response);
        write_standard_output(std::vector<unsigned char>(csv.begin(), csv.end()));
    } else if (!options.table.empty()) {
        write_text_file(options.table, tone_table_csv(response), options.overwrite);
    }
    write_picture(picture, options.output, options.overwrite, pipes.out_format);
}

}  // namespace trellion
