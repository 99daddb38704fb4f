/*
 * Turns the look's parameter values into text that another program can take: a filter chain, a
 * command argument, an XML filter or an effect description. The values are written out once
 * through value_text, then the branch for the host joins them with that host's separators and
 * quoting. A host name without a branch of its own, "all" among them, falls to the last branch,
 * which calls the same function again for the first four hosts of the list.
 */
#include "host/tools/frei0r_params.h"

#include "host/module/params.h"
#include "host/module/preset.h"

namespace trellion {
namespace {

// The frei0r module's file name: FFmpeg's filter_name, MLT's service frei0r.<name>, and,
// from the filter's own name, GStreamer's element frei0r-filter-<name>.
const char* const kModule = "trellion";

std::string shell_word(const std::string& word)
{
    return word.find(' ') == std::string::npos ? word : "\"" + word + "\"";
}

std::string xml_text(const std::string& text)
{
    // Each source character is looked at once, so the ampersand of an entity written here is not
    // escaped a second time.
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

// Kdenlive shows a parameter's comment as its tooltip: what it does, and what each choice gives.
std::string comment(const ParamInfo& p)
{
    const ParamHelp help = param_help(p);
    std::string text = help.text;
    // help.choices is read by the choice's position, so param_help has to give an entry, empty or
    // not, for each choice; choices with an empty entry are left out of the tooltip.
    for (size_t c = 0; c < p.choices.size(); ++c)
        if (!help.choices[c].empty()) text += (text.empty() ? "" : ". ") + p.choices[c] + ": " + help.choices[c];
    return text.empty() ? "" : "    <comment>" + xml_text(text) + "</comment>\n";
}

}  // namespace

const std::vector<std::string>& frei0r_hosts()
{
    // The order counts: the "all" text takes the first four by index and pairs them with its
    // headings, so a new host belongs after those four.
    static const std::vector<std::string> hosts = {"ffmpeg", "melt", "mlt-xml", "gstreamer", "kdenlive", "all"};
    return hosts;
}

bool ffmpeg_width_is_safe(int64_t width)
{
    return width % 16 == 0;
}

std::string frei0r_params_text(
    const std::vector<ParamInfo>& params, const std::vector<ParamValue>& values, const std::string& host, int64_t width)
{
    std::vector<std::string> texts;
    // Stops at the shorter of the two lists, so the loops below can use an index into texts for
    // params as well.
    for (size_t i = 0; i < params.size() && i < values.size(); ++i) texts.push_back(value_text(params[i], values[i]));

    std::string out;
    if (host == "ffmpeg") {
        // filter_params lists the values in parameter order, separated by '|'.
        const bool padded = width > 0 && !ffmpeg_width_is_safe(width);
        const std::string w = std::to_string(width);
        // Rounds up to the next multiple of 16: for 854, (854 + 15) / 16 is 54, so the frame is
        // padded to 864. The added columns lie on the right, pad's default, which is why the crop
        // after the filter starts at 0:0.
        if (padded) out = "format=rgba,pad=" + std::to_string((width + 15) / 16 * 16) + ":ih,";
        out += std::string("frei0r=filter_name=") + kModule + ":filter_params=";
        for (size_t i = 0; i < texts.size(); ++i) out += (i ? "|" : "") + texts[i];
        // The module reads its parameters by position, so the real width has to follow the last
        // value directly; the crop then takes the frame from 864 back to 854 in the example above.
        if (padded) out += "|" + w + ",crop=" + w + ":ih:0:0";  // the module's Layer Width, after the ten
        out += '\n';
    } else if (host == "melt") {
        out = std::string("frei0r.") + kModule;
        // The quotes go around the whole name=value pair, because the name can hold a space too,
        // as "Lens Type" does.
        for (size_t i = 0; i < texts.size(); ++i) out += " " + shell_word(params[i].name + "=" + texts[i]);
        out += '\n';
    } else if (host == "mlt-xml") {
        out = std::string("<filter>\n  <property name=\"mlt_service\">frei0r.") + kModule + "</property>\n";
        for (size_t i = 0; i < texts.size(); ++i)
            out += "  <property name=\"" + xml_text(params[i].name) + "\">" + xml_text(texts[i]) + "</property>\n";
        out += "</filter>\n";
    } else if (host == "gstreamer") {
        // Property names are GStreamer's canonical form of the parameter names, which is also
        // trellion's option name; quotes keep a choice with a space one value.
        out = std::string("frei0r-filter-") + kModule;
        for (size_t i = 0; i < texts.size(); ++i) {
            const std::string& t = texts[i];
            out += " " + option_name(params[i].name) + "=" + (t.find(' ') == std::string::npos ? t : "\"" + t + "\"");
        }
        out += '\n';
    } else if (host == "kdenlive") {
        // Kdenlive's effect description: its menu entry and a control per parameter, the
        // values given here as the controls' defaults.
        out = std::string("<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n<effect tag=\"frei0r.") + kModule +
            "\" id=\"frei0r." + kModule +
            "\">\n  <name>Trellion</name>\n"
            "  <description>The Trellion film look: vignette, tint, contrast, brightness, cross-process and lens "
            "looks, exact to the bit</description>\n";
        for (size_t i = 0; i < texts.size(); ++i) {
            const ParamInfo& p = params[i];
            const std::string name = xml_text(p.name);
            if (p.type == FX_PARAM_POPUP) {
                std::string list, shown;
                // Both lists run in the same order, so a value and its shown name match by
                // position; the values are separated by ';' and the shown names by ','.
                for (size_t c = 0; c < p.choices.size(); ++c) {
                    list += (c ? ";" : "") + xml_text(p.choices[c]);
                    shown += (c ? "," : "") + xml_text(p.choices[c]);
                }
                out += "  <parameter type=\"list\" name=\"" + name + "\" default=\"" + xml_text(texts[i]) +
                    "\" paramlist=\"" + list + "\">\n    <paramlistdisplay>" + shown +
                    "</paramlistdisplay>\n    <name>" + name + "</name>\n" + comment(p) + "  </parameter>\n";
            } else {
                out += "  <parameter type=\"constant\" name=\"" + name + "\" default=\"" + texts[i] + "\" min=\"" +
                    number_text(p.slider.valid_min) + "\" max=\"" + number_text(p.slider.valid_max) +
                    "\" decimals=\"2\">\n    <name>" + name + "</name>\n" + comment(p) + "  </parameter>\n";
            }
        }
        out += "</effect>\n";
    } else {
        // The headings match frei0r_hosts() entry by entry, which leaves the kdenlive description
        // out of "all". Each of these four hosts has its own branch above, so the recursion goes
        // one level deep.
        const char* headings[] = {"FFmpeg (-vf, -filter_complex)", "melt", "MLT XML (Kdenlive, Shotcut projects)",
            "GStreamer (gst-launch-1.0)"};
        for (size_t h = 0; h < 4; ++h)
            out += std::string(h ? "\n" : "") + "# " + headings[h] + "\n" +
                frei0r_params_text(params, values, frei0r_hosts()[h], width);
    }
    return out;
}

}  // namespace trellion
