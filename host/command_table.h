// The rows of the command table: a command, the options it shares with others (--threads,
// --bits, ...), its look, and the function it runs with its parsed options.
#pragma once

#include "host/module/plugin_host.h"
#include "host/shared_options.h"

#include <CLI/CLI.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace trellion {

// The look's options on one command: --preset, and one per parameter, made from what the
// plug-in reports once the host's own options are known (a parameter may not take one's name).
struct LookOptions {
    std::vector<std::string> texts;
    std::vector<CLI::Option*> options;
    std::string preset;

    void add_preset_option(CLI::App* command);
    void add_param_options(CLI::App* command, const Plugin* plugin);
    // The look the command runs with: the command line's options, then the preset's.
    void resolve(const Plugin& plugin, SharedOptions& shared) const;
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
    std::function<void(const SharedOptions&)> take_shared;  // into the command's own options
    std::function<int(const Plugin*)> run;                  // the exit status of a command that succeeds
    bool needs_plugin = true;                               // a farm job's state is read from its folder alone
    bool takes_look = false;
    LookOptions look;
};

// A command just added: its CLI11 command, for its own options, and the options it runs with.
template <class Options> struct Added {
    CLI::App* app;
    Options& options;
};

class CommandTable {
public:
    // Adds a command whose options are an Options, run by run(plugin, options) or, for a
    // command that needs no plug-in, run(options); run returns nothing or an exit status.
    template <class Options, class Run>
    Added<Options> add(
        CLI::App* parent, const std::string& name, const std::string& description, const Shape& shape, Run run)
    {
        auto options = std::make_shared<Options>();
        Command& c = add_row(parent, name, description, shape);
        c.take_shared = [options](const SharedOptions& shared) { trellion::take_shared(shared, *options); };
        constexpr bool needs_plugin = std::is_invocable_v<Run, const Plugin&, Options&>;
        c.needs_plugin = needs_plugin;
        c.run = [run, options](const Plugin* plugin) {
            if constexpr (needs_plugin)
                return exit_status([&] { return run(*plugin, *options); });
            else
                return exit_status([&] { return run(*options); });
        };
        return {c.app, *options};
    }

    std::deque<Command>& commands() { return commands_; }
    SharedOptions& shared() { return shared_; }
    // The command the command line named, once parsed; null if none.
    Command* parsed();

private:
    Command& add_row(CLI::App* parent, const std::string& name, const std::string& description, const Shape& shape);

    template <class Call> static int exit_status(Call call)
    {
        if constexpr (std::is_void_v<decltype(call())>) {
            call();
            return 0;
        } else {
            return call();
        }
    }

    std::deque<Command> commands_;  // a deque: rows stay where they are as others are added
    SharedOptions shared_;
};

// Every long and short option name the host defines, on every command: a parameter of the
// plug-in must not take one.
void collect_option_names(const CLI::App& app, std::vector<std::string>& names);

}  // namespace trellion
