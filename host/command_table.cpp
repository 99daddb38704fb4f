/*
 * Builds command-line subcommands from a bit mask of shared options and turns the look options a
 * user typed into the values a render uses. Adding a row registers the CLI11 subcommand, its
 * shared options and, for commands with a look, --preset. The plug-in's parameters become options
 * in a later step, once its parameter list is known. Parsing writes into strings and fields owned
 * by the rows and the table, so these must outlive the CLI11 objects. After parsing, the chosen
 * row is looked up and its look resolved.
 */
#include "host/command_table.h"

#include "host/module/params.h"
#include "host/module/preset.h"

namespace trellion {
namespace {

// --max-pixels: a whole number above 0, said so in words (CLI11's own check of a positive
// number quotes the range of a double).
const CLI::Validator kPixelLimit(
    [](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        // A CLI11 validator accepts by returning an empty string; other text is the error shown.
        // "007" passes, while "", "-5", "1.5" and "000" are refused.
        if (!digits || text.find_first_not_of('0') == std::string::npos)
            return "must be a whole number of pixels above 0, not '" + text + "'";
        return "";
    },
    "POSITIVE");

// A parameter's help: what it does, its kind, range and default, and its choices.
std::string param_option_help(const ParamInfo& p)
{
    const ParamHelp what = param_help(p);
    std::string help = (what.text.empty() ? "" : what.text + ". ") + p.name + ": " + kind_text(p) + ", " +
        range_text(p) + ", default " + default_text(p);
    // The help's choices are read at the same index as the parameter's, so there must be at least
    // as many of them. An empty one leaves the bare choice name.
    if (p.type == FX_PARAM_POPUP) {
        help += "; choices (or their numbers):";
        for (size_t c = 0; c < p.choices.size(); ++c)
            help += (c ? "; " : " ") + p.choices[c] + (what.choices[c].empty() ? "" : ", " + what.choices[c]);
    }
    return help;
}

// The shared options a command's shape names, bound to the table's one copy of them.
void add_shared_options(CLI::App* app, SharedOptions& shared, const Shape& shape)
{
    // Every command that takes an option writes to the same field of shared, so a value doesn't
    // tell which command it was typed on.
    if (shape.takes & kThreads)
        app->add_option("--threads", shared.threads,
               "Cores to use, the image and video libraries' threads included (default: every core). "
               "Clip bytes follow it where the encoder splits work by threads (x264, x265, ...), never the "
               "machine (without it: 16 encoder threads)")
            ->check(CLI::Range(1, 4096));
    if (shape.takes & kBits)
        app->add_option("--bits", shared.bits, "Render depth: 8 or 16 (default: " + shape.bits_default + ")")
            ->check(CLI::IsMember({8, 16}));
    if (shape.takes & kQuiet)
        app->add_flag("-q,--quiet", shared.quiet, "Nothing on standard error but errors: no progress bar, no notices");
    if (shape.takes & kOverwrite) app->add_flag("-y,--overwrite", shared.overwrite, "Replace existing outputs");
    if (shape.takes & kMaxPixels)
        app->add_option("--max-pixels", shared.max_pixels,
               "Refuse " + shape.limited + " larger than this many pixels (default " +
                   std::to_string(kDefaultMaxPixels) + ")")
            ->check(kPixelLimit);
    if (shape.takes & kFormat)
        app->add_option("--format", shared.format,
               "Image format of - (standard input or output), e.g. png, tiff, exr, jpeg, dpx (standard "
               "input without it: found from its bytes)")
            ->type_name("NAME");
}

}  // namespace

void LookOptions::add_preset_option(CLI::App* command)
{
    command
        ->add_option("--preset", preset,
            "Take the look from a preset: a file (option = value lines) or a shipped preset's name "
            "(toy-camera); options given here win")
        ->type_name("FILE")
        ->group("Look (from the plug-in)");
}

void LookOptions::add_param_options(CLI::App* command, const Plugin* plugin)
{
    if (!plugin) {
        // Without a plug-in the look's options are unknown; the load error is reported instead.
        command->allow_extras();
        return;
    }
    // Sized once before the loop because CLI11 keeps a reference to each string; growing the
    // vector later would leave the options writing to freed memory. Entry i of texts and options
    // belongs to parameter i, which resolve relies on.
    texts.resize(plugin->params.size());
    for (size_t i = 0; i < plugin->params.size(); ++i) {
        const ParamInfo& p = plugin->params[i];
        options.push_back(command->add_option("--" + option_name(p.name), texts[i], param_option_help(p))
                              ->type_name(p.type == FX_PARAM_POPUP ? "CHOICE" : "NUMBER")
                              ->group("Look (from the plug-in)"));
    }
}

void LookOptions::resolve(const Plugin& plugin, SharedOptions& shared) const
{
    // The count tells an option that was typed from one left out, whose text is merely empty.
    for (size_t i = 0; i < options.size(); ++i)
        if (options[i]->count() > 0) shared.typed[option_name(plugin.params[i].name)] = texts[i];
    // typed keeps only what the command line gave. The preset is applied to given, which already
    // holds those values.
    shared.given = shared.typed;
    if (!preset.empty())
        apply_preset(plugin.params, read_preset(find_preset(preset, shipped_preset_folder())), shared.given);
}

Command& CommandTable::add_row(
    CLI::App* parent, const std::string& name, const std::string& description, const Shape& shape)
{
    // The reference must stay valid as more rows arrive, since CLI11 is handed the address of this
    // row's preset string.
    Command& c = commands_.emplace_back();
    c.app = parent->add_subcommand(name, description);
    add_shared_options(c.app, shared_, shape);
    c.takes_look = (shape.takes & kLook) != 0;
    if (c.takes_look) c.look.add_preset_option(c.app);
    return c;
}

Command* CommandTable::parsed()
{
    Command* chosen = nullptr;
    // The last match wins: CLI11 also marks a parent as parsed when its subcommand is used, and a
    // child row is added after its parent.
    for (Command& c : commands_)
        if (c.app->parsed()) chosen = &c;
    return chosen;
}

void collect_option_names(const CLI::App& app, std::vector<std::string>& names)
{
    for (const CLI::Option* option : app.get_options()) {
        for (const auto& name : option->get_lnames()) names.push_back(name);
        for (const auto& name : option->get_snames()) names.push_back(name);
    }
    // The filter that accepts everything matters: without one, CLI11 returns only the subcommands
    // that were parsed. Names come without dashes, and one shared by several commands is listed
    // repeatedly.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        collect_option_names(*sub, names);
}

}  // namespace trellion
