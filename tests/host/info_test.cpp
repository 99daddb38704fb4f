// What the host learns from the plug-in and prints: `params`, `about`, `--help`, `--version`.
#include "plugin/Trellion_Params.h"
#include "tests/support/images.h"
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace trellion_test;

namespace {

// Splits at newlines. The newline that ends the text adds no empty row, but a blank line in the
// middle stays as an empty string, so row numbers match what was printed.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Splits on runs of whitespace, so two rows compare equal however wide their columns are padded.
std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

TEST(Params, ListsEveryParameterAsThePluginDefinesIt)
{
    RunResult run = run_trellion({"params"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The table, then a blank line and what each parameter and choice does.
    const auto rows = lines(run.out.substr(0, run.out.find("\n\n") + 1));
    // Must stop the test here, since the rows are indexed below. If the output has no blank line,
    // find gives npos, npos + 1 wraps to 0 and the cut text is empty, so there are no rows at all.
    ASSERT_EQ(rows.size(), kParamCount + 1u) << run.out;  // the heading, then a row per parameter
    EXPECT_EQ(words(rows[0]), (std::vector<std::string>{"OPTION", "NAME", "KIND", "RANGE", "DEFAULT", "CHOICES"}));
    // Option, then the columns after the (multi-word) name.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"--vignetting-radius", "Vignetting Radius  slider  0 to 255     170"},
        {"--vignetting-amount", "Vignetting Amount  slider  0 to 255     100"},
        {"--dodge", "Dodge              slider  0 to 255     129"},
        {"--color", "Color              slider  -127 to 127  0"},
        {"--color-type", "Color Type         pop-up  1 to 2       Type1    Type1|Type2"},
        {"--contrast", "Contrast           slider  0 to 255     0"},
        {"--brightness", "Brightness         slider  0.1 to 1.9   1"},
        {"--x-process", "X-Process          slider  0 to 255     255"},
        {"--x-process-type",
            "X-Process Type     pop-up  1 to 8       Type2    Type1|Type2|Type3|Type4|Type5|E6C41|BW|Vintage"},
        {"--lens-type", "Lens Type          pop-up  1 to 4       Normal   Normal|F.Zuiko|Expired Film|Warm Lens"}};
    // The order of want is the order of the printed rows; i + 1 steps over the heading.
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(words(rows[i + 1]).at(0), want[i].first);
        // Both sides are split the same way, so names and choices with spaces need no care:
        // "Expired Film|Warm Lens" becomes "Expired", "Film|Warm", "Lens" on each side.
        EXPECT_EQ(words(rows[i + 1]), words(want[i].first + " " + want[i].second));
    }
}

// Each parameter and each choice of the effect is explained once, and that one text is what
// `params`, `params --json`, --help and the Kdenlive description show.
TEST(Params, ExplainEveryParameterAndChoiceInEveryListing)
{
    const RunResult table = run_trellion({"params"});
    const RunResult json = run_trellion({"params", "--json"});
    const RunResult help = run_trellion({"render", "--help"});
    const RunResult kdenlive = run_trellion({"frei0r-params", "--for", "kdenlive"});
    for (const RunResult* run : {&table, &json, &help, &kdenlive}) ASSERT_EQ(run->status, 0) << run->err;
    // Starts at the blank line itself, so even the first parameter's line has a newline before it,
    // which line_of searches for.
    const std::string below = table.out.substr(table.out.find("\n\n"));
    struct Case {
        const char* option;
        const char* help;         // a piece of the parameter's line
        const char* choice;       // one of its choices, or null
        const char* choice_help;  // a piece of that choice's phrase
    };
    // Each pop-up has one sample choice here; the count of indented lines at the end covers the
    // others.
    const Case cases[] = {
        {"--vignetting-radius", "Radius of the clear circle", nullptr, nullptr},
        {"--vignetting-amount", "How dark the vignette", nullptr, nullptr},
        {"--dodge", "inside of the circle is brightened", nullptr, nullptr},
        {"--color", "Strength of the colour tint, signed", nullptr, nullptr},
        {"--color-type", "The kind of colour tint", "Type2", "above 0 teal blue, below 0 warm brown"},
        {"--contrast", "S-curve", nullptr, nullptr},
        {"--brightness", "above 1 brightens, below 1 darkens", nullptr, nullptr},
        {"--x-process", "Weight of the cross-process curve", nullptr, nullptr},
        {"--x-process-type", "film-processing curve", "E6C41", "slide film developed as negative"},
        {"--lens-type", "lens or film stock", "Warm Lens", "yellow-filtered warm cast"},
    };
    // The line under the table that starts with this text, and the lines up to the next parameter's.
    auto line_of = [&](const std::string& start, size_t from) {
        // The leading newline ties the match to the start of a line. In "\n\n--dodge: x\n" the
        // match is at 1 and the next newline at 12, so 12 - 1 - 1 = 10 characters are returned,
        // without the newline. A missing line gives an empty string, in which no help text is
        // found, so the caller's check fails.
        const size_t at = below.find("\n" + start, from);
        return at == std::string::npos ? std::string() : below.substr(at + 1, below.find('\n', at + 1) - at - 1);
    };
    for (const Case& c : cases) {
        // The colon keeps --color from matching the line of --color-type. The position matters for
        // the choices: Type2 belongs to both --color-type and --x-process-type, so its search has
        // to start at the right parameter.
        const size_t at = below.find(std::string("\n") + c.option + ": ");
        EXPECT_NE(line_of(std::string(c.option) + ": ", 0).find(c.help), std::string::npos) << c.option << below;
        // In the JSON, the help and the Kdenlive description the text may stand anywhere; only the
        // table ties it to its parameter's line.
        EXPECT_NE(json.out.find(c.help), std::string::npos) << c.option;
        EXPECT_NE(help.out.find(c.help), std::string::npos) << c.option;
        EXPECT_NE(kdenlive.out.find(c.help), std::string::npos) << c.option;
        // Sliders end here; a null choice must not reach the std::string constructors below.
        if (c.choice == nullptr) continue;
        EXPECT_NE(line_of(std::string("    ") + c.choice + ": ", at).find(c.choice_help), std::string::npos)
            << c.choice;
        EXPECT_NE(json.out.find(c.choice_help), std::string::npos) << c.choice;
        // The listings punctuate a choice differently: a comma follows it in --help, a colon in
        // the Kdenlive description.
        EXPECT_NE(help.out.find(std::string(c.choice) + ", "), std::string::npos) << c.choice;
        EXPECT_NE(help.out.find(c.choice_help), std::string::npos) << c.choice;
        EXPECT_NE(kdenlive.out.find(std::string(c.choice) + ": "), std::string::npos) << c.choice;
        EXPECT_NE(kdenlive.out.find(c.choice_help), std::string::npos) << c.choice;
    }
    // Every choice of every pop-up has its phrase: 2 + 8 + 4 lines under their parameters.
    size_t choice_lines = 0;
    // rfind with position 0 asks whether the line starts with four spaces; the bool adds 0 or 1.
    for (const std::string& line : lines(below)) choice_lines += line.rfind("    ", 0) == 0;
    EXPECT_EQ(choice_lines, 14u) << below;
    EXPECT_EQ(json.out.find("\"help\": \"\""), std::string::npos) << "a parameter without help:\n" << json.out;
    // Matches an empty string followed by a comma anywhere in the JSON, so another field printed
    // empty in that position would fail this too.
    EXPECT_EQ(json.out.find("\"\","), std::string::npos) << "a choice without help:\n" << json.out;
}

TEST(About, PrintsTheAboutTextAndRegistration)
{
    RunResult run = run_trellion({"about"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Position 0 means the output must begin with these two lines, not merely contain them.
    EXPECT_EQ(run.out.rfind("Morvellante v1.0\nPlinkotta Morvellante\n", 0), 0u) << run.out;
    for (const char* s : {"Trellion", "SRVX MV", "Sorvanex", "EffectMain", "1.0 (build 1)", "13.25"})
        EXPECT_NE(run.out.find(s), std::string::npos) << s;
}

TEST(Help, ShowsTheOptionsMadeFromTheParameters)
{
    RunResult run = run_trellion({"render", "--help"});
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* s : {"--vignetting-radius", "--x-process-type", "--lens-type", "--frames", "--threads", "--bits",
             "--max-pixels", "--overwrite"})
        EXPECT_NE(run.out.find(s), std::string::npos) << s;

    RunResult version = run_trellion({"--version"});
    EXPECT_EQ(version.status, 0);
    // Only the prefix is compared, so a new version number needs no change here.
    EXPECT_EQ(version.out.rfind("trellion ", 0), 0u) << version.out;

    // With no arguments the usage goes to standard error with status 2, unlike --help, which
    // prints to standard output and succeeds.
    RunResult nothing = run_trellion({});
    EXPECT_EQ(nothing.status, 2);
    for (const char* s : {"Usage: trellion", "render", "contact-sheet", "plot", "params", "about"})
        EXPECT_NE(nothing.err.find(s), std::string::npos) << "no arguments print the usage: " << s << "\n"
                                                          << nothing.err;
}

TEST(Plugin, IsFoundThroughTheOptionAndTheEnvironment)
{
    RunResult by_option = run_trellion({"--plugin", TRELLION_MODULE, "about"});
    EXPECT_EQ(by_option.status, 0) << by_option.err;
    // The output of about names the module that was loaded, which shows that the given path was
    // used.
    EXPECT_NE(by_option.out.find(TRELLION_MODULE), std::string::npos);
    RunResult by_env = run_trellion({"about"}, TRELLION_MODULE);
    EXPECT_EQ(by_env.status, 0) << by_env.err;
    // The option wins over the environment.
    RunResult both = run_trellion({"about", "--plugin", TRELLION_MODULE}, "/nowhere/Trellion.so");
    // The environment names a path that is not meant to exist, so success means the option's
    // module was loaded. The option follows the command here and precedes it above, so both places
    // are tried.
    EXPECT_EQ(both.status, 0) << both.err;
}

}  // namespace
