// Modules that are not the effect a host expects, built once per flaw: FAKE_WRONG_KIND
// registers as something other than an effect, FAKE_NO_EFFECT_MAIN lacks the command entry
// point, FAKE_OLD_INTERFACE reports another major version of the interface.
#include "api/effect_api.h"

extern "C" FX_EXPORT FxErr PluginDataEntryFunction(FxPluginHandle handle, FxRegisterFn reg, const SPBasicSuite*,
                                                   const char*)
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
extern "C" FX_EXPORT FxErr EffectMain(int32_t command, const FxInput*, FxOutput* out, FxParamDef**, FxWorld*, void*)
{
    if (command == FX_CMD_GLOBAL_SETUP) out->out_flags = FX_OUT_FLAG_DEEP_COLOR;
    if (command == FX_CMD_PARAMS_SETUP) out->num_params = 1;
    return FX_ERR_NONE;
}
#endif
