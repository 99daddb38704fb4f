// trellion's command table: each command, the options it takes (its shared ones named by its
// shape, its own bound to its options), and the function it runs; then the parse, and the
// mapping of what fails to the exit status (2: a mistake in what was asked, 1: a failure).
#include "host/command_table.h"
#include "host/command_words.h"
#include "host/errors.h"
#include "host/farm/farm_command.h"
#include "host/io/image_io.h"
#include "host/io/safe_output.h"
#include "host/module/params.h"
#include "host/module/plugin_commands.h"
#include "host/preview/preview_command.h"
#include "host/render/pipeline.h"
#include "host/log/notice.h"
#include "host/render/threads.h"
#include "host/tools/contact_sheet_command.h"
#include "host/tools/frei0r_params.h"
#include "host/tools/frei0r_params_command.h"
#include "host/tools/manual_command.h"
#include "host/tools/plot.h"
#include "host/video/render_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <memory>

namespace {

using namespace trellion;

// A command that takes no options of its own.
struct NoOptions { };

// Flushes stdio's stdout before writing the error, so that text already printed comes ahead of it
// where both streams reach one terminal. The status is handed back unchanged, which lets callers
// end with `return fail(...)`. The quiet flag is not consulted.
int fail(const std::string& message, int status)
{
    std::fflush(stdout);
    std::cerr << "trellion: " << message << '\n';
    return status;
}

// The options of a render beyond the shared ones, common to `render` and `farm submit`, in
// the order their help lists them: the files, a clip's encoding, image files, a clip's sound
// and timecode.
void add_render_files(CLI::App* render, RenderOptions& options, std::string& frames)
{
    render
        ->add_option(
            "INPUT", options.input, "Input image, frame pattern such as shot.%04d.png or shot.####.png, or video clip")
        ->required();
    render->add_option("OUTPUT", options.output, "Output image, frame pattern, or video clip (.mp4, .mov, .mkv, ...)")
        ->required();
    // The range is stored as plain text with no check attached, so a malformed one passes the
    // parse and is left for the command to judge.
    render->add_option("--frames", frames,
        "Frames of the patterns: FIRST-LAST (inclusive), FIRST-LASTxSTEP, or a list such as "
        "1001,1005,1010-1020 (default: every frame on disk); of a clip counted from 0 (FIRST-LAST "
        "when a clip is made)");
}

// CLI11 keeps references to these fields and writes them during the parse, long after this
// function has returned, so video_options has to outlive app.parse(). The same holds for the other
// functions here that bind options.
void add_clip_options(CLI::App* render, video::VideoOptions& video_options)
{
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
}

// The callbacks below capture options by reference and run during the parse, not here. An option
// that is not given never runs its callback, so its field keeps the default set where
// RenderOptions is declared.
void add_image_file_options(CLI::App* render, RenderOptions& options)
{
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
                // CLI11 applies the IsMember check before it calls this, so the last branch is
                // reached only by "auto". A word added to the check needs its own branch here, or
                // it would silently mean Auto.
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
    // The text is parsed twice: once in the check, only to learn whether it is valid, and once in
    // the callback, which stores the size. The check comes first, so the callback sees only text
    // that has already parsed.
    render
        ->add_option_function<std::string>(
            "--max-memory", [&](const std::string& v) { options.max_memory = parse_memory_size(v); },
            "Memory the frames rendered side by side share, e.g. 512M or 4G: fewer frames are in flight "
            "when they are large (default: an eighth of the machine's memory, at most 1G)")
        ->check(CLI::Validator(
            [](std::string& v) {
                // A CLI11 validator answers with a string: empty accepts the value, anything else
                // is the reason for refusing it. UsageError is turned into such a string because
                // the handler around app.parse() in run() catches only CLI::ParseError.
                try {
                    parse_memory_size(v);
                    return std::string();
                } catch (const UsageError& e) {
                    const std::string text = e.what();
                    // Drops the message's own prefix, up to and including its first ": ", as CLI11
                    // puts the option's name in front of the reason itself. For "size: no number",
                    // find gives 4 and the text is cut from 6, leaving "no number". The messages
                    // of parse_memory_size therefore need to keep that separator.
                    return text.substr(text.find(": ") + 2);
                }
            },
            "SIZE"))
        ->type_name("SIZE");
}

// Registered after the image file options yet given the group "Video", so the help gathers these
// under the same heading as those of add_clip_options.
void add_clip_sound_options(CLI::App* render, video::VideoOptions& video_options)
{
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

// Both add_render and add_farm_submit go through here, so an option added to one of these four
// groups appears in both commands, and its value has to make sense for a farm task as well as for
// a local render.
void add_render_options(
    CLI::App* render, RenderOptions& options, std::string& frames, video::VideoOptions& video_options)
{
    add_render_files(render, options, frames);
    add_clip_options(render, video_options);
    add_image_file_options(render, options);
    add_clip_sound_options(render, video_options);
}

void add_render(CommandTable& table, CLI::App& app)
{
    // The pair returned is the CLI11 subcommand and the options its values are written to. Those
    // options have to live in the table, not in this function, since the parse and the command use
    // them later.
    auto [render, o] = table.add<RenderCommand>(&app, "render",
        "Render INPUT to OUTPUT (stills, frame patterns or video clips)", {kRenderOptions | kFormat}, &render_command);
    // The command's options object is itself passed as the RenderOptions, while the frame text and
    // the clip options are separate members of it. The farm's submit command instead holds its
    // RenderOptions in a member.
    add_render_options(render, o, o.frames_text, o.video);
    // An empty group name hides an option from the help; it is still parsed like the others. The
    // same is done for --timecode-at.
    render->add_option("--rendered-frames", o.video.rendered_frames)->group("");
    render->add_option("--timecode-at", o.video.timecode_at)
        ->check(CLI::Range(int64_t(0), int64_t(999999999)))
        ->group("");
    // Both ends of the range are allowed: 1 and 64 pass, 0 and 65 are refused during the parse.
    // With N = 4, each output pixel is the mean of 16 rendered ones.
    render
        ->add_option("--downsample", o.downsample,
            "Render at 1/N of the size, as a host renders previews: each pixel the mean of N x N, the "
            "look's geometry kept (stills and frame patterns)")
        ->check(CLI::Range(1, 64));
    render->add_option("--part", o.part,
        "The part (OpenEXR part, TIFF page) of INPUT that gets the look, by name; the others are copied "
        "(default: the first with R, G, B or Y channels)");
    render->add_flag("--skip-existing", o.skip_existing,
        "Keep the output frames already on disk and render only the others (after an interruption; "
        "frames written as images)");
    render
        ->add_option("--start-number", o.start_number_given,
            "Number of the first output frame; the others follow in step (frames written as images)")
        ->check(CLI::Range(int64_t(0), int64_t(999999999)));
    render->add_option("--save-preset", o.save_preset_path, "Also write the look's options in use to a preset file")
        ->type_name("FILE")
        ->group("Look (from the plug-in)");
}

void add_contact_sheet(CommandTable& table, CLI::App& app)
{
    auto [sheet, o] = table.add<ContactSheetOptions>(&app, "contact-sheet",
        "One picture of labelled thumbnails of INPUT under a sweep of looks (default: every "
        "X-Process Type down the rows by every Lens Type across the columns)",
        {kRenderOptions | kFormat, "from the input", "an input or a sheet"}, &contact_sheet_command);
    sheet->add_option("INPUT", o.input, "Input image, or clip or frame pattern with --frame")->required();
    sheet->add_option("OUTPUT", o.output, "The contact sheet")->required();
    sheet->add_option("--frame", o.frame, "The frame of a clip (counted from 0) or of a frame pattern INPUT to show")
        ->check(CLI::Range(int64_t(0), int64_t(999999999)));
    // By default a CLI11 option bound to a list goes on taking the words after it, so `--sweep
    // A=1,2 in.png out.png` would swallow both file names; allow_extra_args(false) limits each
    // --sweep to one value. take_all overrides the inherited take-the-last rule, without which a
    // second sweep would replace the first. No delimiter is set, so "A=1,2" arrives as one string,
    // commas included.
    sheet
        ->add_option("--sweep", o.sweeps,
            "The values of one option; the first sweep runs down the rows, the second across "
            "the columns, a single one across one row")
        ->type_name("OPTION=V1,V2,...")
        ->allow_extra_args(false)
        ->take_all();
    sheet->add_option("--thumb-width", o.thumb_width, "Width of a thumbnail in pixels (default 192)")
        ->check(CLI::Range(1, 8192));
    sheet
        ->add_option("--colorspace", o.colorspace,
            "Colour space of a scene-linear image INPUT, converted to sRGB for the look and the sheet")
        ->type_name("NAME");
}

void add_plot(CommandTable& table, CLI::App& app)
{
    // The one picture-making command here without an INPUT: what it draws is measured through the
    // plug-in, so OUTPUT is its only positional argument.
    auto [plot, o] = table.add<PlotOptions>(&app, "plot",
        "Draw the look's tone response, measured through the plug-in at the layer's centre, to OUTPUT",
        {kThreads | kBits | kQuiet | kOverwrite | kLook | kFormat, "8"}, &run_plot);
    plot->add_option("OUTPUT", o.output, "The plot picture")->required();
    plot->add_option(
            "--table", o.table, "Also write the measurements as comma-separated values (- for standard output)")
        ->type_name("FILE");
    plot->add_option("--colorspace", o.colorspace,
            "Colour space of the levels, e.g. linear or Rec709 (names from $OCIO's configuration where it is "
            "set): each ramp converted to sRGB for the look and back after, as a render with --colorspace "
            "converts an image file (default: the look's sRGB)")
        ->type_name("NAME");
}

// Where the tasks run and what they are given.
void add_scheduler_options(CLI::App* command, farm::SchedulerSettings& s)
{
    command->add_option("--partition", s.partition, "Slurm partition")->group("Scheduler");
    command->add_option("--time", s.time, "Time limit of a task, e.g. 30:00")->group("Scheduler");
    // PositiveNumber refuses 0 and negative counts during the parse, before a job folder is
    // written or anything is queued.
    command->add_option("--cpus-per-task", s.cpus_per_task, "Cores of each task; its render uses exactly these")
        ->check(CLI::PositiveNumber)
        ->group("Scheduler");
    command->add_option("--mem", s.mem, "Memory of each task, e.g. 8G")->group("Scheduler");
    command->add_option("--account", s.account, "Account charged")->group("Scheduler");
    command->add_option("--qos", s.qos, "Quality of service")->group("Scheduler");
    // Like --sweep, this takes exactly one value each time it is given and keeps them all, in
    // place of the program-wide rule that the last one wins.
    command
        ->add_option("--sbatch-arg", s.extra, "A further sbatch argument, e.g. --sbatch-arg=--exclusive (repeatable)")
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->group("Scheduler");
}

void add_farm_submit(CommandTable& table, CLI::App* farm)
{
    auto [submit, o] = table.add<farm::SubmitCommand>(farm, "submit",
        "Check everything, write a job folder and queue the render of INPUT to OUTPUT as an array of tasks",
        {kRenderOptions}, &farm::submit_command);
    // The render's options are bound to the nested o.render, while the frame text and the clip
    // options sit beside it in the submit command.
    add_render_options(submit, o.render, o.frames_text, o.video);
    submit->add_option("--chunk", o.chunk, "Frames a task renders (default 10)")->check(CLI::PositiveNumber);
    submit->add_option("--job-dir", o.job_dir, "The job folder (default: NAME.farm beside OUTPUT)");
    submit->add_option("--max-running", o.max_running, "Run at most this many tasks at once")
        ->check(CLI::PositiveNumber);
    submit->add_flag("--dry-run", o.dry_run, "Print the job script and the sbatch command; queue nothing");
    submit->add_flag("--keep-frames", o.keep_frames,
        "A clip OUTPUT: keep the frames the tasks rendered, in the job folder, after the encode");
    add_scheduler_options(submit, o.settings);
}

// Resources may change from one submission to the next: a task that ran out of time or
// memory is given more.
void add_farm_resume(CommandTable& table, CLI::App* farm)
{
    auto [resume, o] = table.add<farm::JobCommand>(
        farm, "resume", "Queue again only the frames of a job that are missing", {}, &farm::resume_command);
    resume->add_option("JOBDIR", o.job_dir, "The job folder")->required();
    resume->add_flag("--dry-run", o.dry_run, "Print what would be queued; queue nothing");
    // The same settings type as in add_scheduler_options, but declared anew because here each
    // value replaces one the job already has, and the help says so. An option added there does not
    // appear here by itself; --sbatch-arg, for instance, is offered by submit alone.
    farm::SchedulerSettings& s = o.settings;
    resume->add_option("--partition", s.partition, "Slurm partition, instead of the job's")->group("Scheduler");
    resume->add_option("--time", s.time, "Time limit of a task, instead of the job's")->group("Scheduler");
    resume->add_option("--cpus-per-task", s.cpus_per_task, "Cores of each task, instead of the job's")
        ->check(CLI::PositiveNumber)
        ->group("Scheduler");
    resume->add_option("--mem", s.mem, "Memory of each task, instead of the job's")->group("Scheduler");
    resume->add_option("--account", s.account, "Account charged, instead of the job's")->group("Scheduler");
    resume->add_option("--qos", s.qos, "Quality of service, instead of the job's")->group("Scheduler");
    resume->add_option("--max-running", o.max_running, "Run at most this many tasks at once")
        ->check(CLI::PositiveNumber)
        ->group("Scheduler");
}

void add_farm(CommandTable& table, CLI::App& app)
{
    // "farm" is only a parent for its four commands and is added straight to the app, not to the
    // table, so it has no function of its own to run.
    CLI::App* farm = app.add_subcommand("farm", "Spread a render over a Slurm cluster as a job array; see and mend it");
    // The app's own require_subcommand is met by the word "farm" alone; this second one refuses
    // `trellion farm` with no command after it, which would otherwise leave nothing to run.
    farm->require_subcommand(1);
    add_farm_submit(table, farm);
    // The exit code 3 needs no error path: run_command returns the command's status and run()
    // passes it on without printing anything.
    auto status = table.add<farm::JobCommand>(farm, "status",
        "Which frames of a job are complete, queued, running, failed or missing (exit 0 once complete, 3 before)", {},
        &farm::status_command);
    status.app->add_option("JOBDIR", status.options.job_dir, "The job folder")->required();
    add_farm_resume(table, farm);
    auto cancel = table.add<farm::JobCommand>(farm, "cancel",
        "Cancel the tasks of a job still queued or running; complete frames stay", {}, &farm::cancel_command);
    cancel.app->add_option("JOBDIR", cancel.options.job_dir, "The job folder")->required();
}

void add_preview(CommandTable& table, CLI::App& app)
{
    auto [preview, o] = table.add<preview::PreviewCommand>(&app, "preview",
        "Tune the look live in a web browser: serves a page with the picture and the look's controls",
        {kThreads | kBits | kMaxPixels | kLook}, &preview::preview_command);
    preview->add_option("INPUT", o.input, "Input image, frame pattern or video clip")->required();
    preview->add_option("--frames", o.frames_text, "Frames FIRST-LAST of the pattern, or of a clip counted from 0");
    preview->add_option("--port", o.port, "Port to serve on (default: a free one)")->check(CLI::Range(1, 65535));
    // C++17 does not let a lambda capture a structured binding, so the callback captures this
    // ordinary reference to the same object instead.
    preview::PreviewCommand& options = o;
    preview
        ->add_option_function<std::string>(
            "--listen",
            [&options](const std::string& address) {
                options.listen = address;
                options.listen_given = true;
            },
            "Address to serve on instead of the loopback address 127.0.0.1 (warns: others may reach it)")
        ->type_name("ADDRESS");
    preview->add_flag("--no-open", o.no_open, "Do not open a browser; only print the page's address");
    preview
        ->add_option("--colorspace", o.colorspace,
            "Colour space of scene-linear image files, converted to sRGB for the look and the page")
        ->type_name("NAME");
}

void add_frei0r_params(CommandTable& table, CLI::App& app)
{
    auto [frei0r, o] = table.add<Frei0rParamsCommand>(&app, "frei0r-params",
        "Print the look's options as the frei0r filter trellion.so takes them in FFmpeg, melt, "
        "MLT XML and GStreamer",
        {kLook}, &frei0r_params_command);
    // The accepted words come from frei0r_hosts() and are not spelled out here, so the check
    // follows that list when a host is added; the help text above it has to be changed by hand.
    frei0r
        ->add_option("--for", o.host,
            "The host: ffmpeg, melt, mlt-xml, gstreamer, kdenlive (an effect description with the look as "
            "its defaults) or all (default all: the first four)")
        ->check(CLI::IsMember(frei0r_hosts()));
    // Both bounds are written as 64-bit values so that the range is checked in that type. The
    // upper one is 1 shifted left by 30, or 1073741824.
    frei0r
        ->add_option("--width", o.width,
            "The frames' width in pixels: FFmpeg's chain is then exact at it (a width that is not a "
            "multiple of 16 is padded for the filter and cropped back)")
        ->check(CLI::Range(int64_t{1}, int64_t{1} << 30));
}

void add_plugin_commands(CommandTable& table, CLI::App& app)
{
    auto params = table.add<ParamsCommand>(&app, "params", "Print the plug-in's parameters", {}, &params_command);
    params.app->add_flag("--json", params.options.json, "As JSON, for tools and scripts");
    // The table expects a function that also takes the command's options; the lambda accepts the
    // empty NoOptions and drops it. The handle that add returns is not needed, as there is no
    // option to bind.
    table.add<NoOptions>(&app, "about", "Print the plug-in's About text and registration", {},
        [](const Plugin& plugin, NoOptions&) { about_command(plugin); });
}

// The manual pages and the bash completion, made at build time from this table; hidden.
void add_manual(CommandTable& table, CLI::App& app)
{
    // The app is captured by reference because the pages are written from it when the command
    // runs, with every command and option registered by then. It is a local of run(), which is
    // still active at that point.
    auto [manual, o] = table.add<ManualCommand>(&app, "manual", "Write the manual pages and the bash completion", {},
        [&app](const Plugin& plugin, ManualCommand& options) { manual_command(app, plugin, options); });
    // Hides the whole command from the program's help, as the empty group does for an option; it
    // can still be called by name.
    manual->group("");
    manual->add_option("--man", o.man_folder, "Folder for a manual page per command (trellion-render.1, ...)");
    manual->add_option("--bash-completion", o.completion_file, "File for the bash completion script");
}

// The plug-in's parameters become options last: none may take a name the host uses. A
// plug-in whose names clash is not used: its problem is the load error.
void add_look_options(CommandTable& table, const CLI::App& app, std::unique_ptr<Plugin>& plugin,
    const std::string& plugin_path, std::string& load_error)
{
    // With no plug-in there are no parameter names to compare, and load_error already holds the
    // reason. The names have to be collected before the loop below adds the parameters, or each
    // parameter would clash with itself.
    if (plugin) {
        std::vector<std::string> host_names;
        collect_option_names(app, host_names);
        const std::string problem = option_names_problem(plugin->params, host_names);
        if (!problem.empty()) {
            // Dropping the plug-in makes a clash look like a failed load to everything after it:
            // commands that need a plug-in end with this message and status 1, while --help and
            // the others still work.
            plugin.reset();
            load_error = "plug-in " + plugin_path + ": " + problem;
        }
    }
    // Runs without a plug-in too, so add_param_options has to accept a null pointer. It comes
    // after the reset above, so a plug-in refused for its names adds no options.
    for (Command& c : table.commands())
        if (c.takes_look) c.look.add_param_options(c.app, plugin.get());
}

// Has to run before any command is added. A CLI11 subcommand copies fallthrough and the option
// defaults from its parent at the moment it is created, so a later change here would not reach it.
void add_program_options(CLI::App& app)
{
    // The two literals are joined by the compiler, so TRELLION_VERSION has to be defined as a
    // quoted string.
    app.set_version_flag("--version", "trellion " TRELLION_VERSION);
    app.require_subcommand(1);
    // Lets a subcommand hand an option it does not know to the app, so that --plugin is accepted
    // after the command's name as well as before it.
    app.fallthrough();
    // A repeated option takes the last value, as in most tools; the subcommands inherit this.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    // Read before the table is made (plugin_option); declared for --help and the parse.
    static std::string unused_plugin;
    // The variable bound here is static because the parse writes to it after this function has
    // returned.
    app.add_option("--plugin", unused_plugin,
        "The effect module (default: $TRELLION_PLUGIN, else Trellion.so beside trellion, else "
        "../lib/trellion/Trellion.so from its folder, as installed)");
}

// What the parse found wrong: 0 if --help or --version answered, else the exit status.
int parse_error(const CLI::App& app, CommandTable& table, const CLI::ParseError& e, const Plugin* plugin,
    const std::string& load_error, int argc, char** argv)
{
    // CLI11 reports --help and --version as exceptions with exit code 0; app.exit prints the
    // answer. This is tested before the load error, so help is available even when the plug-in
    // cannot be loaded.
    if (e.get_exit_code() == 0) return app.exit(e);
    const Command* parsed = table.parsed();
    // Without a plug-in its parameters were never declared, so a correct look option would be
    // reported as unknown. The load error is the true cause, and is given instead with status 1.
    if (!plugin && parsed && parsed->needs_plugin) return fail(load_error, 1);
    // The cast yields null for other kinds of parse error, which keep CLI11's own text; only
    // leftover words get a message built from the arguments. parsed may be null, when the parse
    // failed before reaching a command.
    const std::string message = dynamic_cast<const CLI::ExtrasError*>(&e)
        ? extras_message(app, parsed ? parsed->app : nullptr, argc, argv)
        : std::string(e.what());
    return fail(message + "\nRun with --help for more information.", 2);
}

// What the command chosen takes for the whole process: --quiet, and --threads, which caps
// the libraries' pools as well as our workers.
void apply_process_options(const Command* chosen, const SharedOptions& shared)
{
    set_quiet(shared.quiet);
    // Three things may be missing: a command, a --threads option on it, or a value given by the
    // user. The limit is set only when all are there, so `plot --threads 4` sets 4 and a plain
    // `plot` leaves the limit alone.
    if (const CLI::Option* threads = chosen ? chosen->app->get_option_no_throw("--threads") : nullptr;
        threads && threads->count() > 0)
        set_thread_limit(threads->as<int>());
}

// The shared values of the command chosen, as given, into its options; then it runs.
int run_command(Command& chosen, SharedOptions& shared, const Plugin* plugin)
{
    // The lookup gives null for a command whose shape lacks the option, and its flag then becomes
    // false. The flags tell a value that was typed from an equal default, and have to be set
    // before shared is handed on below.
    const CLI::Option* bits = chosen.app->get_option_no_throw("--bits");
    const CLI::Option* max_pixels = chosen.app->get_option_no_throw("--max-pixels");
    shared.bits_given = bits && bits->count() > 0;
    shared.max_pixels_given = max_pixels && max_pixels->count() > 0;
    // The dereference relies on run() having already stopped a command that needs a plug-in and
    // has none, so a command that takes the look must also be marked as needing one.
    if (chosen.takes_look) chosen.look.resolve(*plugin, shared);  // the one place presets are applied
    chosen.take_shared(shared);
    return chosen.run(plugin);
}

int run(int argc, char** argv)
{
    install_signal_cleanup();

    // The path is picked out of the arguments before the real parse, because the plug-in's
    // parameters decide which options that parse accepts.
    const std::string plugin_path = choose_plugin_path(plugin_option(argc, argv));
    std::unique_ptr<Plugin> plugin;
    std::string load_error;
    try {
        plugin = load_plugin(plugin_path);
    } catch (const Failure& e) {
        // The failure is kept, not reported yet: whether it matters depends on the command, which
        // is known only after the parse.
        load_error = e.what();
    }

    CLI::App app{"trellion: renders stills and image sequences through the Trellion effect plug-in.", "trellion"};
    add_program_options(app);
    CommandTable table;
    add_render(table, app);
    add_contact_sheet(table, app);
    add_plot(table, app);
    add_farm(table, app);
    add_preview(table, app);
    add_frei0r_params(table, app);
    add_plugin_commands(table, app);
    // Has to follow the commands above, as it checks the plug-in's names against the options they
    // declare and adds the look's options to them. The manual command comes after it, so its
    // option names take no part in that check.
    add_look_options(table, app, plugin, plugin_path, load_error);
    add_manual(table, app);

    // Without arguments, the usage (a usage error all the same); a mistyped command, the closest one.
    if (argc <= 1) {
        // The usage goes to standard error, leaving standard output empty for a script that reads
        // it.
        std::cerr << app.help();
        return 2;
    }
    if (const std::string problem = command_words_problem(app, argc, argv); !problem.empty()) return fail(problem, 2);
    Command* chosen = nullptr;
    try {
        app.parse(argc, argv);
        // Reached only if the parse succeeds. When it throws, chosen stays null, and parse_error
        // asks the table itself how far the parse got.
        chosen = table.parsed();
    } catch (const CLI::ParseError& e) {
        return parse_error(app, table, e, plugin.get(), load_error, argc, argv);
    }
    if (!plugin && (!chosen || chosen->needs_plugin)) return fail(load_error, 1);
    // Comes before the command runs, so that its first notice and its first workers already follow
    // --quiet and --threads.
    apply_process_options(chosen, table.shared());
    int exit_status = 0;  // of a command that succeeds without being complete (a farm job in progress)
    try {
        if (chosen) exit_status = run_command(*chosen, table.shared(), plugin.get());
    } catch (const UsageError& e) {
        // Handlers are tried from the top, so the one giving status 2 has to stay above the
        // broader ones, which give 1.
        return fail(e.what(), 2);
    } catch (const Failure& e) {
        return fail(e.what(), 1);
    } catch (const std::exception& e) {
        return fail(e.what(), 1);
    }
    // Only a command that returned normally gets here; each handler above leaves run() first.
    report_limited_samples();
    // Buffered text can fail as late as this flush, for example on a full disk, so the stream is
    // tested after it. A failed write turns any status into 1; otherwise the command's own status,
    // such as 3 for an unfinished farm job, is returned.
    std::cout.flush();
    return std::cout.good() ? exit_status : fail("cannot write to standard output", 1);
}

}  // namespace

// The program's entry, called by the trellion command once it has loaded this module.
extern "C" __attribute__((visibility("default"))) int trellion_main(int argc, char** argv)
{
    return run(argc, argv);
}
