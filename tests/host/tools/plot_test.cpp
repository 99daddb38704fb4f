// The tone plot measures the look through the plug-in at the layer's centre. Its table must
// be the look at the centre: the identity for neutral settings, the grey identity for "BW" at
// full strength, and for any other look exactly what the look gives a pixel at distance 0.
#include "tests/support/images.h"
#include "tests/support/settings.h"
#include "tests/support/support.h"

#include "host/tools/plot.h"
#include "look/look.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>

namespace {

using trellion_test::run_trellion;
using trellion_test::Settings;
using trellion_test::TempDir;

const std::vector<std::string> kNeutral = {"--vignetting-amount", "0", "--dodge", "0", "--color", "0", "--contrast",
    "0", "--brightness", "1", "--x-process", "0", "--lens-type", "normal"};

// The table's rows: level, then for each ramp (grey, red, green, blue) the output r, g, b;
// written to a file, or with to_stdout by --table - to standard output.
std::vector<std::vector<int>> plot_table(const std::vector<std::string>& options, int bits, bool to_stdout = false)
{
    TempDir dir;
    std::vector<std::string> args{"plot", dir.file("plot.png"), "--table", to_stdout ? "-" : dir.file("plot.csv"),
        "--bits", std::to_string(bits)};
    args.insert(args.end(), options.begin(), options.end());
    const trellion_test::RunResult run = run_trellion(args);
    EXPECT_EQ(run.status, 0) << run.err;
    if (to_stdout) {
        EXPECT_EQ(dir.list().size(), 1u) << "only the plot is a file";
    }
    std::istringstream text(to_stdout ? run.out : trellion_test::read_file(dir.file("plot.csv")));
    std::string line;
    std::getline(text, line);
    EXPECT_EQ(line.rfind("level,grey_ramp_red,grey_ramp_green,grey_ramp_blue,red_ramp_red", 0), 0u) << line;
    std::vector<std::vector<int>> rows;
    while (std::getline(text, line)) {
        std::vector<int> row;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) row.push_back(std::stoi(cell));
        EXPECT_EQ(row.size(), 13u) << line;
        rows.push_back(row);
    }
    EXPECT_EQ(rows.size(), bits == 16 ? 257u : 256u);
    EXPECT_TRUE(trellion_test::read_file_image(dir.file("plot.png")).width > 0);
    return rows;
}

TEST(TonePlot, NeutralSettingsGiveTheIdentityOnEveryRampAtBothDepths)
{
    for (int bits : {8, 16}) {
        for (const std::vector<int>& row : plot_table(kNeutral, bits)) {
            const int level = row[0];
            for (int ramp = 0; ramp < 4; ++ramp)
                for (int channel = 0; channel < 3; ++channel) {
                    const int in = ramp == 0 || ramp - 1 == channel ? level : 0;
                    ASSERT_EQ(row[1 + ramp * 3 + channel], in)
                        << bits << " bits, " << trellion::ramp_name(ramp) << " ramp, level " << level;
                }
        }
    }
}

TEST(TonePlot, BlackAndWhiteAtFullStrengthKeepsTheGreyRampAndTurnsColoursGrey)
{
    std::vector<std::string> options = kNeutral;
    *(std::find(options.begin(), options.end(), "--x-process") + 1) = "255";
    options.insert(options.end(), {"--x-process-type", "BW"});
    for (const std::vector<int>& row : plot_table(options, 8)) {
        for (int channel = 0; channel < 3; ++channel) ASSERT_EQ(row[1 + channel], row[0]) << "grey level " << row[0];
        for (int ramp = 1; ramp < 4; ++ramp) {
            EXPECT_EQ(row[1 + ramp * 3], row[2 + ramp * 3]) << trellion::ramp_name(ramp) << " level " << row[0];
            EXPECT_EQ(row[1 + ramp * 3], row[3 + ramp * 3]) << trellion::ramp_name(ramp) << " level " << row[0];
        }
    }
}

// The look itself at the centre of a 2 x 2 layer, for a look that uses every stage the centre
// sees: dodge, tint, contrast, brightness, a cross-process curve and a lens.
TEST(TonePlot, MeasuresTheLookAtTheCentrePixel)
{
    struct Look {
        std::vector<std::string> options;
        LookInfo info;
    };
    // The plot measures the centre pixel of a 2 x 2 layer.
    const std::vector<Look> looks = {
        {{}, Settings().info(2, 2)},
        {{"--dodge", "200", "--color", "-90", "--color-type", "2", "--contrast", "120", "--brightness", "1.4",
             "--x-process", "180", "--x-process-type", "E6C41", "--lens-type", "F.Zuiko"},
            Settings()
                .with("Dodge", 200)
                .with("Color", -90)
                .with("Color Type", 2)
                .with("Contrast", 120)
                .with("Brightness", 1.4)
                .with("X-Process", 180)
                .with("X-Process Type", "E6C41")
                .with("Lens Type", "F.Zuiko")
                .info(2, 2)},
        {{"--vignetting-radius", "0", "--brightness", "0.3", "--x-process-type", "vintage", "--lens-type", "4"},
            Settings()
                .with("Vignetting Radius", 0)
                .with("Brightness", 0.3)
                .with("X-Process Type", "Vintage")
                .with("Lens Type", 4)
                .info(2, 2)},
    };
    for (const Look& look : looks) {
        const std::vector<std::vector<int>> rows = plot_table(look.options, 8);
        for (const std::vector<int>& row : rows)
            for (int ramp = 0; ramp < 4; ++ramp) {
                const std::array<int, 3> c = trellion::ramp_colour(ramp, row[0]);
                const PF_Pixel in{255, uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])};
                PF_Pixel out{};
                LookInfo info = look.info;
                MySimpleGainFunc8(&info, 1, 1, &in, &out);
                ASSERT_EQ((std::vector<int>{row[1 + ramp * 3], row[2 + ramp * 3], row[3 + ramp * 3]}),
                    (std::vector<int>{out.red, out.green, out.blue}))
                    << trellion::ramp_name(ramp) << " ramp, level " << row[0];
            }
    }
}

// With --colorspace the levels are of that space: each row is what a render with the same
// --colorspace makes of a 2 x 2 image of that level, at its centre pixel; sRGB, the look's own
// space, is the plain plot.
TEST(TonePlot, ColourSpaceLevelsAreThoseOfARenderInThatSpace)
{
    const std::vector<std::string> look = {"--contrast", "40", "--dodge", "150", "--vignetting-amount", "0"};
    std::vector<std::string> with_space = look;
    with_space.insert(with_space.end(), {"--colorspace", "linear"});
    const std::vector<std::vector<int>> linear = plot_table(with_space, 8);
    std::vector<std::string> as_srgb = look;
    as_srgb.insert(as_srgb.end(), {"--colorspace", "sRGB"});
    EXPECT_EQ(plot_table(as_srgb, 8), plot_table(look, 8));
    EXPECT_NE(linear, plot_table(look, 8));
    TempDir dir;
    for (const int level : {0, 1, 37, 128, 200, 254, 255}) {
        SCOPED_TRACE(level);
        trellion_test::Image grey{2, 2, 3, "uint8", std::vector<double>(12, level)};
        write_test_image(dir.file("in.png"), grey);
        std::vector<std::string> args = {"render", dir.file("in.png"), dir.file("out.png"), "-y", "-q"};
        args.insert(args.end(), with_space.begin(), with_space.end());
        const trellion_test::RunResult r = run_trellion(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const trellion_test::FileImage out = trellion_test::read_file_image(dir.file("out.png"));
        ASSERT_EQ(linear.at(size_t(level))[0], level);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(linear[size_t(level)][1 + c], out.at(1, 1, c)) << "channel " << c;
    }
    const trellion_test::RunResult unknown = run_trellion({"plot", dir.file("p.png"), "--colorspace", "lineer"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("did you mean linear?"), std::string::npos) << unknown.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("p.png")));
}

TEST(TonePlot, TableOnStandardOutputIsTheFilesTable)
{
    const std::vector<std::string> look = {"--x-process-type", "E6C41", "--contrast", "80"};
    EXPECT_EQ(plot_table(look, 8, true), plot_table(look, 8));
}

TEST(TonePlot, RefusesBadDepthAndValuesAndWritesNothing)
{
    TempDir dir;
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"--bits", "12"}, {"--dodge", "nan"},
             {"--lens-type", "pinhole"}, {"--table", dir.file("plot.png")}}) {
        std::vector<std::string> args{"plot", dir.file("plot.png"), "--table", dir.file("plot.csv")};
        args.insert(args.end(), bad.begin(), bad.end());
        const trellion_test::RunResult run = run_trellion(args);
        EXPECT_EQ(run.status, 2) << bad[0] << ": " << run.err;
        EXPECT_TRUE(dir.list().empty()) << bad[0];
    }
}

}  // namespace
