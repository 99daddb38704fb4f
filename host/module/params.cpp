/*
 * Turns the parameters a plug-in reports into command-line options, reads the texts given for
 * them, and prints them as a table or as JSON. The name made by option_name ties these together:
 * resolve_values looks up the given texts by it, and refusals, table and JSON print it. A text
 * goes through parse_param_value to the parser for its type, which reports failure in a
 * ParsedValue; resolve_values turns the first failure into a UsageError. Help comes from a fixed
 * list matched by the parameter's name. Nothing here changes shared state, so the functions can be
 * called in any order.
 */
#include "host/module/params.h"

#include "core/letter_case.h"
#include "core/param_text.h"
#include "host/errors.h"
#include "host/options/suggest.h"
#include "host/text/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace trellion {
namespace {

// The ranges are compared by hand, so the locale has no say; the bytes of a non-ASCII letter fail
// all three tests and count as separators in option_name.
bool is_ascii_alnum(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string choice_list(const ParamInfo& param)
{
    std::string out;
    for (size_t i = 0; i < param.choices.size(); ++i) out += (i ? ", " : "") + param.choices[i];
    return out;
}

// Leaves ok false and value at its default, so callers must look at ok first. With a slider from 0
// to 255, the text 300 gives: --contrast: "300" is out of range for Contrast (range: 0 to 255).
ParsedValue refuse(const ParamInfo& param, const std::string& text, const std::string& what)
{
    ParsedValue r;
    std::string takes = param.type == FX_PARAM_POPUP
        ? "choices: " + choice_list(param) + ", or 1 to " + std::to_string(param.choices.size())
        : "range: " + range_text(param);
    r.error = "--" + option_name(param.name) + ": \"" + text + "\" " + what + " for " + param.name + " (" + takes + ")";
    return r;
}

}  // namespace

// A separator only sets a flag; the hyphen is written when the next letter or digit arrives. So
// "--A  b!" gives "a-b": the leading run is dropped because out is still empty, the trailing one
// because nothing follows it. A name without any ASCII letter or digit gives "", which
// option_names_problem reports.
std::string option_name(const std::string& param_name)
{
    std::string out;
    bool pending_hyphen = false;
    for (char c : param_name) {
        if (is_ascii_alnum(c)) {
            if (pending_hyphen && !out.empty()) out += '-';
            pending_hyphen = false;
            out += asciiLower(c);
        } else {
            pending_hyphen = true;
        }
    }
    return out;
}

// The limits are the valid range the plug-in reported, not one of the host's own. Every verdict
// but Value returns a refusal from inside the switch, so the code after it has a usable reading.
ParsedValue parse_slider_value(const ParamInfo& param, const std::string& text)
{
    const SliderReading reading = readSliderText(text, param.slider.valid_min, param.slider.valid_max);
    switch (reading.verdict) {
    case SliderText::Value:
        break;
    case SliderText::NotFinite:
        return refuse(param, text, "is not a finite number");
    case SliderText::NotDecimal:
        return refuse(param, text, "is not a decimal number");
    case SliderText::OutOfRange:
        return refuse(param, text, "is out of range");
    }
    ParsedValue r;
    r.ok = true;
    r.value.number = reading.value;
    return r;
}

ParsedValue parse_popup_value(const ParamInfo& param, const std::string& text)
{
    // Choices count from 1, which leaves 0 free to mean that the text matched none.
    if (const int choice = readChoiceText(text, param.choices); choice != 0) {
        ParsedValue r;
        r.ok = true;
        r.value.choice = choice;
        return r;
    }
    // The closest choice, letter case aside ("vintag" is Vintage).
    std::vector<std::string> lowered;
    // Built in the order of param.choices, so that an index found here leads back to the choice in
    // its own spelling for the message.
    for (const std::string& choice : param.choices) lowered.push_back(asciiLowerCase(choice));
    const std::string near = closest_word(asciiLowerCase(text), lowered);
    ParsedValue refused = refuse(param, text, "is not a choice");
    // An empty near means there is no suggestion to make. Choices that differ only in letter case
    // are equal here, and each of them is then named.
    for (size_t i = 0; i < lowered.size(); ++i)
        if (!near.empty() && lowered[i] == near) refused.error += "; did you mean " + param.choices[i] + "?";
    return refused;
}

ParsedValue parse_param_value(const ParamInfo& param, const std::string& text)
{
    return param.type == FX_PARAM_POPUP ? parse_popup_value(param, text) : parse_slider_value(param, text);
}

// The result has one value for each parameter, in the same order, as render_frame needs: it pairs
// values and parameters by index. Keys in given that belong to no parameter are not noticed here.
std::vector<ParamValue> resolve_values(
    const std::vector<ParamInfo>& params, const std::map<std::string, std::string>& given)
{
    std::vector<ParamValue> values;
    for (const auto& p : params) {
        auto it = given.find(option_name(p.name));
        if (it == given.end()) {
            values.push_back(default_value(p));
            continue;
        }
        // An option given with an empty text is still parsed; the default is only for an option
        // that is absent.
        ParsedValue parsed = parse_param_value(p, it->second);
        if (!parsed.ok) throw UsageError(parsed.error);
        values.push_back(parsed.value);
    }
    return values;
}

// to_chars without a precision ignores the locale and writes the fewest digits that keep the
// float: 0.1f becomes "0.1", not "0.10000000149". Infinities and NaN come out as words, so
// json_number filters them first.
std::string number_text(float value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "?";
    return std::string(buffer, end);
}

std::string kind_text(const ParamInfo& param)
{
    return param.type == FX_PARAM_POPUP ? "pop-up" : "slider";
}

std::string range_text(const ParamInfo& param)
{
    if (param.type == FX_PARAM_POPUP) return "1 to " + std::to_string(param.choices.size());
    return number_text(param.slider.valid_min) + " to " + number_text(param.slider.valid_max);
}

std::string default_text(const ParamInfo& param)
{
    if (param.type == FX_PARAM_POPUP) {
        // The default counts from 1: for Type1 and Type2 a default of 2 reads index 1, "Type2". A
        // number outside the choices is printed as it is instead of being used as an index.
        if (param.popup_default >= 1 && param.popup_default <= static_cast<int32_t>(param.choices.size()))
            return param.choices[param.popup_default - 1];
        return std::to_string(param.popup_default);
    }
    return number_text(param.slider.dflt);
}

std::string choices_text(const ParamInfo& param)
{
    std::string out;
    for (size_t i = 0; i < param.choices.size(); ++i) out += (i ? "|" : "") + param.choices[i];
    return out;
}

namespace {

// The pointers refer to string literals, which live as long as the program, so a row owns no text.
struct HelpRow {
    const char* name;
    const char* text;
    std::vector<std::pair<const char*, const char*>> choices;
};

// One line a parameter, a phrase a choice: what each does to the picture.
const std::vector<HelpRow>& help_rows()
{
    // Built on the first call and kept until exit, so the returned reference stays valid. Names
    // and choices must equal what the effect reports, letter case included; a renamed parameter
    // loses its help without any error.
    static const std::vector<HelpRow> rows = {
        {"Vignetting Radius",
            "Radius of the clear circle around the centre, in 255ths of half the frame's diagonal; the "
            "vignette darkens outside it",
            {}},
        {"Vignetting Amount", "How dark the vignette and the burn outside the circle get towards the corners", {}},
        {"Dodge", "How much the inside of the circle is brightened, most at the centre", {}},
        {"Color",
            "Strength of the colour tint, signed: Color Type says which colours each sign gives; 0 leaves "
            "the colour alone",
            {}},
        {"Color Type", "The kind of colour tint Color applies",
            {{"Type1", "a shift: above 0 toward yellow-green (green up, blue down), below 0 toward blue"},
                {"Type2", "an overlay of a colour, weighted by |Color|/127: above 0 teal blue, below 0 warm brown"}}},
        {"Contrast", "Weight of an S-curve that deepens shadows and lifts highlights; 0 leaves the tones alone", {}},
        {"Brightness", "A brightness curve: 1 leaves the tones alone, above 1 brightens, below 1 darkens", {}},
        {"X-Process",
            "Weight of the cross-process curve that X-Process Type chooses (255: the curve alone), and the "
            "strength of the Vintage pre-tone",
            {}},
        {"X-Process Type", "The film-processing curve mixed in by X-Process",
            {{"Type1", "lifted shadows with a blue cast, green-cyan mid-tones"},
                {"Type2", "brighter: blue-teal shadows, warm cream highlights"},
                {"Type3", "dark and green-teal, deep shadows"},
                {"Type4", "contrasty: deep blue shadows, warm highlights"},
                {"Type5", "reversed cast: yellow-brown shadows, blue highlights"},
                {"E6C41", "slide film developed as negative: teal-green cast, colours muted by a fifth"},
                {"BW", "black and white after the curve (a grey of 25 % red, 39 % green, 36 % blue)"},
                {"Vintage", "faded print: a warm pre-tone, lifted blacks, dimmed whites"}}},
        {"Lens Type", "The lens or film stock the picture seems taken with",
            {{"Normal", "no lens curve"}, {"F.Zuiko", "a mild lens curve: lifted shadows, slightly warm highlights"},
                {"Expired Film", "old stock: magenta fog in the shadows, green-tinted highlights, a flattened range"},
                {"Warm Lens", "a yellow-filtered warm cast over the mid-tones and highlights"}}},
    };
    return rows;
}

}  // namespace

ParamHelp param_help(const ParamInfo& param)
{
    ParamHelp help;
    // Sized before the search, so that callers can index choices in step with param.choices even
    // when no row matches.
    help.choices.resize(param.choices.size());
    for (const HelpRow& row : help_rows()) {
        if (param.name != row.name) continue;
        help.text = row.text;
        // Phrases are matched by the choice's text, not its position, so a plug-in that reorders
        // its choices keeps the right phrases.
        for (size_t c = 0; c < param.choices.size(); ++c)
            for (const auto& [choice, phrase] : row.choices)
                if (param.choices[c] == choice) help.choices[c] = phrase;
    }
    return help;
}

namespace {

// Under the table: each parameter's line, and its choices' phrases indented below it.
std::string params_help_text(const std::vector<ParamInfo>& params)
{
    std::string out;
    for (const auto& p : params) {
        const ParamHelp help = param_help(p);
        // Parameters without help are left out entirely. If that is all of them the result is
        // empty, and params_table then adds no blank line either.
        if (help.text.empty()) continue;
        out += "--" + option_name(p.name) + ": " + help.text + "\n";
        for (size_t c = 0; c < p.choices.size(); ++c)
            if (!help.choices[c].empty()) out += "    " + p.choices[c] + ": " + help.choices[c] + "\n";
    }
    return out;
}

}  // namespace

// Works in two passes, since a column's width is known only after every row has been built.
std::string params_table(const std::vector<ParamInfo>& params)
{
    // The header is a row like the others, so it counts towards the widths. Its six cells also set
    // the number of columns, and each parameter's row must have as many.
    std::vector<std::vector<std::string>> rows = {{"OPTION", "NAME", "KIND", "RANGE", "DEFAULT", "CHOICES"}};
    for (const auto& p : params)
        rows.push_back({"--" + option_name(p.name), p.name, kind_text(p), range_text(p), default_text(p),
            p.type == FX_PARAM_POPUP ? choices_text(p) : ""});
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    std::ostringstream out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // Pads to the widest cell plus two blanks: KIND beside "slider" gets 6 - 4 + 2 = 4.
            // The last cell gets none, but a slider's empty CHOICES cell leaves the padding before
            // it, which is trimmed below.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out << line << '\n';
    }
    const std::string help = params_help_text(params);
    if (!help.empty()) out << '\n' << help;
    return out.str();
}

namespace {

// JSON has no infinities or NaN: a bound a plug-in left open is null.
void json_number(JsonWriter& out, float value)
{
    // A finite value goes out raw, as a number without quotes; number_text would write the others
    // as words that JSON does not accept.
    if (std::isfinite(value))
        out.raw(number_text(value));
    else
        out.null();
}

void param_json(JsonWriter& out, const ParamInfo& p)
{
    const ParamHelp help = param_help(p);
    out.begin_object();
    out.key("option").string("--" + option_name(p.name)).key("name").string(p.name);
    out.key("kind").string(kind_text(p)).key("help").string(help.text);
    if (p.type == FX_PARAM_POPUP) {
        out.key("choices").begin_array();
        for (const std::string& choice : p.choices) out.string(choice);
        out.end().key("choice_help").begin_array();
        // help.choices is as long as p.choices, so both arrays line up; a choice without a phrase
        // gives an empty string, not a gap.
        for (size_t c = 0; c < p.choices.size(); ++c) out.string(help.choices[c]);
        out.end().key("default").string(default_text(p)).key("default_number").number(p.popup_default);
    } else {
        json_number(out.key("min"), p.slider.valid_min);
        json_number(out.key("max"), p.slider.valid_max);
        json_number(out.key("default"), p.slider.dflt);
    }
    out.end();
}

}  // namespace

std::string params_json(const std::vector<ParamInfo>& params)
{
    JsonWriter out(JsonLayout::kReadable);
    out.begin_array();
    for (const ParamInfo& p : params) param_json(out, p);
    // The array must be closed before the text is taken.
    return out.end().text() + "\n";
}

}  // namespace trellion

namespace trellion {

std::string option_names_problem(const std::vector<ParamInfo>& params, const std::vector<std::string>& reserved)
{
    // Starting from the reserved names lets one comparison find both kinds of clash. "X Process"
    // after "X-Process" is refused, as both give x-process. Reserved names are expected without
    // the leading hyphens.
    std::vector<std::string> seen = reserved;
    for (const auto& p : params) {
        const std::string name = option_name(p.name);
        if (name.empty()) return "parameter \"" + p.name + "\" gives no option name";
        for (const auto& s : seen)
            if (s == name) return "parameter \"" + p.name + "\" would reuse the option --" + name;
        seen.push_back(name);
    }
    return {};
}

}  // namespace trellion
