// The settings the benchmarks render: the parameter defaults and the looks users reach for most,
// by parameter name.
#pragma once

#include "tests/support/settings.h"

#include <cstddef>

struct NamedLook {
    const char* name;
    trellion_test::Settings settings;  // with a layer's size, settings.info(width, height)
};

inline const NamedLook kLooks[] = {
    {"defaults", trellion_test::Settings()},
    {"neutral",
        trellion_test::Settings()
            .with("Vignetting Amount", 0)
            .with("Dodge", 0)
            .with("X-Process", 0)
            .with("X-Process Type", "Type1")},
    {"E6C41", trellion_test::Settings().with("X-Process Type", "E6C41")},
    {"BW", trellion_test::Settings().with("X-Process Type", "BW")},
    {"Vintage", trellion_test::Settings().with("X-Process Type", "Vintage")},
    {"F.Zuiko", trellion_test::Settings().with("Lens Type", "F.Zuiko")},
    {"Warm Lens", trellion_test::Settings().with("Lens Type", "Warm Lens")},
    {"Type2 tint+contrast+brightness",
        trellion_test::Settings()
            .with("Color", 60)
            .with("Color Type", "Type2")
            .with("Contrast", 128)
            .with("Brightness", 1.4)},
};
inline constexpr std::size_t kLookCount = sizeof(kLooks) / sizeof(kLooks[0]);
