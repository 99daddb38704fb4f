// The manual pages and the bash completion made from a command table: roff's special
// characters escaped, a choice with a space or a quote kept one word.
#include "host/tools/manual.h"

#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

using namespace trellion;

namespace {

CommandDoc table()
{
    CommandDoc root{{"tool"}, "does things", {}, {{{"--plugin"}, "FILE", "the module", {}}}, {}};
    CommandDoc run{{"tool", "run"}, "runs INPUT", {{{}, "INPUT", ".hidden start and a back\\slash", {}}},
        {{{"-y", "--overwrite"}, "", "replace", {}},
            {{"--lens"}, "CHOICE", "a lens", {"Normal", "Warm Lens", "It's", "$HOME`x`\\"}}},
        {}};
    CommandDoc farm{{"tool", "farm"}, "farms", {}, {}, {CommandDoc{{"tool", "farm", "submit"}, "submits", {}, {}, {}}}};
    root.commands = {run, farm};
    return root;
}

TEST(Manual, PagesEscapeRoffAndNameTheirNeighbours)
{
    const CommandDoc root = table();
    std::vector<std::string> names;
    for (const CommandDoc* c : every_command(root)) names.push_back(manual_name(*c));
    EXPECT_EQ(names, (std::vector<std::string>{"tool", "tool-run", "tool-farm", "tool-farm-submit"}));
    const std::string page = manual_page(root.commands[0], "1.2");
    EXPECT_EQ(page.rfind(".TH TOOL-RUN 1 \"\" \"trellion 1.2\" \"User Commands\"\n", 0), 0u) << page;
    EXPECT_NE(page.find("\\fB\\-y\\fR, \\fB\\-\\-overwrite\\fR"), std::string::npos) << page;
    EXPECT_NE(page.find("\n\\&.hidden start and a back\\eslash\n"), std::string::npos) << page;
    EXPECT_NE(page.find(".SH SEE ALSO\n\\fBtool\\fR(1)"), std::string::npos) << page;
    const std::string farm = manual_page(root.commands[1], "1.2");
    EXPECT_NE(farm.find(".SH COMMANDS\n.TP\n\\fBsubmit\\fR\nsubmits"), std::string::npos) << farm;
}

// The script, run by bash: the words offered after a command, an option and a choice's option.
TEST(Manual, CompletionOffersCommandsOptionsAndWholeChoices)
{
    if (!trellion_test::on_path("bash")) GTEST_SKIP() << "bash is not installed";
    char path[] = "/tmp/trellion-completion-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    {
        std::ofstream out(path);
        out << bash_completion(table());
    }
    // Sources the script, completes its arguments as the line typed, prints a word a line.
    char driver[] = "/tmp/trellion-completion-driver-XXXXXX";
    const int driver_fd = mkstemp(driver);
    ASSERT_GE(driver_fd, 0);
    {
        std::ofstream out(driver);
        out << "source " << path << "\nCOMP_WORDS=(\"$@\")\nCOMP_CWORD=$(($# - 1))\n_tool__complete\n"
            << "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    }
    struct Case {
        const char* words;  // the command line, the last word being completed
        const char* offered;
    };
    for (const Case& c : {Case{"tool r", "run"}, Case{"tool farm s", "submit"}, Case{"tool run --o", "--overwrite"},
             Case{"tool run --lens W", "Warm Lens"}, Case{"tool run --lens I", "It's"},
             Case{"tool run --lens $", "$HOME`x`\\"}, Case{"tool farm submit --", ""}}) {
        // The words go to the driver as its arguments, as they are.
        std::vector<std::string> argv = {"bash", driver};
        const std::string words = c.words;
        for (size_t at = 0; at <= words.size();) {
            const size_t space = std::min(words.find(' ', at), words.size());
            argv.push_back(words.substr(at, space - at));
            at = space + 1;
        }
        const std::string got = trellion_test::run_program(argv).out;
        EXPECT_EQ(got, std::string(c.offered) + "\n") << c.words;
    }
    close(fd);
    close(driver_fd);
    std::remove(path);
    std::remove(driver);
}

}  // namespace
