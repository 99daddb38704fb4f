// trellion: renders stills and image sequences through the effect plug-in.
#include "cli/contact_sheet.h"
#include "cli/errors.h"
#include "cli/params.h"
#include "cli/plot.h"
#include "cli/plugin_host.h"
#include "cli/preset.h"
#include "cli/render.h"
#include "cli/safe_output.h"
#include "cli/video/video_render.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

namespace {

using namespace trellion;

// The options the host itself defines; a parameter must not take one of these names.
const std::vector<std::string> kHostOptions = {"help", "version", "plugin", "frames", "threads", "bits",
                                               "quiet", "overwrite", "max-pixels", "y", "q",
                                               "codec", "crf", "bitrate", "fps",
                                               "preset", "save-preset", "sweep", "thumb-width", "table"};

// --max-pixels: a whole number above 0, said so in words (CLI11's own check of a positive
// number quotes the range of a double).
const CLI::Validator kPixelLimit(
    [](std::string& text) -> std::string {
        // Looks at characters, not magnitude, so a sign, a space, a decimal point or an exponent
        // is refused: "-5", "1e6" and "" all fail here.
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        // Text made up of zeros alone, such as "000", finds no other character and is refused,
        // while "007" finds the 7 and passes.
        if (!digits || text.find_first_not_of('0') == std::string::npos)
            return "must be a whole number of pixels above 0, not '" + text + "'";
        // CLI11 takes an empty string from a validator as acceptance, and any other text as the
        // error message.
        return "";
    },
    "POSITIVE");

// The look's options on one subcommand: one per parameter, made from what the plug-in
// reports, and --preset.
struct LookOptions {
    // CLI11 writes into these strings by reference during the parse, so the vector must keep its
    // size, and the struct must stay alive, from registration until the parse is over.
    std::vector<std::string> texts;
    // Runs parallel to texts and to the plug-in's params: index i is the same parameter in all
    // three. Stays empty when there is no plug-in.
    std::vector<CLI::Option*> options;
    std::string preset;
};

// Registers the options before parsing. Their values land in look during the parse, and
// given_options collects them afterwards. The plugin pointer may be null.
void add_look_options(CLI::App* command, const Plugin* plugin, LookOptions& look)
{
    // Registered ahead of the null check, so --preset is a known option even when the plug-in did
    // not load.
    command->add_option("--preset", look.preset,
                        "Take the look from a preset file (option = value lines); options given here win")
        ->type_name("FILE")
        ->group("Look (from the plug-in)");
    if (!plugin) {
        // Without a plug-in the look's options are unknown; the load error is reported instead.
        command->allow_extras();
        return;
    }
    // Sized once before the loop because add_option keeps a reference to texts[i]; growing the
    // vector inside the loop could move the strings and leave earlier options writing to freed
    // memory.
    look.texts.resize(plugin->params.size());
    for (size_t i = 0; i < plugin->params.size(); ++i) {
        const ParamInfo& p = plugin->params[i];
        std::string help = p.name + ": " + kind_text(p) + ", " + range_text(p) + ", default " + default_text(p);
        if (p.type == FX_PARAM_POPUP) help += "; choices: " + choices_text(p) + " or their numbers";
        // The app owns the Option; the pointer kept here is needed later to ask whether the option
        // was really given.
        look.options.push_back(command->add_option("--" + option_name(p.name), look.texts[i], help)
                                   ->type_name(p.type == FX_PARAM_POPUP ? "CHOICE" : "NUMBER")
                                   ->group("Look (from the plug-in)"));
    }
}

// The look's options given on the command line, by option name.
std::map<std::string, std::string> given_options(const Plugin& plugin, const LookOptions& look)
{
    // Values stay as the raw text typed by the user; nothing is converted or range-checked here.
    std::map<std::string, std::string> given;
    // count() separates an option that was given from one left out, which the text alone cannot do
    // as both may be empty. Options left out get no entry in the map, so a preset or a default can
    // still fill them.
    for (size_t i = 0; i < look.options.size(); ++i)
        if (look.options[i]->count() > 0) given[option_name(plugin.params[i].name)] = look.texts[i];
    return given;
}

// --plugin is needed before the options are built: the plug-in's parameters make them.
std::string plugin_option(int argc, char** argv)
{
    // Stays empty when the option is absent. If it is repeated the last one wins: "--plugin a.so
    // --plugin=b.so" gives b.so.
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Words after a bare "--" are positional, so a file named like the option is not mistaken
        // for it.
        if (a == "--") break;
        // The ++i steps over the value so that it is not examined as an option itself. A trailing
        // --plugin with no value matches neither branch and is left for the real parse to report.
        if (a == "--plugin" && i + 1 < argc)
            path = argv[++i];
        else if (a.rfind("--plugin=", 0) == 0)
            path = a.substr(9);
    }
    return path;
}

void print_about(const Plugin& plugin)
{
    const Registration& r = plugin.registration;
    std::cout << plugin_about(plugin) << "\n\n"
              << "name:        " << r.name << '\n'
              << "match name:  " << r.match_name << '\n'
              << "category:    " << r.category << '\n'
              << "entry point: " << r.entry_point << '\n'
              << "version:     " << version_text(plugin.version) << '\n'
              << "interface:   " << r.api_major << '.' << r.api_minor << '\n'
              << "16 bits:     " << (plugin.deep_color() ? "yes" : "no") << '\n'
              << "module:      " << plugin.path << '\n';
}

// Returns the status it was given, so a caller can report and leave in one statement. Standard
// output is flushed first to keep earlier output ahead of the message when both go to the same
// terminal.
int fail(const std::string& message, int status)
{
    std::fflush(stdout);
    std::cerr << "trellion: " << message << '\n';
    return status;
}

// The plug-in is loaded before the command line is parsed, since its parameters become options. A
// load error is therefore held back until the parse shows whether it matters. Returns 0 on
// success, 2 for a usage mistake and 1 for other failures.
int run(int argc, char** argv)
{
    install_signal_cleanup();

    const std::string plugin_path = choose_plugin_path(plugin_option(argc, argv));
    std::unique_ptr<Plugin> plugin;
    std::string load_error;
    try {
        plugin = load_plugin(plugin_path);
        // A parameter name that cannot serve as an option is treated like a failed load: the
        // Failure thrown on the next line is caught just below.
        std::string problem = option_names_problem(plugin->params, kHostOptions);
        if (!problem.empty()) throw Failure("plug-in " + plugin_path + ": " + problem);
    } catch (const Failure& e) {
        // The module may have loaded and then failed the name check. Everything below takes a null
        // plugin to mean that load_error holds the reason, so the two must be set together.
        plugin.reset();
        load_error = e.what();
    }

    CLI::App app{"trellion: renders stills and image sequences through the Trellion effect plug-in.", "trellion"};
    app.set_version_flag("--version", "trellion " TRELLION_VERSION);
    // Exactly one subcommand must be given, which is why the last else of the dispatch below can
    // take render for granted.
    app.require_subcommand(1);
    // Lets --plugin stand after the subcommand too, as in "render --plugin x.so in.png out.png".
    // Subcommands inherit this setting when they are created, so it has to come before
    // add_subcommand.
    app.fallthrough();
    // Filled by the parse but not read: plugin_option has already found the value. The option is
    // declared so that the parser accepts it and lists it in the help.
    std::string unused_plugin;
    app.add_option("--plugin", unused_plugin,
                   "The effect module (default: $TRELLION_PLUGIN, else Trellion.so beside trellion)");

    RenderOptions options;
    auto* render = app.add_subcommand("render", "Render INPUT to OUTPUT (stills, frame patterns or video clips)");
    render->add_option("INPUT", options.input, "Input image, frame pattern such as shot.%04d.png or shot.####.png, or video clip")
        ->required();
    render->add_option("OUTPUT", options.output, "Output image, frame pattern, or video clip (.mp4, .mov, .mkv, ...)")->required();
    // Kept as text through the parse and turned into a range in the dispatch, where an error gets
    // the same handling as the render's own.
    std::string frames;
    render->add_option("--frames", frames, "Frames FIRST-LAST (inclusive) of the patterns, or of a clip counted from 0");
    render->add_option("--threads", options.threads, "Threads for the pixels (default: every core)")
        ->check(CLI::Range(1, 4096));
    render->add_option("--bits", options.bits, "Render depth: 8 or 16 (default: from the input)")
        ->check(CLI::IsMember({8, 16}));
    render->add_flag("-q,--quiet", options.quiet, "No progress bar");
    render->add_flag("-y,--overwrite", options.overwrite, "Replace existing outputs");
    render->add_option("--max-pixels", options.max_pixels,
                       "Refuse images larger than this many pixels (default " + std::to_string(kDefaultMaxPixels) + ")")
        ->check(kPixelLimit);

    video::VideoOptions video_options;
    render->add_option("--codec", video_options.codec,
                       "Video encoder for a clip OUTPUT (default from its extension: libx264 in .mp4, "
                       "prores_ks in .mov, ffv1 in .mkv)")
        ->group("Video");
    render->add_option("--crf", video_options.crf, "Constant-rate factor of the video encoder (default 18 for H.264/H.265)")
        ->group("Video");
    render->add_option("--bitrate", video_options.bitrate, "Video bit rate, e.g. 8M or 2500k")->group("Video");
    render->add_option("--fps", video_options.fps, "Frame rate of a clip made from frames, e.g. 24, 23.976 or 30000/1001 (default 24)")
        ->group("Video");

    std::string save_preset_path;
    render->add_option("--save-preset", save_preset_path, "Also write the look's options in use to a preset file")
        ->type_name("FILE")
        ->group("Look (from the plug-in)");
    // Each subcommand that renders has its own LookOptions, because the bound strings and the
    // counts belong to the options of one subcommand.
    LookOptions render_look;
    add_look_options(render, plugin.get(), render_look);

    ContactSheetOptions sheet;
    auto* contact_sheet = app.add_subcommand(
        "contact-sheet", "One picture of labelled thumbnails of INPUT under a sweep of looks (default: every "
                         "X-Process Type down the rows by every Lens Type across the columns)");
    contact_sheet->add_option("INPUT", sheet.input, "Input image")->required();
    contact_sheet->add_option("OUTPUT", sheet.output, "The contact sheet")->required();
    // Without allow_extra_args(false) a list option would go on taking the words after its value,
    // swallowing INPUT and OUTPUT. take_all keeps repeated sweeps in the order given, which
    // decides rows and columns.
    contact_sheet->add_option("--sweep", sheet.sweeps,
                              "The values of one option; the first sweep runs down the rows, the second across "
                              "the columns, a single one across one row")
        ->type_name("OPTION=V1,V2,...")
        ->allow_extra_args(false)
        ->take_all();
    contact_sheet->add_option("--thumb-width", sheet.thumb_width, "Width of a thumbnail in pixels (default 192)")
        ->check(CLI::Range(1, 8192));
    contact_sheet->add_option("--threads", sheet.threads, "Threads for the pixels (default: every core)")
        ->check(CLI::Range(1, 4096));
    contact_sheet->add_option("--bits", sheet.bits, "Render depth: 8 or 16 (default: from the input)")
        ->check(CLI::IsMember({8, 16}));
    contact_sheet->add_flag("-q,--quiet", sheet.quiet, "No progress bar");
    contact_sheet->add_flag("-y,--overwrite", sheet.overwrite, "Replace an existing output");
    contact_sheet->add_option("--max-pixels", sheet.max_pixels,
                              "Refuse an input or a sheet larger than this many pixels (default " +
                                  std::to_string(kDefaultMaxPixels) + ")")
        ->check(kPixelLimit);
    LookOptions sheet_look;
    add_look_options(contact_sheet, plugin.get(), sheet_look);

    PlotOptions plot_options;
    auto* plot = app.add_subcommand(
        "plot", "Draw the look's tone response, measured through the plug-in at the layer's centre, to OUTPUT");
    plot->add_option("OUTPUT", plot_options.output, "The plot picture")->required();
    plot->add_option("--table", plot_options.table, "Also write the measurements as comma-separated values")
        ->type_name("FILE");
    plot->add_option("--bits", plot_options.bits, "Render depth: 8 or 16 (default 8)");
    plot->add_option("--threads", plot_options.threads, "Threads for the pixels (default: every core)")
        ->check(CLI::Range(1, 4096));
    plot->add_flag("-y,--overwrite", plot_options.overwrite, "Replace existing outputs");
    LookOptions plot_look;
    add_look_options(plot, plugin.get(), plot_look);

    auto* params = app.add_subcommand("params", "Print the plug-in's parameters");
    auto* about = app.add_subcommand("about", "Print the plug-in's About text and registration");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 also throws for --help and --version, with exit code 0, and exit() prints their
        // text. Testing this first lets both work without a plug-in.
        if (e.get_exit_code() == 0) return app.exit(e);
        // With no plug-in, look options are unknown words and may upset the parse, so the load
        // error is the more useful report once a subcommand was recognised. With no subcommand at
        // all, the usage error is still shown.
        if (!plugin && (render->parsed() || params->parsed() || about->parsed() || contact_sheet->parsed() ||
                        plot->parsed()))
            return fail(load_error, 1);
        return fail(std::string(e.what()) + "\nRun with --help for more information.", 2);
    }
    // The parse can succeed without a plug-in because extras are allowed then. Past this point
    // plugin is not null and may be dereferenced.
    if (!plugin) return fail(load_error, 1);

    try {
        if (params->parsed()) {
            std::cout << params_table(plugin->params);
        } else if (about->parsed()) {
            print_about(*plugin);
        } else if (contact_sheet->parsed()) {
            // The preset path is handed over unread here and for plot, whereas render merges its
            // preset into the given options itself.
            sheet.given = given_options(*plugin, sheet_look);
            sheet.preset = sheet_look.preset;
            run_contact_sheet(*plugin, sheet);
        } else if (plot->parsed()) {
            plot_options.given = given_options(*plugin, plot_look);
            plot_options.preset = plot_look.preset;
            run_plot(*plugin, plot_options);
        } else {
            if (!frames.empty()) options.frames = parse_frame_range(frames);
            // Must be filled before apply_preset runs, since options from the command line win
            // over those in the preset file.
            options.given = given_options(*plugin, render_look);
            if (!render_look.preset.empty())
                apply_preset(plugin->params, read_preset(render_look.preset), options.given);
            // Checked ahead of the render, so an unacceptable preset path is reported before the
            // long work rather than after it.
            if (!save_preset_path.empty())
                check_preset_output(save_preset_path, options.input, options.output, options.overwrite);
            if (video::is_video_render(options)) {
                video::run_video_render(*plugin, options, video_options);
            } else {
                // The video options are accepted on any render command line, so they are checked
                // here as well when the output is not a clip.
                video::check_video_options(video_options, false, false);
                run_render(*plugin, options);
            }
            // Reached only if the render did not throw. options.given now holds the preset merged
            // with the command line, so the saved look reflects both.
            if (!save_preset_path.empty())
                save_preset(save_preset_path, preset_text(plugin->params, resolve_values(plugin->params, options.given)),
                            options.overwrite);
        }
    } catch (const UsageError& e) {
        return fail(e.what(), 2);
    } catch (const Failure& e) {
        return fail(e.what(), 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    // Output may sit in a buffer until this flush, so a write error such as a full disk might not
    // show earlier. Testing the stream afterwards turns it into status 1.
    std::cout.flush();
    return std::cout.good() ? 0 : fail("cannot write to standard output", 1);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
