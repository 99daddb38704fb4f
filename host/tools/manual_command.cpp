/*
 * Walks the CLI11 commands from the root into one CommandDoc tree, then writes from it a page per
 * command, a completion script, or both, depending on which paths are set. The map of choices is
 * filled before the walk, since the walk copies from it into the options. A write that fails
 * throws, and files written before it stay.
 */
#include "host/tools/manual_command.h"

#include "host/errors.h"
#include "host/module/params.h"
#include "host/tools/frei0r_params.h"
#include "host/tools/manual.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

namespace trellion {
namespace {

// A command as its manual page and the shell's completion describe it: the options and
// commands --help shows (hidden ones left out), with the values of those that name them.
CommandDoc command_doc(
    const CLI::App& app, std::vector<std::string> path, const std::map<std::string, std::vector<std::string>>& choices)
{
    CommandDoc doc;
    doc.path = std::move(path);
    doc.description = app.get_description();
    for (const CLI::Option* option : app.get_options()) {
        // An empty group is CLI11's way of hiding an option from the help.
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
        // A flag keeps an empty value, which tells bash_completion that no value follows it.
        if (option->get_expected_max() > 0) o.value = option->get_type_name();
        // Looked up by the first long name alone, without its dashes, and for every command alike:
        // an option --bits offers 8 and 16 wherever it is declared.
        if (!option->get_lnames().empty())
            if (auto found = choices.find(option->get_lnames().front()); found != choices.end())
                o.choices = found->second;
        doc.options.push_back(std::move(o));
    }
    // The filter that accepts everything is needed: without one, CLI11 returns just the
    // subcommands parsed from the command line.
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
    // Closing flushes the buffer, so the test below also catches an error that shows up only then,
    // such as a full disk.
    out.close();
    if (!out) throw Failure(path + ": cannot write: " + std::strerror(errno));
}

}  // namespace

void manual_command(const CLI::App& root, const Plugin& plugin, const ManualCommand& command)
{
    std::map<std::string, std::vector<std::string>> choices{{"bits", {"8", "16"}}, {"for", frei0r_hosts()}};
    for (const ParamInfo& p : plugin.params)
        if (p.type == FX_PARAM_POPUP) choices[option_name(p.name)] = p.choices;
    // every_command returns pointers into this tree, so it has to outlive the loop over the pages.
    const CommandDoc doc = command_doc(root, {"trellion"}, choices);
    if (!command.man_folder.empty())
        for (const CommandDoc* page : every_command(doc))
            write_text_file(command.man_folder + "/" + manual_name(*page) + ".1", manual_page(*page, TRELLION_VERSION));
    if (!command.completion_file.empty()) write_text_file(command.completion_file, bash_completion(doc));
}

}  // namespace trellion
