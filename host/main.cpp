// The trellion program (trellion-host.so, loaded by the trellion command): its commands and
// their options, each run through the effect plug-in.
#include "host/video/clip_frame.h"
#include "host/tools/contact_sheet.h"
#include "host/errors.h"
#include "host/farm/farm.h"
#include "host/tools/frei0r_params.h"
#include "host/io/image_io.h"
#include "host/module/params.h"
#include "host/tools/plot.h"
#include "host/tools/manual.h"
#include "host/module/plugin_host.h"
#include "host/module/preset.h"
#include "host/preview/preview.h"
#include "host/log/notice.h"
#include "host/render/pipeline.h"
#include "host/render/render.h"
#include "host/render/threads.h"
#include "host/io/safe_output.h"
#include "host/options/suggest.h"
#include "host/options/sequence.h"
#include "host/video/video_format.h"
#include "host/video/video_render.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using namespace trellion;

// --max-pixels: a whole number above 0, said so in words (CLI11's own check of a positive
// number quotes the range of a double).
const CLI::Validator kPixelLimit(
    [](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || text.find_first_not_of('0') == std::string::npos)
            return "must be a whole number of pixels above 0, not '" + text + "'";
        return "";
    },
    "POSITIVE");

// The look's options on one subcommand: --preset, and one per parameter, made from what the
// plug-in reports once the host's own options are known (a parameter may not take one's name).
struct LookOptions {
    std::vector<std::string> texts;
    std::vector<CLI::Option*> options;
    std::string preset;
    std::map<std::string, std::string> typed;  // as given on the command line, by option name
    std::map<std::string, std::string> given;  // and the preset's where the command line is silent

    void add_preset_option(CLI::App* command)
    {
        command
            ->add_option("--preset", preset,
                "Take the look from a preset: a file (option = value lines) or a shipped preset's name "
                "(toy-camera); options given here win")
            ->type_name("FILE")
            ->group("Look (from the plug-in)");
    }

    void add_param_options(CLI::App* command, const Plugin* plugin)
    {
        if (!plugin) {
            // Without a plug-in the look's options are unknown; the load error is reported instead.
            command->allow_extras();
            return;
        }
        texts.resize(plugin->params.size());
        for (size_t i = 0; i < plugin->params.size(); ++i) {
            const ParamInfo& p = plugin->params[i];
            const ParamHelp what = param_help(p);
            std::string help = (what.text.empty() ? "" : what.text + ". ") + p.name + ": " + kind_text(p) + ", " +
                range_text(p) + ", default " + default_text(p);
            if (p.type == FX_PARAM_POPUP) {
                help += "; choices (or their numbers):";
                for (size_t c = 0; c < p.choices.size(); ++c)
                    help += (c ? "; " : " ") + p.choices[c] + (what.choices[c].empty() ? "" : ", " + what.choices[c]);
            }
            options.push_back(command->add_option("--" + option_name(p.name), texts[i], help)
                                  ->type_name(p.type == FX_PARAM_POPUP ? "CHOICE" : "NUMBER")
                                  ->group("Look (from the plug-in)"));
        }
    }

    // The look the command runs with: the command line's options, then the preset's.
    void resolve(const Plugin& plugin)
    {
        for (size_t i = 0; i < options.size(); ++i)
            if (options[i]->count() > 0) typed[option_name(plugin.params[i].name)] = texts[i];
        given = typed;
        if (!preset.empty())
            apply_preset(plugin.params, read_preset(find_preset(preset, shipped_preset_folder())), given);
    }
};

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

// The options several commands share, each declared once here for every command that takes it.
struct SharedOptions {
    int threads = 0;  // 0: every core
    int bits = 0;     // 0: the command's own default
    bool quiet = false;
    bool overwrite = false;
    uint64_t max_pixels = kDefaultMaxPixels;
    std::string format;  // of "-", standard input or output
};

enum Takes : unsigned {
    kThreads = 1u << 0,
    kBits = 1u << 1,
    kQuiet = 1u << 2,
    kOverwrite = 1u << 3,
    kMaxPixels = 1u << 4,
    kLook = 1u << 5,    // --preset and the plug-in's parameters
    kFormat = 1u << 6,  // --format, for "-" as a still's INPUT or OUTPUT
    kRenderOptions = kThreads | kBits | kQuiet | kOverwrite | kMaxPixels | kLook,
};

// What a command takes of the shared options, and the defaults its help names.
struct Shape {
    unsigned takes = 0;
    std::string bits_default = "from the input";
    std::string limited = "images";  // what --max-pixels bounds
};

// A row of the command table: a command, its look, and what it runs.
struct Command {
    CLI::App* app = nullptr;
    std::function<void()> run;
    bool needs_plugin = true;  // a farm job's state is read from its folder alone
    bool takes_look = false;
    LookOptions look;
};

// Adds a command to the table with the shared options its shape names.
Command& add_command(std::deque<Command>& table, CLI::App* parent, const std::string& name,
    const std::string& description, SharedOptions& shared, const Shape& shape = {})
{
    Command& c = table.emplace_back();
    c.app = parent->add_subcommand(name, description);
    CLI::App* app = c.app;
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
    c.takes_look = (shape.takes & kLook) != 0;
    if (c.takes_look) c.look.add_preset_option(app);
    return c;
}

// Every long and short option name the host defines, on every command: a parameter of the
// plug-in must not take one.
void collect_option_names(const CLI::App& app, std::vector<std::string>& names)
{
    for (const CLI::Option* option : app.get_options()) {
        for (const auto& name : option->get_lnames()) names.push_back(name);
        for (const auto& name : option->get_snames()) names.push_back(name);
    }
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        collect_option_names(*sub, names);
}

// The long and short names of a command's options, as typed ("--dodge", "-y").
std::vector<std::string> option_words(const CLI::App* command)
{
    std::vector<std::string> words;
    for (const CLI::Option* option : command->get_options()) {
        for (const auto& name : option->get_lnames()) words.push_back("--" + name);
        for (const auto& name : option->get_snames()) words.push_back("-" + name);
    }
    return words;
}

std::string did_you_mean(const std::string& word, const std::vector<std::string>& candidates)
{
    return did_you_mean_text(suggestions(word, candidates));
}

// The arguments CLI11 did not take, reported in the order they were given, the first one
// named with the closest known option.
std::string extras_message(const CLI::App& app, const CLI::App* command, int argc, char** argv)
{
    const std::vector<std::string> extras = app.remaining(true);
    auto is_extra = [&](const std::string& a) { return std::find(extras.begin(), extras.end(), a) != extras.end(); };
    const std::string where = command ? command->get_name() + ": " : "";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        const std::string name = a.substr(0, a.find('='));
        if (!is_extra(a) && !is_extra(name)) continue;
        if (a.size() > 1 && a[0] == '-') {
            const std::vector<std::string> words = option_words(command ? command : &app);
            return where + "unknown option " + name + did_you_mean(name, words);
        }
        return where + "unexpected argument \"" + a + "\"";
    }
    std::string list;
    for (const auto& e : extras) list += " " + e;
    return where + "unexpected arguments:" + list;
}

// The first argument that names a command: not an option, nor the value of --plugin.
int command_position(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return i + 1 < argc ? i + 1 : -1;
        if (a == "--plugin") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] != '-') return i;
    }
    return -1;
}

// A command as its manual page and the shell's completion describe it: the options and
// commands --help shows (hidden ones left out), with the values of those that name them.
CommandDoc command_doc(
    const CLI::App& app, std::vector<std::string> path, const std::map<std::string, std::vector<std::string>>& choices)
{
    CommandDoc doc;
    doc.path = std::move(path);
    doc.description = app.get_description();
    for (const CLI::Option* option : app.get_options()) {
        if (option->get_group().empty()) continue;
        OptionDoc o;
        o.help = option->get_description();
        if (option->get_positional()) {
            o.value = option->get_name();
            doc.arguments.push_back(std::move(o));
            continue;
        }
        for (const auto& name : option->get_snames()) o.names.push_back("-" + name);
        for (const auto& name : option->get_lnames()) o.names.push_back("--" + name);
        if (option->get_expected_max() > 0) o.value = option->get_type_name();
        if (!option->get_lnames().empty())
            if (auto found = choices.find(option->get_lnames().front()); found != choices.end())
                o.choices = found->second;
        doc.options.push_back(std::move(o));
    }
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_group().empty()) continue;
        std::vector<std::string> sub_path = doc.path;
        sub_path.push_back(sub->get_name());
        doc.commands.push_back(command_doc(*sub, std::move(sub_path), choices));
    }
    return doc;
}

// Writes text to a new file, or fails naming it.
void write_text_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw Failure(path + ": cannot write: " + std::strerror(errno));
}

// The options of a render beyond the shared ones, common to `render` and `farm submit`.
void add_render_options(
    CLI::App* render, RenderOptions& options, std::string& frames, video::VideoOptions& video_options)
{
    render
        ->add_option(
            "INPUT", options.input, "Input image, frame pattern such as shot.%04d.png or shot.####.png, or video clip")
        ->required();
    render->add_option("OUTPUT", options.output, "Output image, frame pattern, or video clip (.mp4, .mov, .mkv, ...)")
        ->required();
    render->add_option("--frames", frames,
        "Frames of the patterns: FIRST-LAST (inclusive), FIRST-LASTxSTEP, or a list such as "
        "1001,1005,1010-1020 (default: every frame on disk); of a clip counted from 0 (FIRST-LAST "
        "when a clip is made)");
    render
        ->add_option("--codec", video_options.codec,
            "Video encoder for a clip OUTPUT (default from its extension: libx264 in .mp4, .m4v and .ts "
            "(.m2ts, .mts), prores_ks in .mov, ffv1 in .mkv, FFmpeg's choice for the container elsewhere, e.g. VP9 in "
            ".webm)")
        ->group("Video");
    render
        ->add_option("--crf", video_options.crf,
            "Constant-rate factor of the video encoder, within its range (x264 and x265 end at 51); default "
            "18 for H.264 and H.265, so for .mp4 and .ts, otherwise the encoder's own")
        ->group("Video");
    render->add_option("--bitrate", video_options.bitrate, "Video bit rate, e.g. 8M or 2500k")->group("Video");
    render
        ->add_option("--pix-fmt", video_options.pix_fmt,
            "Pixel format of a clip OUTPUT, e.g. yuv420p10le (default: yuv420p in .mp4 and .ts, the "
            "render's depth elsewhere)")
        ->group("Video");
    render
        ->add_option("--audio", video_options.audio,
            "Sound track of a clip OUTPUT from FILE (WAV, FLAC, M4A, a clip's sound...), to the clip's end; "
            "it replaces a clip INPUT's own sound. FILE lies on a clip INPUT's timeline, so --frames cuts it "
            "as it cuts the pictures; under frames read from a pattern, FILE starts with the first frame")
        ->type_name("FILE")
        ->group("Video");
    render
        ->add_option("--fps", video_options.fps,
            "Frame rate of a clip made from frames, e.g. 24, 23.976 or 30000/1001 (default 24)")
        ->group("Video");
    render
        ->add_option("--quality", options.images.quality,
            "Quality of a JPEG or WebP OUTPUT, 1 to 100 (default: JPEG 98, WebP 100)")
        ->type_name("N")
        ->group("Image files");
    render
        ->add_option("--compression", options.images.compression,
            "Compression of an EXR, TIFF or PNG OUTPUT: EXR none, rle, zips, zip, piz, pxr24, b44, "
            "b44a, dwaa, dwab (zip:1-9, zips:1-9, dwaa:LEVEL, dwab:LEVEL); TIFF none, lzw, zip (zip:1-9), "
            "packbits; PNG zip:0-9 (default: the input's where OUTPUT is of its format, else the "
            "format's own: EXR and TIFF zip, PNG zip:6)")
        ->type_name("NAME[:LEVEL]")
        ->group("Image files");
    render
        ->add_option("--colorspace", options.images.colorspace,
            "Colour space of a scene-linear INPUT, e.g. linear, Rec709 or Gamma2.2 (names from $OCIO's configuration "
            "where it is set): converted to sRGB for the look and back to it after (default: values as "
            "stored)")
        ->type_name("NAME")
        ->group("Image files");
    // What studios' files carry: the layer the look is framed on, and how colour stands to alpha.
    render
        ->add_option_function<std::string>(
            "--layer",
            [&](const std::string& v) { options.layer = v == "data" ? LayerMode::Data : LayerMode::Display; },
            "What the look is framed on: display (the file's display window, as a compositing host's "
            "layer; pixels stored beyond it are rendered at their place and kept) or data (the pixels "
            "stored, as a layer of their own). Default display")
        ->check(CLI::IsMember({"display", "data"}))
        ->type_name("display|data")
        ->group("Image files");
    render
        ->add_option_function<std::string>(
            "--alpha",
            [&](const std::string& v) {
                options.alpha = v == "straight" ? AlphaMode::Straight
                    : v == "premultiplied"      ? AlphaMode::Premultiplied
                                                : AlphaMode::Auto;
            },
            "How INPUT's colour stands to its alpha: premultiplied (divided by alpha for the look, "
            "multiplied back after), straight (the look on the values as stored), or auto: as the file "
            "says (OpenEXR and TIFF with associated alpha premultiplied, others straight). Default auto")
        ->check(CLI::IsMember({"auto", "straight", "premultiplied"}))
        ->type_name("auto|straight|premultiplied")
        ->group("Image files");
    render
        ->add_option("--output-colorspace", options.output_colorspace,
            "Colour space the outputs are written in, from the look's sRGB: image files, or a clip's "
            "pictures, e.g. a linear sequence to an sRGB or Rec709 review clip (default: the input's, "
            "--colorspace; sRGB: as rendered). With $OCIO, also DISPLAY/VIEW of its configuration: the "
            "output as that view shows it on that display (an unknown name lists them)")
        ->type_name("NAME|DISPLAY/VIEW")
        ->group("Image files");
    render
        ->add_option_function<std::string>(
            "--max-memory", [&](const std::string& v) { options.max_memory = parse_memory_size(v); },
            "Memory the frames rendered side by side share, e.g. 512M or 4G: fewer frames are in flight "
            "when they are large (default: an eighth of the machine's memory, at most 1G)")
        ->check(CLI::Validator(
            [](std::string& v) {
                try {
                    parse_memory_size(v);
                    return std::string();
                } catch (const UsageError& e) {
                    const std::string text = e.what();
                    return text.substr(text.find(": ") + 2);
                }
            },
            "SIZE"))
        ->type_name("SIZE");
    render
        ->add_option("--audio-codec", video_options.audio_codec,
            "Sound encoder for a clip OUTPUT (aac, pcm_s16le, flac, libopus, ...): a clip INPUT's own sound "
            "(or --audio FILE's) is encoded with it, where the container cannot hold it as it is (PCM in .mp4)")
        ->type_name("NAME")
        ->group("Video");
    render
        ->add_option("--timecode", video_options.timecode,
            "Timecode of the first output frame, HH:MM:SS:FF (HH:MM:SS;FF drop-frame), in place of the "
            "input's own (a clip's, or the first frame's header; a range starts at its first frame's)")
        ->type_name("HH:MM:SS:FF")
        ->group("Video");
}

// The shared options into a command's own (a render's, a contact sheet's).
template <class Options> void take_shared(const SharedOptions& shared, Options& options)
{
    options.threads = shared.threads;
    options.bits = shared.bits;
    options.quiet = shared.quiet;
    options.overwrite = shared.overwrite;
    options.max_pixels = shared.max_pixels;
    options.format = shared.format;
}

int run(int argc, char** argv)
{
    install_signal_cleanup();

    const std::string plugin_path = choose_plugin_path(plugin_option(argc, argv));
    std::unique_ptr<Plugin> plugin;
    std::string load_error;
    try {
        plugin = load_plugin(plugin_path);
    } catch (const Failure& e) {
        load_error = e.what();
    }

    CLI::App app{"trellion: renders stills and image sequences through the Trellion effect plug-in.", "trellion"};
    app.set_version_flag("--version", "trellion " TRELLION_VERSION);
    app.require_subcommand(1);
    app.fallthrough();
    // A repeated option takes the last value, as in most tools; the subcommands inherit this.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    std::string unused_plugin;
    app.add_option("--plugin", unused_plugin,
        "The effect module (default: $TRELLION_PLUGIN, else Trellion.so beside trellion, else "
        "../lib/trellion/Trellion.so from its folder, as installed)");

    // The command table: each command, the shared options it takes, its own, and what it runs.
    std::deque<Command> commands;
    SharedOptions shared;
    int exit_status = 0;  // of a command that succeeds without being complete (a farm job in progress)

    RenderOptions options;
    video::VideoOptions video_options;
    std::string frames, save_preset_path;
    int64_t start_number = -1;
    {
        Command& c = add_command(commands, &app, "render",
            "Render INPUT to OUTPUT (stills, frame patterns or video clips)", shared, {kRenderOptions | kFormat});
        CLI::App* render = c.app;
        add_render_options(render, options, frames, video_options);
        render->add_option("--rendered-frames", video_options.rendered_frames)->group("");
        render->add_option("--timecode-at", video_options.timecode_at)
            ->check(CLI::Range(int64_t(0), int64_t(999999999)))
            ->group("");
        render
            ->add_option("--downsample", options.downsample,
                "Render at 1/N of the size, as a host renders previews: each pixel the mean of N x N, the "
                "look's geometry kept (stills and frame patterns)")
            ->check(CLI::Range(1, 64));
        render->add_option("--part", options.part,
            "The part (OpenEXR part, TIFF page) of INPUT that gets the look, by name; the others are copied "
            "(default: the first with R, G, B or Y channels)");
        render->add_flag("--skip-existing", options.skip_existing,
            "Keep the output frames already on disk and render only the others (after an interruption; "
            "frames written as images)");
        render
            ->add_option("--start-number", start_number,
                "Number of the first output frame; the others follow in step (frames written as images)")
            ->check(CLI::Range(int64_t(0), int64_t(999999999)));
        render->add_option("--save-preset", save_preset_path, "Also write the look's options in use to a preset file")
            ->type_name("FILE")
            ->group("Look (from the plug-in)");
        c.run = [&] {
            take_shared(shared, options);
            if (!frames.empty()) options.frames = parse_frame_range(frames);
            if (start_number >= 0) options.start_number = start_number;
            options.given = c.look.given;
            if (!save_preset_path.empty())
                check_preset_output(save_preset_path, options.input, options.output, options.overwrite);
            const bool video = video::is_video_render(options);
            if (uses_pipes(options) && video)
                throw UsageError("-: a pipe carries one still; clips are read and written as files");
            if (options.downsample > 1 && video) throw UsageError("--downsample: stills and frame patterns only");
            resolve_render_frames(options, video);
            if (video) {
                make_output_folders(options.output);
                video::run_video_render(*plugin, options, video_options);
            } else {
                video::check_video_options(video_options, false, false);
                run_render(*plugin, options);
            }
            if (!save_preset_path.empty())
                save_preset(save_preset_path,
                    preset_text(plugin->params, resolve_values(plugin->params, options.given)), options.overwrite);
        };
    }

    ContactSheetOptions sheet;
    {
        Command& c = add_command(commands, &app, "contact-sheet",
            "One picture of labelled thumbnails of INPUT under a sweep of looks (default: every "
            "X-Process Type down the rows by every Lens Type across the columns)",
            shared, {kRenderOptions | kFormat, "from the input", "an input or a sheet"});
        CLI::App* contact_sheet = c.app;
        contact_sheet->add_option("INPUT", sheet.input, "Input image, or clip or frame pattern with --frame")
            ->required();
        contact_sheet->add_option("OUTPUT", sheet.output, "The contact sheet")->required();
        contact_sheet
            ->add_option(
                "--frame", sheet.frame, "The frame of a clip (counted from 0) or of a frame pattern INPUT to show")
            ->check(CLI::Range(int64_t(0), int64_t(999999999)));
        contact_sheet
            ->add_option("--sweep", sheet.sweeps,
                "The values of one option; the first sweep runs down the rows, the second across "
                "the columns, a single one across one row")
            ->type_name("OPTION=V1,V2,...")
            ->allow_extra_args(false)
            ->take_all();
        contact_sheet->add_option("--thumb-width", sheet.thumb_width, "Width of a thumbnail in pixels (default 192)")
            ->check(CLI::Range(1, 8192));
        contact_sheet
            ->add_option("--colorspace", sheet.colorspace,
                "Colour space of a scene-linear image INPUT, converted to sRGB for the look and the sheet")
            ->type_name("NAME");
        c.run = [&] {
            if (sheet.frame >= 0 && !parse_frame_pattern(sheet.input) && video::is_video_input_path(sheet.input))
                sheet.clip = std::make_shared<ClipFrameSource>(sheet.input, sheet.frame);
            take_shared(shared, sheet);
            sheet.typed = c.look.typed;
            sheet.given = c.look.given;
            run_contact_sheet(*plugin, sheet);
        };
    }

    PlotOptions plot_options;
    {
        Command& c = add_command(commands, &app, "plot",
            "Draw the look's tone response, measured through the plug-in at the layer's centre, to OUTPUT", shared,
            {kThreads | kBits | kQuiet | kOverwrite | kLook | kFormat, "8"});
        c.app->add_option("OUTPUT", plot_options.output, "The plot picture")->required();
        c.app
            ->add_option("--table", plot_options.table,
                "Also write the measurements as comma-separated values (- for standard output)")
            ->type_name("FILE");
        c.app
            ->add_option("--colorspace", plot_options.colorspace,
                "Colour space of the levels, e.g. linear or Rec709 (names from $OCIO's configuration where it is "
                "set): each ramp converted to sRGB for the look and back after, as a render with --colorspace "
                "converts an image file (default: the look's sRGB)")
            ->type_name("NAME");
        c.run = [&] {
            if (shared.bits != 0) plot_options.bits = shared.bits;
            plot_options.threads = shared.threads;
            plot_options.overwrite = shared.overwrite;
            plot_options.format = shared.format;
            plot_options.given = c.look.given;
            run_plot(*plugin, plot_options);
        };
    }

    farm::SubmitOptions farm_submit;
    std::string farm_frames, farm_job;
    bool farm_dry_run = false;
    farm::SchedulerSettings resume_settings;
    int resume_max_running = 0;
    {
        auto* farm_command =
            app.add_subcommand("farm", "Spread a render over a Slurm cluster as a job array; see and mend it");
        farm_command->require_subcommand(1);
        Command& c = add_command(commands, farm_command, "submit",
            "Check everything, write a job folder and queue the render of INPUT to OUTPUT as an array of tasks", shared,
            {kRenderOptions});
        CLI::App* submit = c.app;
        add_render_options(submit, farm_submit.render, farm_frames, farm_submit.video);
        submit->add_option("--chunk", farm_submit.chunk, "Frames a task renders (default 10)")
            ->check(CLI::PositiveNumber);
        submit->add_option("--job-dir", farm_submit.job_dir, "The job folder (default: NAME.farm beside OUTPUT)");
        submit->add_option("--max-running", farm_submit.max_running, "Run at most this many tasks at once")
            ->check(CLI::PositiveNumber);
        submit->add_flag(
            "--dry-run", farm_submit.dry_run, "Print the job script and the sbatch command; queue nothing");
        submit->add_flag("--keep-frames", farm_submit.keep_frames,
            "A clip OUTPUT: keep the frames the tasks rendered, in the job folder, after the encode");
        farm::SchedulerSettings& ss = farm_submit.settings;
        submit->add_option("--partition", ss.partition, "Slurm partition")->group("Scheduler");
        submit->add_option("--time", ss.time, "Time limit of a task, e.g. 30:00")->group("Scheduler");
        submit->add_option("--cpus-per-task", ss.cpus_per_task, "Cores of each task; its render uses exactly these")
            ->check(CLI::PositiveNumber)
            ->group("Scheduler");
        submit->add_option("--mem", ss.mem, "Memory of each task, e.g. 8G")->group("Scheduler");
        submit->add_option("--account", ss.account, "Account charged")->group("Scheduler");
        submit->add_option("--qos", ss.qos, "Quality of service")->group("Scheduler");
        submit
            ->add_option(
                "--sbatch-arg", ss.extra, "A further sbatch argument, e.g. --sbatch-arg=--exclusive (repeatable)")
            ->allow_extra_args(false)
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->group("Scheduler");
        c.run = [&, submit] {
            farm::SubmitOptions& f = farm_submit;
            take_shared(shared, f.render);
            if (f.render.threads > 0)
                throw UsageError(
                    "--threads: each task renders with the cores the scheduler gives it (--cpus-per-task)");
            if (uses_pipes(f.render)) throw UsageError("-: the tasks of a farm job read and write files, not pipes");
            if (!farm_frames.empty()) f.render.frames = parse_frame_range(farm_frames);
            f.bits_given = submit->count("--bits") > 0;
            f.max_pixels_given = submit->count("--max-pixels") > 0;
            f.render.given = c.look.given;
            farm::submit(*plugin, f);
        };
        Command& status = add_command(commands, farm_command, "status",
            "Which frames of a job are complete, queued, running, failed or missing (exit 0 once complete, 3 before)",
            shared);
        status.app->add_option("JOBDIR", farm_job, "The job folder")->required();
        status.run = [&] { exit_status = farm::status(farm_job) ? 0 : 3; };
        status.needs_plugin = false;
        Command& resume = add_command(
            commands, farm_command, "resume", "Queue again only the frames of a job that are missing", shared);
        resume.app->add_option("JOBDIR", farm_job, "The job folder")->required();
        resume.app->add_flag("--dry-run", farm_dry_run, "Print what would be queued; queue nothing");
        // Resources may change from one submission to the next: a task that ran out of time or
        // memory is given more.
        resume.app->add_option("--partition", resume_settings.partition, "Slurm partition, instead of the job's")
            ->group("Scheduler");
        resume.app->add_option("--time", resume_settings.time, "Time limit of a task, instead of the job's")
            ->group("Scheduler");
        resume.app
            ->add_option("--cpus-per-task", resume_settings.cpus_per_task, "Cores of each task, instead of the job's")
            ->check(CLI::PositiveNumber)
            ->group("Scheduler");
        resume.app->add_option("--mem", resume_settings.mem, "Memory of each task, instead of the job's")
            ->group("Scheduler");
        resume.app->add_option("--account", resume_settings.account, "Account charged, instead of the job's")
            ->group("Scheduler");
        resume.app->add_option("--qos", resume_settings.qos, "Quality of service, instead of the job's")
            ->group("Scheduler");
        resume.app->add_option("--max-running", resume_max_running, "Run at most this many tasks at once")
            ->check(CLI::PositiveNumber)
            ->group("Scheduler");
        resume.run = [&] { farm::resume(farm_job, farm_dry_run, resume_settings, resume_max_running); };
        resume.needs_plugin = false;
        Command& cancel = add_command(commands, farm_command, "cancel",
            "Cancel the tasks of a job still queued or running; complete frames stay", shared);
        cancel.app->add_option("JOBDIR", farm_job, "The job folder")->required();
        cancel.run = [&] { farm::cancel(farm_job); };
        cancel.needs_plugin = false;
    }

    preview::PreviewOptions preview_options;
    std::string preview_frames;
    bool no_open = false;
    {
        Command& c = add_command(commands, &app, "preview",
            "Tune the look live in a web browser: serves a page with the picture and the look's controls", shared,
            {kThreads | kBits | kMaxPixels | kLook});
        CLI::App* preview = c.app;
        preview->add_option("INPUT", preview_options.input, "Input image, frame pattern or video clip")->required();
        preview->add_option(
            "--frames", preview_frames, "Frames FIRST-LAST of the pattern, or of a clip counted from 0");
        preview->add_option("--port", preview_options.port, "Port to serve on (default: a free one)")
            ->check(CLI::Range(1, 65535));
        preview
            ->add_option("--listen", preview_options.listen,
                "Address to serve on instead of the loopback address 127.0.0.1 (warns: others may reach it)")
            ->type_name("ADDRESS");
        preview->add_flag("--no-open", no_open, "Do not open a browser; only print the page's address");
        preview
            ->add_option("--colorspace", preview_options.colorspace,
                "Colour space of scene-linear image files, converted to sRGB for the look and the page")
            ->type_name("NAME");
        c.run = [&, preview] {
            preview_options.threads = shared.threads;
            preview_options.bits = shared.bits;
            preview_options.max_pixels = shared.max_pixels;
            if (!preview_frames.empty()) preview_options.frames = parse_frame_range(preview_frames);
            preview_options.given = c.look.given;
            // A bad value is refused before serving.
            resolve_values(plugin->params, preview_options.given);
            preview_options.listen_given = preview->count("--listen") > 0;
            preview_options.open_browser = !no_open;
            preview::run_preview(*plugin, preview_options);
        };
    }

    std::string frei0r_host = "all";
    int64_t frei0r_width = 0;  // 0: not given
    {
        Command& c = add_command(commands, &app, "frei0r-params",
            "Print the look's options as the frei0r filter trellion.so takes them in FFmpeg, melt, "
            "MLT XML and GStreamer",
            shared, {kLook});
        c.app
            ->add_option("--for", frei0r_host,
                "The host: ffmpeg, melt, mlt-xml, gstreamer, kdenlive (an effect description with the look as "
                "its defaults) or all (default all: the first four)")
            ->check(CLI::IsMember(frei0r_hosts()));
        c.app
            ->add_option("--width", frei0r_width,
                "The frames' width in pixels: FFmpeg's chain is then exact at it (a width that is not a "
                "multiple of 16 is padded for the filter and cropped back)")
            ->check(CLI::Range(int64_t{1}, int64_t{1} << 30));
        c.run = [&] {
            const bool ffmpeg = frei0r_host == "ffmpeg" || frei0r_host == "all";
            if (ffmpeg && frei0r_width == 0)
                notice("frei0r-params: FFmpeg 5.1 shears frames whose width is not a multiple of 16 through the "
                       "filter; give --width for a chain exact at the frames' width");
            std::cout << frei0r_params_text(
                plugin->params, resolve_values(plugin->params, c.look.given), frei0r_host, frei0r_width);
        };
    }

    bool json = false;
    {
        Command& c = add_command(commands, &app, "params", "Print the plug-in's parameters", shared);
        c.app->add_flag("--json", json, "As JSON, for tools and scripts");
        c.run = [&] { std::cout << (json ? params_json(plugin->params) : params_table(plugin->params)); };
    }
    add_command(commands, &app, "about", "Print the plug-in's About text and registration", shared).run = [&] {
        print_about(*plugin);
    };

    // The plug-in's parameters become options last: none may take a name the host uses.
    if (plugin) {
        std::vector<std::string> host_names;
        collect_option_names(app, host_names);
        const std::string problem = option_names_problem(plugin->params, host_names);
        if (!problem.empty()) {
            plugin.reset();
            load_error = "plug-in " + plugin_path + ": " + problem;
        }
    }
    for (Command& c : commands)
        if (c.takes_look) c.look.add_param_options(c.app, plugin.get());

    // The manual pages and the bash completion, made at build time from this table; hidden.
    std::string man_folder, completion_file;
    {
        Command& c = add_command(commands, &app, "manual", "Write the manual pages and the bash completion", shared);
        c.app->group("");
        c.app->add_option("--man", man_folder, "Folder for a manual page per command (trellion-render.1, ...)");
        c.app->add_option("--bash-completion", completion_file, "File for the bash completion script");
        c.run = [&] {
            std::map<std::string, std::vector<std::string>> choices{{"bits", {"8", "16"}}, {"for", frei0r_hosts()}};
            for (const ParamInfo& p : plugin->params)
                if (p.type == FX_PARAM_POPUP) choices[option_name(p.name)] = p.choices;
            const CommandDoc root = command_doc(app, {"trellion"}, choices);
            if (!man_folder.empty())
                for (const CommandDoc* command : every_command(root))
                    write_text_file(
                        man_folder + "/" + manual_name(*command) + ".1", manual_page(*command, TRELLION_VERSION));
            if (!completion_file.empty()) write_text_file(completion_file, bash_completion(root));
        };
    }

    // Without arguments, the usage (a usage error all the same); a mistyped command, the closest one.
    if (argc <= 1) {
        std::cerr << app.help();
        return 2;
    }
    // The command words, down the table: `farm sumbit` is looked up among farm's commands.
    const CLI::App* parent = &app;
    std::string where;
    for (int position = command_position(argc, argv); position > 0;) {
        const std::string word = argv[position];
        std::vector<std::string> names;
        for (const CLI::App* c : parent->get_subcommands([](const CLI::App*) { return true; }))
            if (!c->get_group().empty()) names.push_back(c->get_name());
        const CLI::App* found = nullptr;
        for (const CLI::App* c : parent->get_subcommands([](const CLI::App*) { return true; }))
            if (c->get_name() == word) found = c;
        if (found == nullptr)
            return fail(where + "unknown command \"" + word + "\"" + did_you_mean(word, names) + "\nRun with " +
                    (where.empty() ? "" : "trellion " + parent->get_name() + " ") + "--help for the commands.",
                2);
        if (found->get_subcommands([](const CLI::App*) { return true; }).empty()) break;
        parent = found;
        where += found->get_name() + ": ";
        const int next = command_position(argc - position, argv + position);
        if (next <= 0 && std::find(argv + position, argv + argc, std::string("--help")) == argv + argc &&
            std::find(argv + position, argv + argc, std::string("-h")) == argv + argc) {
            std::string list;
            for (const CLI::App* c : found->get_subcommands([](const CLI::App*) { return true; }))
                if (!c->get_group().empty()) list += (list.empty() ? "" : ", ") + c->get_name();
            return fail(where + "a command is required: " + list + "\nRun with trellion " + found->get_name() +
                    " --help for the commands.",
                2);
        }
        position = next > 0 ? position + next : -1;
    }

    Command* chosen = nullptr;
    try {
        app.parse(argc, argv);
        for (Command& c : commands)
            if (c.app->parsed()) chosen = &c;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e);
        const Command* parsed = nullptr;
        for (const Command& c : commands)
            if (c.app->parsed()) parsed = &c;
        const CLI::App* command = parsed ? parsed->app : nullptr;
        if (!plugin && parsed && parsed->needs_plugin) return fail(load_error, 1);
        const std::string message = dynamic_cast<const CLI::ExtrasError*>(&e) ? extras_message(app, command, argc, argv)
                                                                              : std::string(e.what());
        return fail(message + "\nRun with --help for more information.", 2);
    }
    if (!plugin && (!chosen || chosen->needs_plugin)) return fail(load_error, 1);
    set_quiet(shared.quiet);
    // --threads caps the whole process: the libraries' pools as well as our workers.
    if (const CLI::Option* threads = chosen ? chosen->app->get_option_no_throw("--threads") : nullptr;
        threads && threads->count() > 0)
        set_thread_limit(threads->as<int>());

    try {
        if (chosen) {
            if (chosen->takes_look) chosen->look.resolve(*plugin);  // the one place presets are applied
            chosen->run();
        }
    } catch (const UsageError& e) {
        return fail(e.what(), 2);
    } catch (const Failure& e) {
        return fail(e.what(), 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    report_limited_samples();
    std::cout.flush();
    return std::cout.good() ? exit_status : fail("cannot write to standard output", 1);
}

}  // namespace

// The program's entry, called by the trellion command once it has loaded this module.
extern "C" __attribute__((visibility("default"))) int trellion_main(int argc, char** argv)
{
    return run(argc, argv);
}
