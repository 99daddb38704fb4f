// The words of a command line read before, or beside, CLI11: --plugin (which the options are
// made from), the command words, and mistyped commands and options answered with the closest
// known word.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace trellion {

// The value of --plugin, "" if not given.
std::string plugin_option(int argc, char** argv);

// What is wrong with the command words, down the table (`farm sumbit` is looked up among
// farm's commands): an unknown one, or a group of commands without one. "" if nothing.
std::string command_words_problem(const CLI::App& app, int argc, char** argv);

// The arguments CLI11 did not take, reported in the order they were given, the first one
// named with the closest known option. command: the command parsed, or null.
std::string extras_message(const CLI::App& app, const CLI::App* command, int argc, char** argv);

}  // namespace trellion
