// Which outputs record the settings of their render, by the format their name gives their writer.
#include <gtest/gtest.h>

#include "host/render/render_plan.h"

namespace trellion {
namespace {

TEST(RenderPlan, OutputsOfFormatsWithAPlaceForTheSettingsRecordThem)
{
    const std::pair<const char*, bool> cases[] = {{"out.0001.exr", true}, {"OUT.EXR", true}, {"out.png", true},
        {"out.tif", true}, {"out.TIFF", true}, {"out.tx", true}, {"out.jpg", false}, {"out.dpx", false},
        {"out.webp", false}, {"out", false}, {"out.exr/frame", false}, {"out.nothing", false}};
    for (const auto& [output, records] : cases) EXPECT_EQ(records_settings(output), records) << output;
}

}  // namespace
}  // namespace trellion
