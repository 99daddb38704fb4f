// trellion: renders stills and image sequences through the effect plug-in.
#include "cli/errors.h"
#include "cli/params.h"
#include "cli/plugin_host.h"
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
                                               "codec", "crf", "bitrate", "fps"};

// --plugin is needed before the options are built: the plug-in's parameters make them.
std::string plugin_option(int argc, char** argv)
{
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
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

int fail(const std::string& message, int status)
{
    std::fflush(stdout);
    std::cerr << "trellion: " << message << '\n';
    return status;
}

int run(int argc, char** argv)
{
    install_signal_cleanup();

    const std::string plugin_path = choose_plugin_path(plugin_option(argc, argv));
    std::unique_ptr<Plugin> plugin;
    std::string load_error;
    try {
        plugin = load_plugin(plugin_path);
        std::string problem = option_names_problem(plugin->params, kHostOptions);
        if (!problem.empty()) throw Failure("plug-in " + plugin_path + ": " + problem);
    } catch (const Failure& e) {
        plugin.reset();
        load_error = e.what();
    }

    CLI::App app{"trellion: renders stills and image sequences through the Trellion effect plug-in.", "trellion"};
    app.set_version_flag("--version", "trellion " TRELLION_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    std::string unused_plugin;
    app.add_option("--plugin", unused_plugin,
                   "The effect module (default: $TRELLION_PLUGIN, else Trellion.so beside trellion)");

    RenderOptions options;
    auto* render = app.add_subcommand("render", "Render INPUT to OUTPUT (stills, frame patterns or video clips)");
    render->add_option("INPUT", options.input, "Input image, frame pattern such as shot.%04d.png or shot.####.png, or video clip")
        ->required();
    render->add_option("OUTPUT", options.output, "Output image, frame pattern, or video clip (.mp4, .mov, .mkv, ...)")->required();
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
        ->check(CLI::PositiveNumber);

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

    std::vector<std::string> texts(plugin ? plugin->params.size() : 0);
    std::vector<CLI::Option*> param_options;
    if (plugin) {
        for (size_t i = 0; i < plugin->params.size(); ++i) {
            const ParamInfo& p = plugin->params[i];
            std::string help = p.name + ": " + kind_text(p) + ", " + range_text(p) + ", default " + default_text(p);
            if (p.type == FX_PARAM_POPUP) help += "; choices: " + choices_text(p) + " or their numbers";
            param_options.push_back(
                render->add_option("--" + option_name(p.name), texts[i], help)
                    ->type_name(p.type == FX_PARAM_POPUP ? "CHOICE" : "NUMBER")
                    ->group("Look (from the plug-in)"));
        }
    } else {
        // Without a plug-in the look's options are unknown; the load error is reported instead.
        render->allow_extras();
    }

    auto* params = app.add_subcommand("params", "Print the plug-in's parameters");
    auto* about = app.add_subcommand("about", "Print the plug-in's About text and registration");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        if (!plugin && (render->parsed() || params->parsed() || about->parsed())) return fail(load_error, 1);
        return fail(std::string(e.what()) + "\nRun with --help for more information.", 2);
    }
    if (!plugin) return fail(load_error, 1);

    try {
        if (params->parsed()) {
            std::cout << params_table(plugin->params);
        } else if (about->parsed()) {
            print_about(*plugin);
        } else {
            if (!frames.empty()) options.frames = parse_frame_range(frames);
            for (size_t i = 0; i < param_options.size(); ++i)
                if (param_options[i]->count() > 0) options.given[option_name(plugin->params[i].name)] = texts[i];
            if (video::is_video_render(options)) {
                video::run_video_render(*plugin, options, video_options);
            } else {
                video::check_video_options(video_options, false, false);
                run_render(*plugin, options);
            }
        }
    } catch (const UsageError& e) {
        return fail(e.what(), 2);
    } catch (const Failure& e) {
        return fail(e.what(), 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    std::cout.flush();
    return std::cout.good() ? 0 : fail("cannot write to standard output", 1);
}

}  // namespace

int main(int argc, char** argv) { return run(argc, argv); }
