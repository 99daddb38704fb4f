/*
 * Renders one picture many times with different parameter values and lays the results out as a
 * labelled grid in a single image. run_contact_sheet() drives it: sweeps and fixed options are
 * checked first, then the input is opened, the output checked and the sheet planned, so that a bad
 * request fails before any cell is rendered. The picture is then shrunk once, and each cell
 * renders that thumbnail with its own values, is pasted into the sheet and gets its label. One
 * SheetLayout gives planning, pasting and drawing the same geometry.
 */
#include "host/tools/contact_sheet.h"

#include "host/errors.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/tools/picture.h"
#include "host/io/pipes.h"
#include "host/module/preset.h"
#include "host/render/progress.h"
#include "host/io/safe_output.h"
#include "host/options/sequence.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>

namespace trellion {

namespace {

constexpr int kMaxSweepValues = 256;
constexpr int kMaxThumbWidth = 8192;
// The sheet's greys on the 8-bit scale; blank_sheet() and level() convert them for a 16-bit frame.
constexpr uint8_t kBackground8 = 28;
constexpr uint8_t kLabel8 = 225;

// Compares the option spelling that option_name() derives from a parameter's name, not the name
// itself. The result points into params, so it lasts only as long as that vector is unchanged;
// null means no such option.
const ParamInfo* find_param(const std::vector<ParamInfo>& params, const std::string& option)
{
    for (const ParamInfo& param : params)
        if (option_name(param.name) == option) return &param;
    return nullptr;
}

// The frame's pixels as an OpenImageIO image of four channels, alpha first, in place. The
// channels are not named as colour and alpha so that nothing treats them as such.
OIIO::ImageBuf frame_view(Frame& frame)
{
    OIIO::ImageSpec shape(
        frame.width, frame.height, 4, frame.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    shape.channelnames = {"a", "r", "g", "b"};
    shape.alpha_channel = -1;
    // The image wraps the frame's own memory: drawing into the view changes the frame, and the
    // frame must outlive the view and not be reallocated under it.
    void* data = frame.bits == 16 ? static_cast<void*>(frame.p16.data()) : static_cast<void*>(frame.p8.data());
    return OIIO::ImageBuf(shape, data);
}

// A level given on the 8-bit scale, as a fraction of what the frame's type can hold.
float level(uint8_t value8, int bits)
{
    // Full scale in a 16-bit frame is 32768, while OpenImageIO normalises UINT16 by 65535, so
    // 16-bit white is just over 0.5 in these units, not 1.
    return bits == 16 ? static_cast<float>(to_deep(value8, 255)) / 65535.0f : static_cast<float>(value8) / 255.0f;
}

// Copies the cell with its top left corner at (x, y). Nothing is clipped or converted: the cell
// must lie wholly inside the sheet and have its depth, which render_cells() arranges by allocating
// it with sheet.bits and taking the position from the layout.
void paste_cell(Frame& sheet, const Frame& cell, int x, int y)
{
    for (int row = 0; row < cell.height; ++row) {
        const std::size_t from = static_cast<std::size_t>(row) * cell.width;
        // In a sheet 100 pixels wide, a cell at x = 8, y = 20 has its first row start at pixel 20
        // * 100 + 8 = 2008. The cast comes first so that the product is not computed in int.
        const std::size_t to = static_cast<std::size_t>(y + row) * sheet.width + x;
        if (sheet.bits == 16)
            std::copy_n(cell.p16.begin() + from, cell.width, sheet.p16.begin() + to);
        else
            std::copy_n(cell.p8.begin() + from, cell.width, sheet.p8.begin() + to);
    }
}

}  // namespace

// Splits at the first '=', so a value may itself contain one. Only the form is checked here;
// whether the option exists and accepts the values is settled in shown_values().
Sweep parse_sweep(const std::string& text)
{
    const auto equals = text.find('=');
    if (equals == std::string::npos)
        throw UsageError("--sweep " + text + ": expected OPTION=VALUE,VALUE,... (e.g. x-process=0,128,255)");
    Sweep sweep;
    sweep.option = std::string(trim_blanks(text.substr(0, equals)));
    // --x-process=0,128 and x-process=0,128 name the same option.
    if (sweep.option.rfind("--", 0) == 0) sweep.option.erase(0, 2);
    if (sweep.option.empty()) throw UsageError("--sweep " + text + ": no option before '='");
    const std::string values = text.substr(equals + 1);
    // The test is <= so that a trailing comma is noticed: in "0,1," start reaches 4, the length,
    // and the empty piece found there is refused. min() turns "no comma left" into the end of the
    // text, after which start is one past it and the loop stops.
    for (std::size_t start = 0; start <= values.size();) {
        const std::size_t comma = std::min(values.find(',', start), values.size());
        const std::string value = std::string(trim_blanks(values.substr(start, comma - start)));
        if (value.empty()) throw UsageError("--sweep " + text + ": an empty value");
        sweep.values.push_back(value);
        start = comma + 1;
    }
    if (sweep.values.size() > kMaxSweepValues)
        throw UsageError("--sweep " + text + ": more than " + std::to_string(kMaxSweepValues) + " values");
    return sweep;
}

// Sweeps all choices of two pop-ups, the first giving the rows and the second the columns. The
// choices' own texts serve as values, so they later go through the same parsing as typed ones.
std::vector<Sweep> default_sweeps(const std::vector<ParamInfo>& params)
{
    std::vector<Sweep> sweeps;
    for (const char* option : {"x-process-type", "lens-type"}) {
        const ParamInfo* param = find_param(params, option);
        if (!param || param->type != FX_PARAM_POPUP)
            throw Failure(std::string("the plug-in has no pop-up '") + option + "' to sweep by default; give --sweep");
        sweeps.push_back({option, param->choices});
    }
    return sweeps;
}

// From top to bottom: the caption if there is one, a gap, then for each row a thumbnail, its label
// and a gap. Three columns of 100 pixels make a width of 8 + 3 * (100 + 8) = 332, and two label
// lines a label height of 2 * 15 + 5 = 35.
SheetLayout layout_sheet(int rows, int columns, int thumb_width, int thumb_height, int label_lines, int caption_lines)
{
    SheetLayout layout;
    layout.rows = rows;
    layout.columns = columns;
    layout.thumb_width = thumb_width;
    layout.thumb_height = thumb_height;
    layout.label_lines = label_lines;
    layout.gap = 8;
    layout.text_size = 12;
    layout.line_height = 15;
    layout.label_height = label_lines * layout.line_height + 5;
    layout.caption_lines = caption_lines;
    layout.caption_height = caption_lines > 0 ? layout.gap + caption_lines * layout.line_height : 0;
    // Worked out in 64 bits because many cells of a large thumbnail can exceed an int. The bound
    // must be tested before the casts below; it also keeps the byte count of a row of 16-bit
    // pixels, 8 bytes each, within an int.
    const int64_t width = layout.gap + int64_t(columns) * (thumb_width + layout.gap);
    const int64_t height =
        layout.caption_height + layout.gap + int64_t(rows) * (thumb_height + layout.label_height + layout.gap);
    if (width > INT32_MAX / 8 || height > INT32_MAX / 8) throw UsageError("the contact sheet would be too large");
    layout.width = static_cast<int>(width);
    layout.height = static_cast<int>(height);
    return layout;
}

// Keeps the picture's proportions but gives at least one row: 1920 x 1080 at width 320 becomes
// 1080 * 320 / 1920 = 180, while 4000 x 1 at width 100 comes to 0.025, rounds to 0 and is raised
// to 1.
int thumbnail_height(int64_t picture_width, int64_t picture_height, int width)
{
    if (picture_width <= 0 || picture_height <= 0) throw Failure("the input has no pixels");
    const double height = std::nearbyint(double(picture_height) * width / double(picture_width));
    return static_cast<int>(std::clamp(height, 1.0, double(INT32_MAX / 8)));
}

Frame make_thumbnail(const Frame& frame, int width, int threads)
{
    // plan_sheet() sizes the cells with the same function from the header, so the header and the
    // picture read must agree in size for the thumbnail to fit its cell.
    const int height = thumbnail_height(frame.width, frame.height, width);
    // A picture already at the thumbnail's size is copied without filtering.
    if (width == frame.width && height == frame.height) return frame;
    Frame thumb;
    thumb.allocate(width, height, frame.bits);
    // The header travels with the thumbnail, as blank_sheet() later hands it on to the sheet that
    // is written.
    thumb.source = frame.source;
    thumb.source.width = width;
    thumb.source.height = height;
    Frame& source = const_cast<Frame&>(frame);  // the view below only reads it
    const OIIO::ImageBuf from = frame_view(source);
    OIIO::ImageBuf scaled(OIIO::ImageSpec(width, height, 4, OIIO::TypeDesc::FLOAT));
    // Blackman-Harris has no negative lobes: no value overshoots the input's range.
    if (!OIIO::ImageBufAlgo::resize(scaled, from, "blackman-harris", 0.0f, OIIO::ROI(), threads))
        throw Failure("cannot scale the thumbnail: " + scaled.geterror());
    std::vector<float> values(static_cast<std::size_t>(width) * height * 4);
    scaled.get_pixels(OIIO::ROI(0, width, 0, height, 0, 1, 0, 4), OIIO::TypeDesc::FLOAT, values.data());
    // scale undoes OpenImageIO's normalisation and top is the largest value a channel may hold. A
    // 16-bit alpha of 32768 comes out of the filter as 32768 / 65535 and returns to 32768 here; a
    // rounding error above that is clamped away.
    const double top = frame.bits == 16 ? 32768.0 : 255.0, scale = frame.bits == 16 ? 65535.0 : 255.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double v = std::clamp(std::nearbyint(double(values[i]) * scale), 0.0, top);
        // The floats are interleaved in the view's order, alpha, red, green, blue, and the pixel
        // struct is indexed from its alpha in that same order. Float 6 is therefore channel 2,
        // green, of pixel 1.
        const std::size_t pixel = i / 4;
        const int channel = static_cast<int>(i % 4);
        if (frame.bits == 16) {
            uint16_t* p = &thumb.p16[pixel].alpha;
            p[channel] = static_cast<uint16_t>(v);
        } else {
            uint8_t* p = &thumb.p8[pixel].alpha;
            p[channel] = static_cast<uint8_t>(v);
        }
    }
    return thumb;
}

// Gives an opaque grey sheet that keeps the source's header except for the size.
Frame blank_sheet(const SheetLayout& layout, int bits, const FrameHeader& source)
{
    Frame sheet;
    sheet.allocate(layout.width, layout.height, bits);
    sheet.source = source;
    sheet.source.width = layout.width;
    sheet.source.height = layout.height;
    if (bits == 16) {
        const uint16_t grey = to_deep(kBackground8, 255);
        // Opaque is 32768 in a 16-bit pixel, where the 8-bit one below uses 255.
        std::fill(sheet.p16.begin(), sheet.p16.end(), PF_Pixel16{32768, grey, grey, grey});
    } else {
        std::fill(sheet.p8.begin(), sheet.p8.end(), PF_Pixel{255, kBackground8, kBackground8, kBackground8});
    }
    return sheet;
}

void draw_cell_label(
    Frame& sheet, const SheetLayout& layout, int row, int column, const std::vector<std::string>& lines)
{
    OIIO::ImageBuf view = frame_view(sheet);
    // Colours are given in OpenImageIO's normalised units, alpha first like the view's channels,
    // so an opaque 16-bit alpha is 32768 / 65535. Drawing with a full alpha keeps the sheet opaque
    // under the text.
    const float text = level(kLabel8, sheet.bits), alpha = sheet.bits == 16 ? 32768.0f / 65535.0f : 1.0f;
    const float colour[4] = {alpha, text, text, text};
    const int x = layout.cell_x(column), top = layout.label_y(row);
    // The ends of an ROI are exclusive: the strip covers exactly this cell's label area, as wide
    // as its thumbnail.
    const OIIO::ROI strip(x, x + layout.thumb_width, top, top + layout.label_height, 0, 1, 0, 4);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // Two lines have their baselines 14 and 29 pixels below the label's top, inside a label 35
        // pixels high.
        const int baseline = top + 2 + layout.text_size + static_cast<int>(n) * layout.line_height;
        draw_caption(view, x, baseline, fit_caption(lines[n], layout.text_size, layout.thumb_width), layout.text_size,
            colour, strip);
    }
}

// Lists as option=value what is the same in every cell; the swept options are left out because
// each cell's label shows them. params and values are parallel, matched by index.
std::vector<std::string> sheet_caption(const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values,
    const std::vector<std::string>& swept, int sheet_width)
{
    std::vector<std::string> items;
    for (std::size_t i = 0; i < params.size() && i < values.size(); ++i) {
        const std::string option = option_name(params[i].name);
        if (std::find(swept.begin(), swept.end(), option) == swept.end())
            items.push_back(option + "=" + value_text(params[i], values[i]));
    }
    // A one-cell layout made only to read the text size and the gap, which do not depend on the
    // arguments.
    const SheetLayout any = layout_sheet(1, 1, 1, 1, 1);
    return pack_caption(items, any.text_size, sheet_width - 2 * any.gap);
}

// The lines should be the ones the layout was made for, since caption_height reserves room for
// caption_lines of them and no more.
void draw_sheet_caption(Frame& sheet, const SheetLayout& layout, const std::vector<std::string>& lines)
{
    OIIO::ImageBuf view = frame_view(sheet);
    const float text = level(kLabel8, sheet.bits), alpha = sheet.bits == 16 ? 32768.0f / 65535.0f : 1.0f;
    const float colour[4] = {alpha, text, text, text};
    const int width = layout.width - 2 * layout.gap;
    const OIIO::ROI strip(layout.gap, layout.gap + width, 0, layout.caption_height, 0, 1, 0, 4);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        // The first baseline is at 8 + 12 - 2 = 18 and the second at 33, within the 38 pixels that
        // two lines reserve.
        const int baseline = layout.gap + layout.text_size + static_cast<int>(n) * layout.line_height - 2;
        draw_caption(view, layout.gap, baseline, fit_caption(lines[n], layout.text_size, width), layout.text_size,
            colour, strip);
    }
}

namespace {

// The sweeps asked for (the default ones when none is), and the thumbnails' width, checked.
std::vector<Sweep> checked_sweeps(const std::vector<ParamInfo>& params, const ContactSheetOptions& options)
{
    // Order carries meaning from here on: of two sweeps the first gives the rows and the second
    // the columns, while a single one fills one row.
    std::vector<Sweep> sweeps;
    for (const std::string& text : options.sweeps) sweeps.push_back(parse_sweep(text));
    if (sweeps.empty()) sweeps = default_sweeps(params);
    if (sweeps.size() > 2) throw UsageError("--sweep: at most two sweeps (rows and columns)");
    // With the same option twice, the column's value would overwrite the row's in cell_options(),
    // and all rows would look alike.
    if (sweeps.size() == 2 && sweeps[0].option == sweeps[1].option)
        throw UsageError("--sweep " + sweeps[0].option + ": swept twice");
    if (options.thumb_width < 1 || options.thumb_width > kMaxThumbWidth)
        throw UsageError("--thumb-width: must be 1 to " + std::to_string(kMaxThumbWidth));
    return sweeps;
}

// Each sweep's values, checked and shown as a label shows them.
std::vector<std::vector<std::string>> shown_values(
    const std::vector<ParamInfo>& params, const std::vector<Sweep>& sweeps, const ContactSheetOptions& options)
{
    std::vector<std::vector<std::string>> shown(sweeps.size());
    for (std::size_t s = 0; s < sweeps.size(); ++s) {
        const ParamInfo* param = find_param(params, sweeps[s].option);
        if (!param) throw UsageError("--sweep " + sweeps[s].option + ": no such option");
        // Only an option typed on the command line conflicts with a sweep. A value that a preset
        // supplied is simply replaced, cell by cell.
        if (options.typed.count(sweeps[s].option))
            throw UsageError("--" + sweeps[s].option + " is swept; it cannot also be given");
        // The parsed value is used for the check and the label only; the cells are resolved later
        // from the original text.
        for (const std::string& value : sweeps[s].values) {
            const ParsedValue parsed = parse_param_value(*param, value);
            if (!parsed.ok) throw UsageError("--sweep " + sweeps[s].option + ": " + parsed.error);
            shown[s].push_back(value_text(*param, parsed.value));
        }
    }
    return shown;
}

// The fixed options, checked before anything is read; the swept ones at their first values.
std::vector<ParamValue> first_cell_values(const std::vector<ParamInfo>& params,
    const std::map<std::string, std::string>& given, const std::vector<Sweep>& sweeps)
{
    // A full set of values is needed to resolve anything, so the swept options borrow their first
    // values. The caption skips those options, so the choice does not show in it.
    std::map<std::string, std::string> first_cell = given;
    for (const Sweep& sweep : sweeps) first_cell[sweep.option] = sweep.values.front();
    return resolve_values(params, first_cell);
}

// The one picture the sheet is made of, and where it comes from.
struct SheetInput {
    StillPipes pipes;
    // The name used in messages and, for a file, the path opened; for a frame pattern it is the
    // path of the chosen frame.
    std::string name;
    // A clip, the bytes of standard input or an image file; open_input() returns with it set.
    std::shared_ptr<FrameSource> source;
    FrameHeader header;
};

// A frame of a sequence or of a clip is a still like any other, and so is a pipe's.
SheetInput open_input(const ContactSheetOptions& options)
{
    SheetInput in;
    in.pipes = check_still_pipes(options.input, options.output, options.format);
    in.name = options.input;
    in.source = options.clip;
    // A negative frame means none was given. With a pattern, the number picks a file:
    // shot.%04d.exr and frame 12 give shot.0012.exr.
    if (const auto pattern = parse_frame_pattern(options.input)) {
        if (options.frame < 0) throw UsageError(options.input + ": INPUT is a frame pattern: give --frame N");
        in.name = frame_path(*pattern, options.frame);
    } else if (options.frame >= 0 && !in.source) {
        throw UsageError("--frame needs INPUT to be a clip or a frame pattern, such as shot.%04d.exr");
    }
    if (!options.colorspace.empty()) {
        if (in.source)
            throw UsageError("--colorspace names the space of an image INPUT; a clip's pictures are display-referred "
                             "sRGB already");
        // The processor returned is not used here; asking for it now lets a failure come up before
        // the input is read.
        colour_processor(options.colorspace, true);
    }
    if (in.pipes.in) {
        // Standard input can be read only once, so its bytes are taken whole and the source serves
        // both the header and the pixels from them.
        in.source = std::make_shared<ImageBytesSource>(
            read_standard_input(in.pipes.in_format, options.max_pixels), options.max_pixels, "", options.colorspace);
        in.name = in.source->frame_name(0);
    }
    if (!in.source) check_input_file(in.name);
    if (!in.source)
        in.source = std::make_shared<ImageFileSource>(
            std::vector<std::string>{in.name}, options.max_pixels, "", options.colorspace);
    // The sheet is planned from this header, so run_contact_sheet() must read the same index, 0,
    // for the pixels.
    in.header = in.source->header(0);
    return in;
}

// The picture's size and the output checked before anything is rendered.
void check_files(const SheetInput& in, const ContactSheetOptions& options)
{
    check_image_size(in.name, in.header, options.max_pixels);
    // Holds the input file's identity for check_output(). It is emptied for a pipe, or when no
    // identity can be had, so that an unfilled entry is not passed on.
    std::vector<FileId> inputs(1);
    if (in.pipes.in || !file_id(in.name, inputs[0])) inputs.clear();
    if (!in.pipes.out) check_output(options.output, inputs, options.overwrite);
}

// The sheet's layout, its caption of the options not swept in it.
struct SheetPlan {
    SheetLayout layout;
    std::vector<std::string> caption;
};

SheetPlan plan_sheet(const std::vector<ParamInfo>& params, const std::vector<Sweep>& sweeps,
    const std::vector<ParamValue>& shared_values, const FrameHeader& header, const ContactSheetOptions& options)
{
    // With one sweep, front and back are the same entry: one row, and a column for each value.
    const int rows = sweeps.size() == 2 ? static_cast<int>(sweeps[0].values.size()) : 1;
    const int columns = static_cast<int>(sweeps.back().values.size());
    const int thumb_height = thumbnail_height(header.width, header.height, options.thumb_width);
    std::vector<std::string> swept_options;
    for (const Sweep& sweep : sweeps) swept_options.push_back(sweep.option);
    SheetPlan plan;
    // The caption wraps to the sheet's width, and its line count then sets the sheet's height, so
    // the layout is made twice. The width depends only on the columns and the thumbnail width, so
    // this first pass already has the final one.
    const int bare_width = layout_sheet(rows, columns, options.thumb_width, thumb_height, 1).width;
    plan.caption = sheet_caption(params, shared_values, swept_options, bare_width);
    plan.layout = layout_sheet(rows, columns, options.thumb_width, thumb_height, static_cast<int>(sweeps.size()),
        static_cast<int>(plan.caption.size()));
    const SheetLayout& layout = plan.layout;
    // layout_sheet() has bounded both sides, so the 64-bit product cannot overflow.
    if (static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height) > options.max_pixels)
        throw Failure(options.output + ": the contact sheet would be " + std::to_string(layout.width) + " x " +
            std::to_string(layout.height) + " pixels, more than the limit of " + std::to_string(options.max_pixels) +
            " (--max-pixels)");
    return plan;
}

// The options of the cell at (row, column), and its label, one line per sweep.
std::map<std::string, std::string> cell_options(const std::vector<Sweep>& sweeps,
    const std::vector<std::vector<std::string>>& shown, const std::map<std::string, std::string>& given, int row,
    int column, std::vector<std::string>& label)
{
    std::map<std::string, std::string> cell_given = given;
    // The index into each sweep's values. With two sweeps, row 1 and column 2 take value 1 of the
    // first and value 2 of the second; with one, the first entry is the column and the second goes
    // unused.
    const int picks[2] = {sweeps.size() == 2 ? row : column, column};
    for (std::size_t s = 0; s < sweeps.size(); ++s) {
        cell_given[sweeps[s].option] = sweeps[s].values[picks[s]];
        // Lines are appended, so the caller passes an empty label for each cell.
        label.push_back(sweeps[s].option + "=" + shown[s][picks[s]]);
    }
    return cell_given;
}

// Renders the thumbnail once per cell, each with its own values, into the sheet.
void render_cells(const Plugin& plugin, const ContactSheetOptions& options, const std::vector<Sweep>& sweeps,
    const std::vector<std::vector<std::string>>& shown, Frame& thumb, const SheetLayout& layout, Frame& sheet)
{
    // One buffer serves all cells, so each must be pasted into the sheet before the next render
    // overwrites it.
    Frame cell;
    cell.allocate(thumb.width, thumb.height, sheet.bits);
    HostContext context;
    context.threads = options.threads;
    context.stop = &stop_requested();
    Progress progress(double(layout.rows) * layout.columns, "cells", progress_wanted(options.quiet));
    for (int row = 0; row < layout.rows; ++row) {
        for (int column = 0; column < layout.columns; ++column) {
            std::vector<std::string> label;
            const std::vector<ParamValue> values =
                resolve_values(plugin.params, cell_options(sweeps, shown, options.given, row, column, label));
            // Every cell starts from the same thumbnail, not from the result of the cell before.
            FxWorld src = thumb.world(), dst = cell.world();
            render_frame(plugin, values, src, dst, context);
            paste_cell(sheet, cell, layout.cell_x(column), layout.cell_y(row));
            draw_cell_label(sheet, layout, row, column, label);
            // Counts finished cells: with 5 columns, row 1 and column 0 report 6.
            progress.update(double(row) * layout.columns + column + 1);
        }
    }
    progress.finish();
}

void write_sheet(Frame& sheet, const StillPipes& pipes, const ContactSheetOptions& options)
{
    // A sheet in a format without alpha (JPEG) is simply opaque: the thumbnails' alpha is no
    // channel of the input the user would miss, so the writer is not asked to warn of it.
    if (auto out = OIIO::ImageOutput::create(pipes.out ? pipes.out_format : options.output);
        out && !out->supports("alpha"))
        sheet.source.alpha = false;
    if (pipes.out) {
        StandardOutputSink(pipes.out_format).write(0, sheet);
        return;
    }
    // The pixels go to the temporary path that write_output() supplies, with the final path passed
    // alongside.
    write_output(
        options.output, options.overwrite, [&](const std::string& temp) { write_image(temp, options.output, sheet); });
}

}  // namespace

void run_contact_sheet(const Plugin& plugin, const ContactSheetOptions& options)
{
    const std::vector<Sweep> sweeps = checked_sweeps(plugin.params, options);
    const std::vector<std::vector<std::string>> shown = shown_values(plugin.params, sweeps, options);
    const std::vector<ParamValue> shared_values = first_cell_values(plugin.params, options.given, sweeps);
    const SheetInput in = open_input(options);
    check_files(in, options);
    const SheetPlan plan = plan_sheet(plugin.params, sweeps, shared_values, in.header, options);

    // Settled once for the picture, the thumbnail, the cells and the sheet, which must share it
    // because paste_cell() copies pixels without converting them.
    const int bits = render_depth(in.header.type, options.bits, plugin.deep_color());
    Frame picture;
    in.source->read(0, bits, picture);
    Frame thumb = make_thumbnail(picture, options.thumb_width, options.threads);
    // Releases the full-size pixels before the cells are rendered; only the thumbnail is needed
    // from here on.
    picture = Frame();
    Frame sheet = blank_sheet(plan.layout, bits, thumb.source);
    draw_sheet_caption(sheet, plan.layout, plan.caption);
    render_cells(plugin, options, sweeps, shown, thumb, plan.layout, sheet);
    write_sheet(sheet, in.pipes, options);
}

}  // namespace trellion
