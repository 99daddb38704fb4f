// The values several commands share reach each command's options through one function: every
// field the options have of that name, those of the render they hold, and nothing else.
#include "host/farm/farm.h"
#include "host/preview/preview.h"
#include "host/shared_options.h"
#include "host/tools/contact_sheet.h"
#include "host/tools/plot.h"

#include <gtest/gtest.h>

using namespace trellion;

namespace {

SharedOptions given_shared(int bits)
{
    SharedOptions shared;
    shared.threads = 3;
    shared.bits = bits;
    shared.quiet = true;
    shared.overwrite = true;
    shared.max_pixels = 1234;
    shared.format = "tiff";
    shared.bits_given = bits != 0;
    shared.max_pixels_given = true;
    shared.typed = {{"dodge", "5"}};
    shared.given = {{"dodge", "5"}, {"color", "2"}};
    return shared;
}

TEST(SharedOptions, ReachEveryFieldOfThatName)
{
    const SharedOptions shared = given_shared(16);
    RenderOptions render;
    take_shared(shared, render);
    EXPECT_EQ(render.threads, 3);
    EXPECT_EQ(render.bits, 16);
    EXPECT_TRUE(render.quiet);
    EXPECT_TRUE(render.overwrite);
    EXPECT_EQ(render.max_pixels, 1234u);
    EXPECT_EQ(render.format, "tiff");
    EXPECT_EQ(render.given, shared.given);

    // A command with fewer of them takes those it has; the look's typed options too.
    preview::PreviewOptions preview;
    take_shared(shared, preview);
    EXPECT_EQ(preview.threads, 3);
    EXPECT_EQ(preview.max_pixels, 1234u);
    EXPECT_EQ(preview.given, shared.given);
    ContactSheetOptions sheet;
    take_shared(shared, sheet);
    EXPECT_EQ(sheet.typed, shared.typed);
    EXPECT_EQ(sheet.given, shared.given);
}

TEST(SharedOptions, ReachTheRenderAnOptionsHolds)
{
    farm::SubmitOptions submit;
    take_shared(given_shared(8), submit);
    EXPECT_TRUE(submit.bits_given);
    EXPECT_TRUE(submit.max_pixels_given);
    EXPECT_EQ(submit.render.threads, 3);
    EXPECT_EQ(submit.render.bits, 8);
    EXPECT_EQ(submit.render.given.size(), 2u);
}

TEST(SharedOptions, NoDepthGivenKeepsTheCommandsOwnDefault)
{
    PlotOptions plot;  // plots at 8 bits unless told
    take_shared(given_shared(0), plot);
    EXPECT_EQ(plot.bits, 8);
    EXPECT_EQ(plot.threads, 3);
    take_shared(given_shared(16), plot);
    EXPECT_EQ(plot.bits, 16);
}

}  // namespace
