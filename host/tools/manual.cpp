#include "host/tools/manual.h"

namespace trellion {

namespace {

// Text as roff shows it: a backslash written as \e, a '-' as \- (a hyphen would be a minus
// sign in some fonts and break copying), and a line never starting with '.' or '\''.
std::string roff(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else if (c == '\n')
            out += ' ';
        else
            out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

std::string joined(const std::vector<std::string>& words, const std::string& between)
{
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : between) + w;
    return out;
}

std::string upper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void add_option_item(std::string& page, const OptionDoc& o)
{
    std::string head;
    for (const std::string& name : o.names) head += (head.empty() ? "" : ", ") + ("\\fB" + roff(name) + "\\fR");
    if (!o.value.empty()) head += " \\fI" + roff(o.value) + "\\fR";
    page += ".TP\n" + head + "\n" + roff(o.help) + "\n";
}

// Words for bash's compgen -W, one a line (the functions split on newlines alone, so a choice
// such as "Warm Lens" stays one word), as a $'...' string.
std::string word_lines(const std::vector<std::string>& words)
{
    std::string out = "$'";
    for (size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += "\\n";
        for (char c : words[i]) {
            // compgen expands its word list (quotes removed, $ and ` expanded): a backslash
            // before such a character keeps it, written \\ inside $'...'.
            if (c == '\\' || c == '\'' || c == '"' || c == '$' || c == '`') out += "\\\\";
            if (c == '\\' || c == '\'') out += '\\';
            out += c == '\n' ? ' ' : c;  // a word is one line
        }
    }
    return out + "'";
}

// A bash function name's part for a command path: letters, digits and '_' alone.
std::string identifier(const std::vector<std::string>& path)
{
    std::string id;
    for (const std::string& part : path) {
        id += '_';
        for (char c : part)
            id += ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) ? c : '_';
    }
    return id;
}

}  // namespace

std::string manual_name(const CommandDoc& command)
{
    return joined(command.path, "-");
}

std::vector<const CommandDoc*> every_command(const CommandDoc& root)
{
    std::vector<const CommandDoc*> all{&root};
    for (const CommandDoc& sub : root.commands)
        for (const CommandDoc* c : every_command(sub)) all.push_back(c);
    return all;
}

std::string manual_page(const CommandDoc& command, const std::string& version)
{
    const std::string name = manual_name(command);
    std::string page = ".TH " + upper(name) + " 1 \"\" \"trellion " + roff(version) + "\" \"User Commands\"\n";
    page += ".SH NAME\n" + roff(name) + " \\- " + roff(command.description) + "\n";
    page += ".SH SYNOPSIS\n.B " + roff(joined(command.path, " ")) + "\n";
    if (!command.commands.empty()) page += "\\fICOMMAND\\fR\n";
    for (const OptionDoc& a : command.arguments) page += "\\fI" + roff(a.value) + "\\fR\n";
    if (!command.options.empty()) page += "[\\fIoptions\\fR]\n";
    page += ".SH DESCRIPTION\n" + roff(command.description) + ".\n";
    if (!command.commands.empty()) {
        page += ".SH COMMANDS\n";
        for (const CommandDoc& sub : command.commands)
            page += ".TP\n\\fB" + roff(sub.path.back()) + "\\fR\n" + roff(sub.description) + "\n";
    }
    if (!command.arguments.empty()) {
        page += ".SH ARGUMENTS\n";
        for (const OptionDoc& a : command.arguments)
            page += ".TP\n\\fI" + roff(a.value) + "\\fR\n" + roff(a.help) + "\n";
    }
    if (!command.options.empty()) {
        page += ".SH OPTIONS\n";
        for (const OptionDoc& o : command.options) add_option_item(page, o);
    }
    std::vector<std::string> see;
    if (command.path.size() > 1) {
        std::vector<std::string> parent(command.path.begin(), command.path.end() - 1);
        see.push_back("\\fB" + roff(joined(parent, "-")) + "\\fR(1)");
    }
    for (const CommandDoc& sub : command.commands) see.push_back("\\fB" + roff(manual_name(sub)) + "\\fR(1)");
    if (!see.empty()) page += ".SH SEE ALSO\n" + joined(see, ",\n") + "\n";
    return page;
}

std::string bash_completion(const CommandDoc& root)
{
    const std::string program = root.path.empty() ? "trellion" : root.path.front();
    std::string script = "# bash completion for " + program + ", made from its command table.\n";
    // One function a command: it offers the command's own commands and options, and after an
    // option that names its values, those values.
    for (const CommandDoc* c : every_command(root)) {
        std::vector<std::string> words;
        for (const CommandDoc& sub : c->commands) words.push_back(sub.path.back());
        for (const OptionDoc& o : c->options)
            for (const std::string& n : o.names) words.push_back(n);
        script += identifier(c->path) + "() {\n";
        script += "  local cur=$1 prev=$2 IFS=$'\\n'\n";
        script += "  case $prev in\n";
        for (const OptionDoc& o : c->options) {
            if (o.value.empty()) continue;
            script += "    " + joined(o.names, "|") + ")\n";
            if (o.choices.empty())
                script += "      COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
            else
                script += "      COMPREPLY=($(compgen -W " + word_lines(o.choices) + " -- \"$cur\")); return ;;\n";
        }
        script += "  esac\n";
        script += "  if [[ $cur == -* ]]; then\n";
        script += "    COMPREPLY=($(compgen -W " + word_lines(words) + " -- \"$cur\"))\n";
        if (c->commands.empty())
            script += "  else\n    COMPREPLY=($(compgen -f -- \"$cur\"))\n";
        else {
            std::vector<std::string> names;
            for (const CommandDoc& sub : c->commands) names.push_back(sub.path.back());
            script += "  else\n    COMPREPLY=($(compgen -W " + word_lines(names) + " -- \"$cur\"))\n";
        }
        script += "  fi\n}\n";
    }
    // The command a word belongs to: the deepest command named so far on the line.
    script += identifier({program}) + "__complete() {\n";
    script += "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} where=" + identifier(root.path) +
        " i\n";
    script += "  for ((i = 1; i < COMP_CWORD; i++)); do\n";
    script += "    case \"$where ${COMP_WORDS[i]}\" in\n";
    for (const CommandDoc* c : every_command(root))
        for (const CommandDoc& sub : c->commands)
            script += "      \"" + identifier(c->path) + " " + sub.path.back() + "\") where=" + identifier(sub.path) +
                " ;;\n";
    script += "    esac\n  done\n";
    script += "  \"$where\" \"$cur\" \"$prev\"\n}\n";
    script += "complete -o filenames -F " + identifier({program}) + "__complete " + program + "\n";
    return script;
}

}  // namespace trellion
