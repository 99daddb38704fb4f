// Manual pages and shell completion, made from the command table: what each command takes,
// described once where the command is declared, so the pages and the completion never drift
// from --help.
#pragma once

#include <string>
#include <vector>

namespace trellion {

// An option or argument of a command, as its help shows it.
struct OptionDoc {
    std::vector<std::string> names;  // as typed: "-y", "--overwrite"; empty for an argument
    std::string value;               // the value's name ("N", "FILE"); empty for a flag
    std::string help;
    std::vector<std::string> choices;  // the values it takes, if it names them
};

// A command and the commands under it ("farm" holds "submit", "status", ...).
struct CommandDoc {
    std::vector<std::string> path;  // {"trellion", "farm", "submit"}
    std::string description;
    std::vector<OptionDoc> arguments;  // in order
    std::vector<OptionDoc> options;
    std::vector<CommandDoc> commands;
};

// The page's name: the path joined by '-' ("trellion-farm-submit").
std::string manual_name(const CommandDoc& command);

// The roff text of the command's page (section 1), naming its commands' pages under SEE ALSO.
std::string manual_page(const CommandDoc& command, const std::string& version);

// The command and every command under it, the root first.
std::vector<const CommandDoc*> every_command(const CommandDoc& root);

// A bash completion script for the root's program: commands, then each command's options,
// and a choice's values after its option; files where a command takes a file.
std::string bash_completion(const CommandDoc& root);

}  // namespace trellion
