// Loading the effect module and driving it through its two entry points: registration,
// global set-up, parameter set-up, About, and the render of one frame.
#pragma once

#include "api/effect_api.h"
#include "host/module/iterate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace trellion {

struct Registration {
    std::string name, match_name, category, entry_point;
    uint32_t kind = 0;
    int32_t api_major = 0, api_minor = 0, reserved = 0;
};

// One parameter as the plug-in defined it, copied out of the reused record.
struct ParamInfo {
    int32_t id = 0;
    int32_t type = 0;  // FX_PARAM_FLOAT_SLIDER or FX_PARAM_POPUP
    std::string name;
    FxFloatSliderDef slider{};         // for sliders
    int32_t popup_default = 0;         // for pop-ups, counted from 1
    std::vector<std::string> choices;  // for pop-ups
};

// One parameter's value on render: a double for a slider, a choice from 1 for a pop-up.
struct ParamValue {
    double number = 0;
    int32_t choice = 0;
};

struct Plugin {
    std::string path;
    Registration registration;
    uint32_t version = 0;  // the global set-up's version word
    uint32_t out_flags = 0;
    std::vector<ParamInfo> params;  // positions 1.. of the render's parameter list

    bool deep_color() const { return (out_flags & FX_OUT_FLAG_DEEP_COLOR) != 0; }

    void* module = nullptr;
    FxEffectMainFn effect_main = nullptr;
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin();
};

// The folder of the running executable (/proc/self/exe), "." if it cannot be read.
std::string program_folder();

// The module beside the running executable (<program folder>/Trellion.so, as in the build
// tree), else where an install puts it: <program folder>/../lib/trellion/Trellion.so.
std::string default_plugin_path();

// --plugin if given, else $TRELLION_PLUGIN if set, else the default.
std::string choose_plugin_path(const std::string& option);

// Loads, registers and sets up the module; throws Failure naming the module and the reason.
std::unique_ptr<Plugin> load_plugin(const std::string& path);

// The About text, with the plug-in's carriage returns as line breaks.
std::string plugin_about(const Plugin& plugin);

// "1.0 (build 1)" from a version word.
std::string version_text(uint32_t version);

// How a render sees its layer: by default the whole layer at full resolution. A reduced
// render (a preview) hands the plug-in the layer downsampled by 1/downsample both ways, with
// the layer's full size, as a compositing host does, so the look keeps its geometry; area
// limits the pixels made to a part of dst. origin is where src's first pixel lies on the
// layer, at the render's size: a world may cover part of the layer (a bounding box) or reach
// past its edges (overscan), and every pixel is rendered at its place on the layer.
struct RenderView {
    int32_t layer_width = 0;  // 0: src's size
    int32_t layer_height = 0;
    uint32_t downsample = 1;
    const FxRect* area = nullptr;
    int32_t origin_x = 0;
    int32_t origin_y = 0;
};

// Renders src into dst (same size and depth) with one value per parameter. context carries
// the thread count, progress and the stop flag. Throws Failure (or Interrupted).
void render_frame(const Plugin& plugin, const std::vector<ParamValue>& values, FxWorld& src, FxWorld& dst,
    HostContext& context, const RenderView& view = {});

// A parameter's default, and the plug-in's defaults, one per parameter.
ParamValue default_value(const ParamInfo& param);
std::vector<ParamValue> default_values(const Plugin& plugin);

}  // namespace trellion
