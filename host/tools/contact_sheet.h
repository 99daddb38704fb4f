// `trellion contact-sheet`: one picture of labelled thumbnails of an input under a sweep of
// looks. Each cell is the thumbnail rendered through the plug-in like any frame, at the
// thumbnail's size, so a cell is exactly what `trellion render` makes of that thumbnail.
#pragma once

#include "host/io/frame.h"
#include "host/module/plugin_host.h"
#include "host/render/render.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trellion {

// One `--sweep OPTION=V1,V2,...`: the option (no leading "--") and its values as written.
struct Sweep {
    std::string option;
    std::vector<std::string> values;
};

// Splits "OPTION=V1,V2,..." (blanks around the parts are ignored). Throws UsageError.
Sweep parse_sweep(const std::string& text);

// The sweeps of a sheet without --sweep: every "X-Process Type" choice down the rows by every
// "Lens Type" choice across the columns, as the plug-in lists them.
std::vector<Sweep> default_sweeps(const std::vector<ParamInfo>& params);

// Where everything of a sheet lies. With one sweep its values run across a single row; with
// two the first runs down the rows and the second across the columns.
struct SheetLayout {
    int rows = 0, columns = 0;
    int thumb_width = 0, thumb_height = 0;
    int label_lines = 0;    // one per sweep
    int caption_lines = 0;  // of the settings every cell shares, on top
    int gap = 0, label_height = 0, text_size = 0, line_height = 0, caption_height = 0;
    int width = 0, height = 0;  // of the whole sheet
    int cell_x(int column) const { return gap + column * (thumb_width + gap); }
    int cell_y(int row) const { return caption_height + gap + row * (thumb_height + label_height + gap); }
    int label_y(int row) const { return cell_y(row) + thumb_height; }  // top of the label strip
};
SheetLayout layout_sheet(
    int rows, int columns, int thumb_width, int thumb_height, int label_lines, int caption_lines = 0);

// The settings every cell shares, "option=value" for each option not swept, in the plug-in's
// order, packed into lines as wide as the sheet (less its margins).
std::vector<std::string> sheet_caption(const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values,
    const std::vector<std::string>& swept, int sheet_width);

// Draws the caption lines across the top of the sheet.
void draw_sheet_caption(Frame& sheet, const SheetLayout& layout, const std::vector<std::string>& lines);

// The height of a thumbnail width pixels across of a picture of this size: in proportion,
// rounded, at least 1.
int thumbnail_height(int64_t picture_width, int64_t picture_height, int width);

// The thumbnail: frame scaled to width pixels across, its height in proportion (at least 1),
// at the frame's depth and with its alpha; a frame of that size already is copied as it is.
Frame make_thumbnail(const Frame& frame, int width, int threads);

// A sheet of the layout's size at bits, filled with the background.
Frame blank_sheet(const SheetLayout& layout, int bits, const FrameHeader& source);

// Draws a cell's label, one line per sweep ("option=value"), into the strip below the cell.
void draw_cell_label(
    Frame& sheet, const SheetLayout& layout, int row, int column, const std::vector<std::string>& lines);

struct ContactSheetOptions {
    std::string input;
    std::string output;
    int64_t frame = -1;                 // --frame N of a clip or a frame pattern INPUT; -1: not given
    std::shared_ptr<FrameSource> clip;  // frame N of a clip INPUT, from a caller that reads video
    std::vector<std::string> sweeps;    // as given to --sweep; empty: the default sweeps
    int thumb_width = 192;
    int threads = 0;  // 0: every core
    int bits = 0;     // 0: from the input
    bool quiet = false;
    bool overwrite = false;
    uint64_t max_pixels = kDefaultMaxPixels;
    std::string format;                        // --format of "-", standard input or output
    std::map<std::string, std::string> given;  // the look's options (no "--"), a preset's among them
    std::map<std::string, std::string> typed;  // those of them given on the command line
    std::string colorspace;  // --colorspace: the space of an image INPUT, converted to the sheet's sRGB
};

// The whole command. Throws UsageError or Failure; leaves no partial output.
void run_contact_sheet(const Plugin& plugin, const ContactSheetOptions& options);

}  // namespace trellion
