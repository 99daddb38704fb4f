// An effect module for tests of how the trellion host copes with a plug-in that fails: it
// registers like any effect, offers one slider and copies the source on render, unless
// TRELLION_FAILING_MODULE asks it to misbehave:
//   render-error  render returns an error before it touches the output;
//   iterate-half  the pixel function fails from the middle row on, so iterate fails halfway;
//   slow          every render waits a while first (for interrupting a sequence).
// TRELLION_FAILING_MODULE_FRAME=N makes only the frame marked N fail, the one whose top-left
// pixel has red N, green 0xAB and blue 0xCD (a host may render frames in any order); by
// default every render fails.
#include "api/effect_api.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

namespace {

constexpr FxErr kPixelFailure = 77;
constexpr FxErr kRenderFailure = 78;

struct Half {
    int32_t height;
};

template <typename Pixel> FxErr CopyPixel(void* reference, int32_t, int32_t y, const Pixel* in, Pixel* out)
{
    const Half* half = static_cast<const Half*>(reference);
    if (half != nullptr && y >= half->height / 2) return kPixelFailure;
    *out = *in;
    return FX_ERR_NONE;
}

bool failsOn(const FxWorld& source)
{
    const char* frame = std::getenv("TRELLION_FAILING_MODULE_FRAME");
    if (frame == nullptr) return true;
    if (source.flags & FX_WORLD_FLAG_DEEP || source.width < 1 || source.height < 1) return false;
    const PF_Pixel& marker = *static_cast<const PF_Pixel*>(source.data);
    return marker.red == std::atoi(frame) && marker.green == 0xAB && marker.blue == 0xCD;
}

FxErr Render(const FxInput* in, FxParamDef* params[], FxWorld* output)
{
    const char* mode = std::getenv("TRELLION_FAILING_MODULE");
    const std::string_view how = mode ? mode : "";
    const bool fail = failsOn(params[0]->u.layer);
    if (how == "render-error" && fail) return kRenderFailure;
    if (how == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(150));

    Half half{output->height};
    void* reference = how == "iterate-half" && fail ? &half : nullptr;
    const bool deep = output->flags & FX_WORLD_FLAG_DEEP;
    const char* name = deep ? FX_ITERATE16_SUITE : FX_ITERATE8_SUITE;
    const void* suite = nullptr;
    if (in->basic->acquire(in->basic, name, FX_SUITE_VERSION1, &suite) != FX_ERR_NONE || suite == nullptr)
        return MissingSuiteError;
    const int32_t lines = output->extent_hint.bottom - output->extent_hint.top;
    FxErr err = deep ? static_cast<const FxIterate16Suite1*>(suite)->iterate(
                           in, 0, lines, &params[0]->u.layer, nullptr, reference, CopyPixel<PF_Pixel16>, output)
                     : static_cast<const FxIterate8Suite1*>(suite)->iterate(
                           in, 0, lines, &params[0]->u.layer, nullptr, reference, CopyPixel<PF_Pixel>, output);
    in->basic->release(in->basic, name, FX_SUITE_VERSION1);
    return err;
}

FxErr ParamsSetup(const FxInput* in, FxOutput* out)
{
    FxParamDef def;
    std::memset(&def, 0, sizeof def);
    def.id = 1;
    def.type = FX_PARAM_FLOAT_SLIDER;
    in->utils->ansi_copy(def.name, "Gain");
    def.u.slider.value = 1;
    def.u.slider.valid_max = def.u.slider.slider_max = 1;
    def.u.slider.dflt = 1;
    FxErr err = in->interact->add_param(in->effect_ref, -1, &def);
    if (err != FX_ERR_NONE) return err;
    out->num_params = 2;
    return FX_ERR_NONE;
}

}  // namespace

extern "C" FX_EXPORT FxErr PluginDataEntryFunction(
    FxPluginHandle handle, FxRegisterFn reg, const SPBasicSuite*, const char*)
{
    return reg(handle, "Failing", "TEST FAIL", "Tests", "EffectMain", FX_KIND_EFFECT, FX_API_MAJOR, FX_API_MINOR, 0);
}

extern "C" FX_EXPORT FxErr EffectMain(
    int32_t command, const FxInput* in, FxOutput* out, FxParamDef* params[], FxWorld* output, void*)
{
    switch (command) {
    case FX_CMD_ABOUT:
        std::strcpy(out->message, "Fails on purpose");
        return FX_ERR_NONE;
    case FX_CMD_GLOBAL_SETUP:
        out->version = 1u << 19;
        out->out_flags = FX_OUT_FLAG_DEEP_COLOR;
        return FX_ERR_NONE;
    case FX_CMD_PARAMS_SETUP:
        return ParamsSetup(in, out);
    case FX_CMD_RENDER:
        return Render(in, params, output);
    default:
        return FX_ERR_NONE;
    }
}
