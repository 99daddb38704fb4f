// The page's files and the shipped presets, embedded into the binary when it is built (generated from host/preview/web).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace trellion::preview {

struct Asset {
    std::string name;  // "index.html", "preview.js", ...
    std::string type;  // its Content-Type
    const char* data;
    size_t size;
};

const std::vector<Asset>& assets();
// The presets shipped in the project's presets/ folder, "toy-camera.preset", ...
const std::vector<Asset>& shipped_presets();

}  // namespace trellion::preview
