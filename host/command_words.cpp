/*
 * Checks the raw command line against CLI11's table of commands and words the answer to a mistyped
 * one. One path walks argv down the table level by level, looking for an unknown or absent command
 * word; another takes what CLI11 left over after parsing and finds it again in argv, so that the
 * report follows the order typed. Both draw their suggestions from names the table itself holds.
 * Problems come back as text, and argv is only read.
 */
#include "host/command_words.h"

#include "host/options/suggest.h"

#include <algorithm>
#include <vector>

namespace trellion {
namespace {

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

// The first argument that names a command: not an option, nor the value of --plugin.
int command_position(int argc, char** argv)
{
    // Starts at 1 because argv[0] is the program, or the parent command when the caller passes a
    // shifted argv. The result is relative to the argv given, and -1 means no command word.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") return i + 1 < argc ? i + 1 : -1;
        // The value is a separate word here and would pass for a command; "--plugin=x" is one word
        // and is skipped as an option below.
        if (a == "--plugin") {
            ++i;
            continue;
        }
        if (a.empty() || a[0] != '-') return i;
    }
    return -1;
}

std::vector<const CLI::App*> every_subcommand(const CLI::App& parent)
{
    // The filter accepts every command, so the list does not depend on which ones were parsed.
    return parent.get_subcommands([](const CLI::App*) { return true; });
}

// The names of the commands --help shows (a hidden one has no group).
std::vector<std::string> shown_names(const CLI::App& parent)
{
    std::vector<std::string> names;
    for (const CLI::App* c : every_subcommand(parent))
        if (!c->get_group().empty()) names.push_back(c->get_name());
    return names;
}

bool asks_for_help(int argc, char** argv, int from)
{
    return std::find(argv + from, argv + argc, std::string("--help")) != argv + argc ||
        std::find(argv + from, argv + argc, std::string("-h")) != argv + argc;
}

}  // namespace

std::string plugin_option(int argc, char** argv)
{
    std::string path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") break;
        // A later --plugin replaces an earlier one. The 9 below is the length of "--plugin=".
        if (a == "--plugin" && i + 1 < argc)
            path = argv[++i];
        else if (a.rfind("--plugin=", 0) == 0)
            path = a.substr(9);
    }
    return path;
}

std::string command_words_problem(const CLI::App& app, int argc, char** argv)
{
    const CLI::App* parent = &app;
    std::string where;
    for (int position = command_position(argc, argv); position > 0;) {
        const std::string word = argv[position];
        const CLI::App* found = nullptr;
        // Hidden commands match here too, though they are left out of the suggestions.
        for (const CLI::App* c : every_subcommand(*parent))
            if (c->get_name() == word) found = c;
        if (found == nullptr)
            return where + "unknown command \"" + word + "\"" + did_you_mean(word, shown_names(*parent)) +
                "\nRun with " + (where.empty() ? "" : "trellion " + parent->get_name() + " ") +
                "--help for the commands.";
        // A command without subcommands ends the walk: the words after it are its own arguments.
        if (every_subcommand(*found).empty()) break;
        parent = found;
        where += found->get_name() + ": ";
        // The command just found takes the place of argv[0], so next counts from it. For `trellion
        // farm submit`, position 1 gives next 1, and the walk goes on at position 2.
        const int next = command_position(argc - position, argv + position);
        if (next <= 0 && !asks_for_help(argc, argv, position)) {
            std::string list;
            for (const std::string& name : shown_names(*found)) list += (list.empty() ? "" : ", ") + name;
            return where + "a command is required: " + list + "\nRun with trellion " + found->get_name() +
                " --help for the commands.";
        }
        position = next > 0 ? position + next : -1;
    }
    return "";
}

std::string extras_message(const CLI::App& app, const CLI::App* command, int argc, char** argv)
{
    const std::vector<std::string> extras = app.remaining(true);
    auto is_extra = [&](const std::string& a) { return std::find(extras.begin(), extras.end(), a) != extras.end(); };
    const std::string where = command ? command->get_name() + ": " : "";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // "--dodge=3" is looked up as "--dodge"; without '=' find gives npos and the whole word
        // stays.
        const std::string name = a.substr(0, a.find('='));
        if (!is_extra(a) && !is_extra(name)) continue;
        // A lone "-" counts as an argument, not an option.
        if (a.size() > 1 && a[0] == '-') {
            const std::vector<std::string> words = option_words(command ? command : &app);
            return where + "unknown option " + name + did_you_mean(name, words);
        }
        return where + "unexpected argument \"" + a + "\"";
    }
    // Reached when no word of argv equals a leftover as CLI11 gives it; the leftovers are then
    // listed as they are.
    std::string list;
    for (const auto& e : extras) list += " " + e;
    return where + "unexpected arguments:" + list;
}

}  // namespace trellion
