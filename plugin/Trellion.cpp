// The effect's two entry points: registration, and the command entry with About, global
// set-up, parameter set-up and render.
#include "api/effect_api.h"

#include "plugin/AEGP_SuiteHandler.h"
#include "plugin/Trellion_Params.h"
#include "plugin/Trellion_Strings.h"
#include "api/LookInfo.h"
#include "look/look.h"
#include "look/look_rows.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

namespace {

constexpr int32_t kMajorVersion = 1;
constexpr int32_t kMinorVersion = 0;
constexpr uint32_t kBuildVersion = 1;
// Packs major from bit 19, minor from bit 15 and build from bit 0. Version 1.0 build 1 is 524288 +
// 0 + 1 = 524289.
constexpr uint32_t kVersionWord = uint32_t{kMajorVersion} << 19 | uint32_t{kMinorVersion} << 15 | kBuildVersion;

constexpr int32_t kRegistrationReserved = 8;

constexpr int16_t kSliderPrecision = 2;
constexpr float kSliderCurveTolerance = 0.05f;

// Converts to double before dividing, because an integer 1/2 would truncate to 0. A size of 1081
// at 1/2 gives 540.5; the fraction is kept.
double Scaled(int32_t size, FxRational scale)
{
    return static_cast<double>(size) * (static_cast<double>(scale.num) / static_cast<double>(scale.den));
}

FxErr About(const FxInput* in, FxOutput* out)
{
    if (in == nullptr || out == nullptr) return FX_ERR_BAD_ARGUMENT;
    AEGP_SuiteHandler suites(in->basic);
    // The message starts with the name and "v1.0", then a carriage return puts the description on
    // its own line. A missing ANSI suite throws before anything is written.
    suites.ANSICallbacksSuite1()->format(out->message, FX_MESSAGE_SIZE, "%s v%d.%d\r%s", GetStringPtr(StrName),
        kMajorVersion, kMinorVersion, GetStringPtr(StrDescription));
    return FX_ERR_NONE;
}

FxErr GlobalSetup(FxOutput* out)
{
    if (out == nullptr) return FX_ERR_BAD_ARGUMENT;
    out->version = kVersionWord;
    // Tells the host that deep pixels are accepted, which Render must honour by keeping its 16-bit
    // branches.
    out->out_flags = FX_OUT_FLAG_DEEP_COLOR;
    return FX_ERR_NONE;
}

FxErr ParamsSetup(const FxInput* in, FxOutput* out)
{
    if (in == nullptr || out == nullptr || in->interact == nullptr || in->interact->add_param == nullptr ||
        in->utils == nullptr || in->utils->ansi_copy == nullptr)
        return FX_ERR_BAD_ARGUMENT;
    FxParamDef def;
    for (int32_t i = 0; i < kParamCount; ++i) {
        const ParamRow& row = kParams[i];
        // Cleared on every pass because def is reused and its slider and popup share a union:
        // without this, a popup could carry bytes left by the slider before it.
        std::memset(&def, 0, sizeof def);
        def.type = row.type;
        in->utils->ansi_copy(def.name, GetStringPtr(row.name));
        if (row.type == FX_PARAM_FLOAT_SLIDER) {
            FxFloatSliderDef& s = def.u.slider;
            s.value = row.dflt;
            // The slider's visible range is the whole valid range, so low and high in the table
            // set both.
            s.valid_min = s.slider_min = row.low;
            s.valid_max = s.slider_max = row.high;
            s.dflt = row.dflt;
            s.precision = kSliderPrecision;
            s.display_flags = 0;
            s.curve_tolerance = kSliderCurveTolerance;
        } else {
            FxPopupDef& p = def.u.popup;
            p.value = static_cast<int32_t>(row.dflt);
            p.num_choices = row.count;
            p.dflt = static_cast<int16_t>(row.dflt);
            p.choices = GetStringPtr(row.choices);
        }
        // Ids start at 1 and follow table order, matching Render, which reads row i from params[i
        // + 1]. Reordering kParams therefore changes which id each setting has.
        def.id = i + 1;
        const FxErr err = in->interact->add_param(in->effect_ref, -1, &def);
        if (err != FX_ERR_NONE) return err;
    }
    // One more than the table holds, for the input layer at params[0]. It is set only once every
    // parameter has been accepted.
    out->num_params = kParamCount + 1;
    return FX_ERR_NONE;
}

FxErr Render(const FxInput* in, FxParamDef* params[], FxWorld* output)
{
    if (in == nullptr) return FX_ERR_BAD_ARGUMENT;
    // Built before the other arguments are checked, so when the broker is missing as well as
    // params, the result is the missing suite error.
    AEGP_SuiteHandler suites(in->basic);
    if (params == nullptr || output == nullptr) return FX_ERR_BAD_ARGUMENT;
    // The bound is inclusive: params[0] is the source layer and the kParamCount settings follow
    // it.
    for (int32_t i = 0; i <= kParamCount; ++i)
        if (params[i] == nullptr) return FX_ERR_BAD_ARGUMENT;

    // Wraps as 32-bit arithmetic does, without the undefined overflow.
    const int32_t lines = static_cast<int32_t>(
        static_cast<uint32_t>(output->extent_hint.bottom) - static_cast<uint32_t>(output->extent_hint.top));

    // The look is computed for the downsampled frame: a width of 1920 at 1/2 is passed on as 960.
    const double w = Scaled(in->width, in->downsample_x);
    const double h = Scaled(in->height, in->downsample_y);
    double values[kParamCount];
    for (int32_t i = 0; i < kParamCount; ++i) values[i] = ReadParamValue(kParams[i], *params[i + 1]);
    LookInfo info = MakeLookInfo(values, w, h);

    const FxWorld* source = &params[0]->u.layer;
    // A host of our own may take whole rows: the row kernel gives the bytes the pixel
    // functions give, faster. Only a host that says it offers them is asked; any other host,
    // and one that refuses after all, gets the pixel functions through its iterate suite.
    const FxIterateRowsSuite1* rows =
        (in->host_offers & FX_HOST_OFFERS_ROWS) != 0 ? suites.IterateRowsSuite1() : nullptr;
    if (rows != nullptr) {
        // look lives in this block and is handed over by address, so the pointer is good only
        // until the iterate call returns.
        LookRows look;
        prepareLookRows(info, &look);
        // The iterate function and the row function must be switched together, since each pair
        // works on one pixel type, PF_Pixel16 or PF_Pixel.
        if (output->flags & FX_WORLD_FLAG_DEEP)
            return rows->iterate16(in, 0, lines, source, nullptr, &look, LookRow16, output);
        return rows->iterate8(in, 0, lines, source, nullptr, &look, LookRow8, output);
    }
    // The reference here is the plain LookInfo, whereas the row functions take a LookRows;
    // swapping the two would compile, as LookRow8 and LookRow16 receive a void pointer.
    if (output->flags & FX_WORLD_FLAG_DEEP)
        return suites.Iterate16Suite1()->iterate(in, 0, lines, source, nullptr, &info, MySimpleGainFunc16, output);
    return suites.Iterate8Suite1()->iterate(in, 0, lines, source, nullptr, &info, MySimpleGainFunc8, output);
}

FxErr RunCommand(int32_t command, const FxInput* in, FxOutput* out, FxParamDef* params[], FxWorld* output)
{
    switch (command) {
    case FX_CMD_ABOUT:
        return About(in, out);
    case FX_CMD_GLOBAL_SETUP:
        return GlobalSetup(out);
    case FX_CMD_PARAMS_SETUP:
        return ParamsSetup(in, out);
    case FX_CMD_RENDER:
        return Render(in, params, output);
    // A command not listed above succeeds without touching its arguments.
    default:
        return FX_ERR_NONE;
    }
}

// No C++ exception may cross into the host: a thrown error code becomes the result, and
// anything else becomes a code of its own.
template <typename Command> FxErr Guarded(Command&& command) noexcept
{
    try {
        // Handlers match the thrown type without integer conversions, which is why the throws in
        // the suite handler spell out int32_t; a bare enumerator would fall through to the last
        // catch and lose its code. Unwinding also destroys the command's AEGP_SuiteHandler, so its
        // suites are released before the code is returned.
        return command();
    } catch (int32_t err) {
        return err;
    } catch (const std::bad_alloc&) {
        return FX_ERR_OUT_OF_MEMORY;
    } catch (...) {
        return FX_ERR_INTERNAL;
    }
}

}  // namespace

// Registers the effect through the host's callback and returns that callback's result. The text
// "EffectMain" must stay equal to the name of the function below, which extern "C" exports
// unmangled.
extern "C" FxErr PluginDataEntryFunction(FxPluginHandle handle, FxRegisterFn reg, const SPBasicSuite*, const char*)
{
    if (reg == nullptr) return FX_ERR_BAD_ARGUMENT;
    return Guarded([&] {
        return reg(handle, "Trellion", "SRVX MV", "Sorvanex", "EffectMain", FX_KIND_EFFECT, FX_API_MAJOR, FX_API_MINOR,
            kRegistrationReserved);
    });
}

extern "C" FxErr EffectMain(
    int32_t command, const FxInput* in, FxOutput* out, FxParamDef* params[], FxWorld* output, void*)
{
    // Capturing by reference is enough, because Guarded runs the lambda before this function
    // returns.
    return Guarded([&] { return RunCommand(command, in, out, params, output); });
}
