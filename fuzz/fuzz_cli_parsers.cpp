// The trellion host's parsers of what a user types: parameter values (for the parameters
// the plug-in reports, and for sliders with any bounds a plug-in might report), option
// names, frame patterns, frame ranges and presets. Any text gives a result or a usage error
// that says what is wrong, never a crash, undefined behaviour or another exception; what is
// accepted lies within what the parameter or the range allows; and an accepted value, written
// as a preset writes it, reads back as the same value.
#include "host/errors.h"
#include "host/module/params.h"
#include "host/module/plugin_host.h"
#include "host/module/preset.h"
#include "host/options/sequence.h"
#include "fuzz/fuzz_input.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>

using namespace trellion;

namespace {

std::unique_ptr<Plugin> g_plugin;  // the real plug-in, loaded once, beside the fuzzer

// Bounds as a plug-in holds them, in single precision: too large a double becomes infinite.
float to_float(double v)
{
    return v > FLT_MAX ? HUGE_VALF : v < -FLT_MAX ? -HUGE_VALF : static_cast<float>(v);
}

void check_value(const ParamInfo& param, const std::string& text)
{
    ParsedValue r;
    try {
        r = parse_param_value(param, text);
    } catch (const UsageError&) {
        return;
    }
    if (!r.ok) {
        FUZZ_CHECK(r.error.find(param.name) != std::string::npos);
        return;
    }
    if (param.type == FX_PARAM_POPUP) {
        FUZZ_CHECK(r.value.choice >= 1 && r.value.choice <= static_cast<int32_t>(param.choices.size()));
    } else {
        const double lo = param.slider.valid_min, hi = param.slider.valid_max;
        FUZZ_CHECK(std::isfinite(r.value.number));
        if (lo <= hi) FUZZ_CHECK(r.value.number >= lo && r.value.number <= hi);
    }
    if (!(param.slider.valid_min <= param.slider.valid_max)) return;
    const ParsedValue again = parse_param_value(param, value_text(param, r.value));
    FUZZ_CHECK(again.ok && again.value.choice == r.value.choice &&
        std::memcmp(&again.value.number, &r.value.number, sizeof(double)) == 0);
}

void check_preset(const std::string& text)
{
    std::map<std::string, std::string> given;
    try {
        apply_preset(g_plugin->params, parse_preset(text, "fuzz.preset"), given);
    } catch (const UsageError&) {
        return;
    }
    FUZZ_CHECK(given.size() <= g_plugin->params.size());
}

void check_option_name(const std::string& text)
{
    const std::string name = option_name(text);
    for (char c : name) FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    if (!name.empty()) FUZZ_CHECK(name.front() != '-' && name.back() != '-');
    FUZZ_CHECK(name.find("--") == std::string::npos);
}

void check_pattern(const std::string& text, int64_t frame)
{
    std::optional<FramePattern> pattern;
    try {
        pattern = parse_frame_pattern(text);
    } catch (const UsageError&) {
        return;
    }
    if (!pattern) return;
    const std::string path = frame_path(*pattern, frame);
    FUZZ_CHECK(path.size() >= pattern->prefix.size() + pattern->suffix.size());
    FUZZ_CHECK(path.compare(0, pattern->prefix.size(), pattern->prefix) == 0);
}

void check_range(const std::string& text)
{
    FrameRange range;
    try {
        range = parse_frame_range(text);
    } catch (const UsageError&) {
        return;
    }
    FUZZ_CHECK(range.first >= 0 && range.first <= range.last && range.count() >= 1);
    FUZZ_CHECK(range.at(0) == range.first && range.at(range.count() - 1) == range.last);
    // The shortest text of a set names the same frames.
    const FrameRange again = parse_frame_range(frame_range_text(range));
    FUZZ_CHECK(again.first == range.first && again.last == range.last && again.listed == range.listed);
}

void check_resolve(FuzzInput& in, const std::string& text)
{
    std::map<std::string, std::string> given;
    const auto& params = g_plugin->params;
    given[option_name(params[in.byte() % params.size()].name)] = text;
    if (in.flag(50)) given[option_name(params[in.byte() % params.size()].name)] = text.substr(0, text.size() / 2);
    try {
        std::vector<ParamValue> values = resolve_values(params, given);
        FUZZ_CHECK(values.size() == params.size());
    } catch (const UsageError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    try {
        g_plugin = load_plugin(default_plugin_path());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_cli_parsers: cannot load the plug-in: %s\n", e.what());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t what = in.byte();
    const uint8_t which = in.byte();
    const int64_t frame = in.raw<uint32_t>() % 1000000000;  // the frame numbers a range admits
    ParamInfo slider;
    slider.id = 1;
    slider.type = FX_PARAM_FLOAT_SLIDER;
    slider.name = "Odd Slider";
    slider.slider.valid_min = to_float(in.number());
    slider.slider.valid_max = to_float(in.number());
    const std::string text(
        reinterpret_cast<const char*>(data) + std::min<size_t>(size, 32), size - std::min<size_t>(size, 32));

    switch (what % 7) {
    case 0:
        check_value(g_plugin->params[which % g_plugin->params.size()], text);
        break;
    case 1:
        check_value(slider, text);
        break;
    case 2:
        check_option_name(text);
        break;
    case 3:
        check_pattern(text, frame);
        break;
    case 4:
        check_range(text);
        break;
    case 5:
        check_resolve(in, text);
        break;
    case 6:
        check_preset(text);
        break;
    }
    return 0;
}
