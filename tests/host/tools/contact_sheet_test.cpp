// A contact sheet is a grid of single renders: every cell must be, byte for byte, what
// `trellion render` makes of the same thumbnail with the same settings, in the place and under
// the label that its sweep values give.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include "host/tools/contact_sheet.h"
#include "host/io/image_io.h"
#include "host/tools/picture.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>

namespace {

using trellion_test::FileImage;
using trellion_test::run_trellion;
using trellion_test::TempDir;

// One swept option: the value passed on each single render and the label line the cell shows.
struct Axis {
    // Without the leading dashes, which are added when the single render's arguments are built.
    std::string option;
    // The two differ where the command accepts a looser spelling than it shows: "3" is rendered
    // with, but the label reads "lens-type=Expired Film".
    std::vector<std::pair<std::string, std::string>> values;  // (value to render with, label line)
};

// One sheet to make and what must be in it. sheet_args and fixed_args have to agree on every
// option that is not swept, or the single renders would differ from the cells.
struct SheetCase {
    const char* name;
    int input_width, input_height, channels, bits;
    int thumb_width;
    // Left empty, the command falls back on its own two sweeps.
    std::vector<std::string> sheet_args;  // --sweep and the options for every cell
    std::vector<std::string> fixed_args;  // the same options for a single render
    std::vector<Axis> axes;               // rows then columns; one axis: a single row
    // Swept options are missing here, as their values differ from cell to cell and stand in the
    // labels instead.
    std::vector<std::string> caption;     // the settings every cell shares, as the sheet's top shows them
};

// Test names, not bytes, in listings.
void PrintTo(const SheetCase& c, std::ostream* os)
{
    *os << c.name;
}

// An axis of choices already spelled as the label shows them, so one name serves both as the value
// and in the label.
Axis choices(const std::string& option, const std::vector<std::string>& names)
{
    Axis axis{option, {}};
    for (const std::string& name : names) axis.values.push_back({name, option + "=" + name});
    return axis;
}

// Built on the first call and kept until the program ends, so the reference handed out stays
// valid.
const std::vector<SheetCase>& sheet_cases()
{
    // The first case has 8 process types by 4 lenses, 32 cells in all. The second puts spaces
    // around its sweep values and writes "bw" in lower case, yet expects "vignetting-amount=100.5"
    // and "BW". The third names one lens by its number, and its thumbnail width equals the input's
    // 30 pixels.
    static const std::vector<SheetCase> cases = {
        {"DefaultIsCrossProcessByLens", 96, 64, 3, 8, 40, {}, {},
            {choices("x-process-type", {"Type1", "Type2", "Type3", "Type4", "Type5", "E6C41", "BW", "Vintage"}),
                choices("lens-type", {"Normal", "F.Zuiko", "Expired Film", "Warm Lens"})},
            {"vignetting-radius=170", "vignetting-amount=100", "dodge=129", "color=0", "color-type=Type1", "contrast=0",
                "brightness=1", "x-process=255"}},
        {"TwoSliderSweepsAtSixteenBitsWithAlpha", 50, 30, 4, 16, 24,
            {"--sweep", "x-process=0,255", "--sweep", "vignetting-amount = 0, 100.5 ,255", "--dodge", "50",
                "--x-process-type", "bw"},
            {"--dodge", "50", "--x-process-type", "bw"},
            {{"x-process", {{"0", "x-process=0"}, {"255", "x-process=255"}}},
                {"vignetting-amount",
                    {{"0", "vignetting-amount=0"}, {"100.5", "vignetting-amount=100.5"},
                        {"255", "vignetting-amount=255"}}}},
            {"vignetting-radius=170", "dodge=50", "color=0", "color-type=Type1", "contrast=0", "brightness=1",
                "x-process-type=BW", "lens-type=Normal"}},
        {"OneSweepIsOneRowAtTheInputsOwnSize", 30, 20, 3, 8, 30,
            {"--sweep=lens-type=normal,warm lens,3", "--color", "-60"}, {"--color", "-60"},
            {{"lens-type",
                {{"normal", "lens-type=Normal"}, {"warm lens", "lens-type=Warm Lens"},
                    {"3", "lens-type=Expired Film"}}}},
            {"vignetting-radius=170", "vignetting-amount=100", "dodge=129", "color=-60", "color-type=Type1",
                "contrast=0", "brightness=1", "x-process=255", "x-process-type=Type2"}},
    };
    return cases;
}

class ContactSheet : public ::testing::TestWithParam<SheetCase> { };

// Builds the expected sheet from separate runs of the render command and the sheet's own drawing
// functions, then compares it with the file that the contact-sheet command wrote. Layout, caption
// and label drawing are shared by both sides, so this test checks what is placed where, not how
// the text looks.
TEST_P(ContactSheet, CellsAreSingleRendersOfTheThumbnailInSweepOrderUnderTheirLabels)
{
    const SheetCase& c = GetParam();
    TempDir dir;
    const std::string input = dir.file("in.png"), sheet_path = dir.file("sheet.png");
    trellion_test::write_test_image(input, c.input_width, c.input_height, c.channels, c.bits);

    // The sweeps before the file names: a sweep takes one value, not the names after it.
    std::vector<std::string> args{"contact-sheet"};
    args.insert(args.end(), c.sheet_args.begin(), c.sheet_args.end());
    args.insert(args.end(), {input, sheet_path, "--thumb-width", std::to_string(c.thumb_width)});
    const trellion_test::RunResult run = run_trellion(args);
    ASSERT_EQ(run.status, 0) << run.err;

    // The thumbnail as a file of its own, rendered once per cell like any still.
    trellion::Frame frame;
    // Read at the case's own depth, so the thumbnail is scaled from the same kind of samples as
    // the sheet is expected to hold.
    trellion::read_image(input, c.bits, trellion::kDefaultMaxPixels, frame);
    const trellion::Frame thumb = trellion::make_thumbnail(frame, c.thumb_width, 0);
    const std::string thumb_path = dir.file("thumb.png");
    trellion_test::write_frame(thumb_path, thumb);

    // With two axes the first gives the rows and the last the columns. With one there is no row
    // axis, and the null pointer stands for a single unlabelled row.
    const Axis* row_axis = c.axes.size() == 2 ? &c.axes[0] : nullptr;
    const Axis& column_axis = c.axes.back();
    const int rows = row_axis ? static_cast<int>(row_axis->values.size()) : 1;
    const int columns = static_cast<int>(column_axis.values.size());
    // Laid out twice: packing the caption needs the sheet's width and text size, while the final
    // layout needs to know how many lines the caption packed into. This first pass has no caption
    // lines.
    const trellion::SheetLayout bare =
        trellion::layout_sheet(rows, columns, thumb.width, thumb.height, static_cast<int>(c.axes.size()));
    // A gap is kept free at either side, hence the width less two gaps.
    const std::vector<std::string> caption =
        trellion::pack_caption(c.caption, bare.text_size, bare.width - 2 * bare.gap);
    // From here on only this layout counts; its positions serve both for building the expected
    // sheet and for cutting regions out of the two files.
    const trellion::SheetLayout layout = trellion::layout_sheet(
        rows, columns, thumb.width, thumb.height, static_cast<int>(c.axes.size()), int(caption.size()));

    // The expected sheet, put together from the settings every cell shares, the single renders
    // and the expected labels.
    trellion::Frame expected = trellion::blank_sheet(layout, c.bits, thumb.source);
    // The caption is drawn once for the sheet, before the cells are filled in.
    trellion::draw_sheet_caption(expected, layout, caption);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            // Every cell is rendered to the same file name, so -y is needed to let the second and
            // later renders replace it.
            std::vector<std::string> render{"render", thumb_path, dir.file("cell.png"), "-y"};
            render.insert(render.end(), c.fixed_args.begin(), c.fixed_args.end());
            std::vector<std::string> label;
            if (row_axis) {
                render.insert(render.end(), {"--" + row_axis->option, row_axis->values[row].first});
                label.push_back(row_axis->values[row].second);
            }
            // The column's option and label line come after the row's; the order of the lines
            // matters, since the label is drawn from this list.
            render.insert(render.end(), {"--" + column_axis.option, column_axis.values[column].first});
            label.push_back(column_axis.values[column].second);
            const trellion_test::RunResult single = run_trellion(render);
            ASSERT_EQ(single.status, 0) << single.err;

            trellion::Frame cell;
            trellion::read_image(dir.file("cell.png"), c.bits, trellion::kDefaultMaxPixels, cell);
            // A cell of another size would make the copy below land on the wrong pixels or run
            // past the sheet, so a mismatch ends the test here.
            ASSERT_EQ(cell.width, thumb.width);
            ASSERT_EQ(cell.height, thumb.height);
            for (int y = 0; y < cell.height; ++y)
                for (int x = 0; x < cell.width; ++x) {
                    // Both indexes are row times width plus column, each with its own image's
                    // width. In a 40 pixel wide cell, x 2 and y 1 is pixel 42, while in the sheet
                    // the cell's corner is added first and the row is multiplied by the sheet's
                    // width.
                    const std::size_t from = std::size_t(y) * cell.width + x;
                    const std::size_t to =
                        std::size_t(layout.cell_y(row) + y) * expected.width + layout.cell_x(column) + x;
                    // A frame's pixels are in p16 at 16 bits and in p8 at 8, so the depth picks
                    // the array on both sides.
                    if (c.bits == 16)
                        expected.p16[to] = cell.p16[from];
                    else
                        expected.p8[to] = cell.p8[from];
                }
            // Drawn with the final layout, so the label lies below the caption's lines as well.
            trellion::draw_cell_label(expected, layout, row, column, label);
        }
    // The expected sheet goes through a file too, so that both sides are compared as samples read
    // back from a PNG.
    const std::string expected_path = dir.file("expected.png");
    trellion_test::write_frame(expected_path, expected);

    const FileImage got = trellion_test::read_file_image(sheet_path),
                    want = trellion_test::read_file_image(expected_path);
    // Size, channels and depth are asserted first, because the regions below are cut at the
    // layout's positions and mean nothing in an image of another shape.
    ASSERT_EQ(got.width, layout.width);
    ASSERT_EQ(got.height, layout.height);
    ASSERT_EQ(got.channels, c.channels);
    ASSERT_EQ(got.bits, c.bits);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            // Compared cell by cell ahead of the whole sheet, so that a failure says which render
            // or label is wrong.
            EXPECT_EQ(trellion_test::region(got, layout.cell_x(column), layout.cell_y(row), thumb.width, thumb.height),
                trellion_test::region(want, layout.cell_x(column), layout.cell_y(row), thumb.width, thumb.height))
                << "cell at row " << row << ", column " << column;
            EXPECT_EQ(trellion_test::region(
                          got, layout.cell_x(column), layout.label_y(row), thumb.width, layout.label_height),
                trellion_test::region(
                    want, layout.cell_x(column), layout.label_y(row), thumb.width, layout.label_height))
                << "label at row " << row << ", column " << column;
        }
    // Compares every sample, and so also covers the caption, the gaps and the background. It fails
    // along with any cell or label above; only when it fails alone is the difference elsewhere.
    // EXPECT_TRUE keeps gtest from printing the sample arrays.
    EXPECT_TRUE(got.samples == want.samples) << "the sheet outside its cells and labels";
}

// The case's name becomes the end of the test's name, so it has to be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Sweeps, ContactSheet, ::testing::ValuesIn(sheet_cases()),
    [](const auto& info) { return std::string(info.param.name); });

// The labels are really there: a label strip differs from the bare background, and two cells
// with different settings carry different labels.
TEST(ContactSheetLabels, AreDrawnAndDifferBetweenCells)
{
    // One row of two cells, each 120 by 20 pixels with room for two label lines.
    const trellion::SheetLayout layout = trellion::layout_sheet(1, 2, 120, 20, 2);
    trellion::FrameHeader header;
    header.channels = 3;
    trellion::Frame sheet = trellion::blank_sheet(layout, 8, header);
    // Copied before any label is drawn, as the background to compare with.
    const trellion::Frame blank = sheet;
    trellion::draw_cell_label(sheet, layout, 0, 0, {"x-process-type=E6C41", "lens-type=Normal"});
    trellion::draw_cell_label(sheet, layout, 0, 1, {"x-process-type=BW", "lens-type=Normal"});
    // Collects all four channels of the label strip under one column, as wide as the thumbnail, so
    // two strips can be compared as plain lists.
    const auto strip = [&](const trellion::Frame& f, int column) {
        std::vector<uint8_t> values;
        for (int y = layout.label_y(0); y < layout.label_y(0) + layout.label_height; ++y)
            for (int x = layout.cell_x(column); x < layout.cell_x(column) + layout.thumb_width; ++x) {
                const PF_Pixel& p = f.p8[std::size_t(y) * f.width + x];
                values.insert(values.end(), {p.alpha, p.red, p.green, p.blue});
            }
        return values;
    };
    EXPECT_NE(strip(sheet, 0), strip(blank, 0));
    // The second line, the lens, is the same in both labels, so the difference must come from the
    // first.
    EXPECT_NE(strip(sheet, 0), strip(sheet, 1));
    // Nothing is drawn over the thumbnails.
    for (int y = layout.cell_y(0); y < layout.label_y(0); ++y)
        for (int x = 0; x < layout.width; ++x) {
            // The rows run from the cell's top to just above its label, and across the full sheet
            // width, gaps included.
            const std::size_t i = std::size_t(y) * sheet.width + x;
            ASSERT_EQ(sheet.p8[i].red, blank.p8[i].red) << x << "," << y;
        }
}

// Scaling and rendering are spread over the cores; the sheet may not depend on how.
TEST(ContactSheetThreads, OneThreadAndEveryCoreMakeTheSameBytes)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 640, 400, 4, 16);
    // Each run writes to a file named after its thread count, sheet-1.png and sheet-7.png, which
    // are read back below.
    for (const char* threads : {"1", "7"}) {
        const trellion_test::RunResult run =
            run_trellion({"contact-sheet", dir.file("in.png"), dir.file(std::string("sheet-") + threads + ".png"),
                "--thumb-width", "150", "--threads", threads, "--sweep", "dodge=0,255"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // Without --threads the command chooses the count itself.
    const trellion_test::RunResult every = run_trellion({"contact-sheet", dir.file("in.png"), dir.file("sheet-all.png"),
        "--thumb-width", "150", "--sweep", "dodge=0,255"});
    ASSERT_EQ(every.status, 0) << every.err;
    // Whole files are compared, not only pixels, so the encoded PNG must not vary with the thread
    // count either.
    const std::string one = trellion_test::read_file(dir.file("sheet-1.png"));
    EXPECT_EQ(one, trellion_test::read_file(dir.file("sheet-7.png")));
    EXPECT_EQ(one, trellion_test::read_file(dir.file("sheet-all.png")));
}

// A sheet of an RGBA input is written without a word into a format that has no alpha (the
// sheet is opaque there), and keeps its alpha where the format holds one.
TEST(ContactSheetAlpha, IsDroppedQuietlyWhereTheFormatHasNone)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.exr"), trellion_test::make_image(40, 30, 4, "half", 3));
    struct Case {
        const char* output;
        int channels;
    };
    // The same four-channel input each time; only the output's extension changes, and with it the
    // channels expected: three for JPEG, four for PNG and OpenEXR.
    for (const Case& c : {Case{"sheet.jpg", 3}, Case{"sheet.png", 4}, Case{"sheet.exr", 4}}) {
        const trellion_test::RunResult run = run_trellion(
            {"contact-sheet", dir.file("in.exr"), dir.file(c.output), "--thumb-width", "20", "--sweep", "dodge=0,255"});
        ASSERT_EQ(run.status, 0) << run.err;
        // (make_image's half samples go past 1, which is said; the channels are not.)
        EXPECT_EQ(run.err.find("channel A"), std::string::npos) << c.output << ": " << run.err;
        // Reading the file back shows what was really stored, which the missing notice alone would
        // not.
        EXPECT_EQ(trellion_test::read_test_image(dir.file(c.output)).channels, c.channels) << c.output;
    }
}

// Arguments that must be refused, with a piece of the text that standard error has to contain.
struct BadSheet {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

// Test names, not bytes, in listings.
void PrintTo(const BadSheet& c, std::ostream* os)
{
    *os << c.name;
}

class ContactSheetUsage : public ::testing::TestWithParam<BadSheet> { };

TEST_P(ContactSheetUsage, IsRefusedWithItsReasonAndWritesNothing)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 20, 10, 3, 8);
    // The file names come first here and the bad options after them, the reverse of the order used
    // for the sheets above.
    std::vector<std::string> args{"contact-sheet", dir.file("in.png"), dir.file("sheet.png")};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const trellion_test::RunResult run = run_trellion(args);
    // A refused command line ends with status 2, so a run that fails for some other reason with
    // another status does not pass.
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // The input must be the only file left in the folder, which rules out a partly written sheet
    // or a leftover temporary file there.
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});
}

// The messages looked for are those that help the user: an out-of-range value must be answered
// with the range, "0 to 255", and an unknown lens with a choice that does exist, "Warm Lens".
// SweptTwice repeats one option, while ThreeSweeps uses three different ones, so each meets its
// own limit.
INSTANTIATE_TEST_SUITE_P(Bad, ContactSheetUsage,
    ::testing::ValuesIn(std::vector<BadSheet>{
        {"UnknownOption", {"--sweep", "sparkle=1,2"}, "sparkle"},
        {"NoEquals", {"--sweep", "dodge"}, "OPTION=VALUE"},
        {"EmptyValue", {"--sweep", "dodge=1,,2"}, "empty value"},
        {"ValueOutOfRange", {"--sweep", "dodge=0,300"}, "0 to 255"},
        {"UnknownChoice", {"--sweep", "lens-type=normal,fisheye"}, "Warm Lens"},
        {"SweptAndGiven", {"--sweep", "dodge=0,10", "--dodge", "5"}, "--dodge"},
        {"SweptTwice", {"--sweep", "dodge=0,10", "--sweep", "dodge=1"}, "twice"},
        {"ThreeSweeps", {"--sweep", "dodge=0", "--sweep", "color=0", "--sweep", "contrast=0"}, "at most two"},
        {"ZeroThumbWidth", {"--thumb-width", "0"}, "--thumb-width"},
    }),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
