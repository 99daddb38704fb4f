/*
 * Turns a script's look arguments into the parameter values the plug-in takes. Keyword names are
 * matched against the plug-in's parameter table and become option names; texts keyed by those
 * names are then merged with a preset and resolved into values. Nothing is kept between calls
 * except the fixed list of reserved names.
 */
#include "python/look_args.h"

#include "host/errors.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/options/suggest.h"

namespace trellion::python {

std::string keyword_name(const ParamInfo& param)
{
    std::string name = option_name(param.name);
    for (char& c : name)
        if (c == '-') c = '_';
    return name;
}

const std::vector<std::string>& reserved_keywords()
{
    static const std::vector<std::string> names = {"preset", "threads", "out", "layer", "downsample", "max_pixels",
        "frames", "bits", "overwrite", "skip_existing", "start_number", "part", "quality", "compression", "colorspace",
        "codec", "crf", "bitrate", "pix_fmt", "fps", "audio", "path", "input", "output", "array"};
    return names;
}

std::string option_for_keyword(const Plugin& plugin, const std::string& keyword)
{
    std::vector<std::string> known;
    // A match returns at once, so known holds every parameter's keyword by the time closest_word
    // needs it.
    for (const auto& p : plugin.params) {
        if (keyword_name(p) == keyword) return option_name(p.name);
        known.push_back(keyword_name(p));
    }
    const std::string best = closest_word(keyword, known);
    throw UsageError("unknown look parameter " + keyword + (best.empty() ? "" : "; did you mean " + best + "?"));
}

std::vector<ParamValue> resolve_look(
    const Plugin& plugin, std::map<std::string, std::string> given, const std::string& preset_path)
{
    // given is this function's own copy, so the preset's lines are merged without touching the
    // caller's map.
    if (!preset_path.empty()) apply_preset(plugin.params, read_preset(preset_path), given);
    return resolve_values(plugin.params, given);
}

std::map<std::string, std::string> preset_options(const Plugin& plugin, const std::string& preset_path)
{
    std::map<std::string, std::string> given;
    // The map starts empty, so no keyword can hide one of the preset's lines.
    apply_preset(plugin.params, read_preset(preset_path), given);
    return given;
}

std::string help_text(const ParamInfo& p)
{
    std::string help = p.name + ": " + kind_text(p) + ", " + range_text(p) + ", default " + default_text(p);
    if (p.type == FX_PARAM_POPUP) help += "; choices: " + choices_text(p) + " or their numbers";
    return help;
}

}  // namespace trellion::python
