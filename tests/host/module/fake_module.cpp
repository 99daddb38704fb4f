// Modules that are not the effect a host expects, built once per flaw: FAKE_WRONG_KIND
// registers as something other than an effect, FAKE_NO_EFFECT_MAIN lacks the command entry
// point, FAKE_OLD_INTERFACE reports another major version of the interface, FAKE_HOST_OPTION
// has a parameter whose option would take the name of one of the host's own.
#include "api/effect_api.h"

#include <cstring>

extern "C" FX_EXPORT FxErr PluginDataEntryFunction(
    FxPluginHandle handle, FxRegisterFn reg, const SPBasicSuite*, const char*)
{
#if defined(FAKE_WRONG_KIND)
    const uint32_t kind = 0x41454750u;  // 'AEGP'
#else
    const uint32_t kind = FX_KIND_EFFECT;
#endif
#if defined(FAKE_OLD_INTERFACE)
    const int32_t major = FX_API_MAJOR - 1;
#else
    const int32_t major = FX_API_MAJOR;
#endif
    return reg(handle, "Fake", "FAKE", "Tests", "EffectMain", kind, major, FX_API_MINOR, 8);
}

#if !defined(FAKE_NO_EFFECT_MAIN)
extern "C" FX_EXPORT FxErr EffectMain(int32_t command, const FxInput* in, FxOutput* out, FxParamDef**, FxWorld*, void*)
{
    if (command == FX_CMD_GLOBAL_SETUP) out->out_flags = FX_OUT_FLAG_DEEP_COLOR;
    if (command == FX_CMD_PARAMS_SETUP) out->num_params = 1;
#if defined(FAKE_HOST_OPTION)
    if (command == FX_CMD_PARAMS_SETUP) {
        // "Skip Existing" is --skip-existing, an option of one command only.
        FxParamDef def;
        std::memset(&def, 0, sizeof def);
        def.id = 1;
        def.type = FX_PARAM_FLOAT_SLIDER;
        std::strcpy(def.name, "Skip Existing");
        def.u.slider.valid_max = def.u.slider.slider_max = 1;
        def.u.slider.precision = 1;
        if (in->interact->add_param(in->effect_ref, -1, &def) != FX_ERR_NONE) return FX_ERR_BAD_ARGUMENT;
        out->num_params = 2;
    }
#else
    (void)in;
#endif
    return FX_ERR_NONE;
}
#endif
