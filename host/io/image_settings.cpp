/*
 * Checks the quality, compression and colour space asked for, turns the first two into attributes
 * of an OpenImageIO spec, and builds the conversions into and out of the look's colour space.
 * check_image_settings works from the output's name and reports wrong settings as usage errors;
 * apply_encoder_settings reads the same texts again when it fills a spec, and relies on the
 * quality having been checked. colour_processor shares one configuration, read at first need, and
 * works under a lock.
 */
#include "host/io/image_settings.h"

#include "core/letter_case.h"
#include "host/errors.h"
#include "host/io/colour_config.h"
#include "host/io/format_traits.h"
#include "host/io/png_deflate.h"
#include "host/options/suggest.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;

// OpenImageIO falls back to its default for a compression name it does not know, silently:
// so only the names of a format's row are let through.
bool has_encoder(const FormatTraits& t)
{
    return t.quality || !t.compressions.empty();
}

std::string listed(const std::vector<std::string>& words)
{
    // Three words give "a, b or c", two give "a or b", and a single one stands alone.
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) s += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return s;
}

// The levels a compression takes, for messages: "zip:1 to zip:9", "dwaa:LEVEL of 1 or more".
std::string levels(const Compression& c)
{
    const std::string n = c.name;
    // INT_MAX as the maximum marks a level without an upper end, which would read badly as a
    // number.
    if (c.max == INT_MAX) return n + ":LEVEL of " + std::to_string(c.min) + " or more";
    return n + ":" + std::to_string(c.min) + " to " + n + ":" + std::to_string(c.max);
}

// Whether text is a whole number in min..max, and which.
bool whole_number(const std::string& text, int min, int max, int& value)
{
    // Ten digits at most keep std::stoll from overflowing, and the range is tested before the
    // value is narrowed to int. Signs, spaces and an empty text are refused; value is left
    // untouched on failure.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const long long v = std::stoll(text);
    if (v < min || v > max) return false;
    value = static_cast<int>(v);
    return true;
}

// Null means the format has neither setting, so callers must test the result before using it.
const FormatTraits* encoder_of(const std::string& format)
{
    const FormatTraits& t = format_traits(format);
    return has_encoder(t) ? &t : nullptr;
}

std::vector<std::string> kinds(bool quality)
{
    // For the error messages: the kinds that take --quality if quality is true, else those that
    // take --compression.
    std::vector<std::string> k;
    for (const FormatTraits& t : all_format_traits())
        if (quality ? t.quality : !t.compressions.empty()) k.push_back(t.kind);
    return k;
}

// The compression named by text (NAME or NAME:LEVEL, any case) and its level (-1 if none).
const Compression* parse_compression(const FormatTraits& e, const std::string& text, int& level, std::string& problem)
{
    // Only the given text is lowered, so the names in the format table must be in lower case to
    // match.
    const std::string given = asciiLowerCase(text);
    const size_t colon = given.find(':');
    // Without a colon, find gives npos and the whole text is the name. "ZIP:6" gives the name
    // "zip" and the level text "6".
    const std::string name = given.substr(0, colon);
    std::vector<std::string> names, with_levels;
    for (const Compression& c : e.compressions) {
        names.push_back(c.name);
        if (c.max > 0) with_levels.push_back(levels(c));
    }
    // Set before the search, so a name without a level returns with -1, which
    // apply_encoder_settings reads as no level given.
    level = -1;
    for (const Compression& c : e.compressions) {
        if (name != c.name) continue;
        if (colon == std::string::npos) return &c;
        // A maximum of 0 marks a compression without levels. For one that has them, "zip:" fails
        // as well, since the level text is then empty.
        if (c.max > 0 && whole_number(given.substr(colon + 1), c.min, c.max, level)) return &c;
        problem = "--compression " + text + ": " + e.kind + "'s " + c.name +
            (c.max == 0 ? " takes no level" : " takes " + levels(c));
        // A known name with a wrong level ends the search here, so the message speaks of that
        // compression's levels and does not suggest another name.
        return nullptr;
    }
    const std::string best = closest_word(name, names);
    problem = "--compression " + text + ": " + e.kind + " takes " + listed(names) +
        (with_levels.empty() ? "" : " (with a level: " + listed(with_levels) + ")") +
        (best.empty() ? "" : "; did you mean " + best + "?");
    return nullptr;
}

// Two conversions, one after the other: OpenImageIO's built-in spaces convert only to and from
// linear, so Rec709 reaches sRGB through it.
class Chain : public OIIO::ColorProcessor {
public:
    // Both handles must be set, as apply calls them without a test; colour_processor builds a
    // Chain only after checking the two.
    Chain(OIIO::ColorProcessorHandle first, OIIO::ColorProcessorHandle second)
        : first_(std::move(first)), second_(std::move(second))
    {
    }
    void apply(float* data, int width, int height, int channels, OIIO::stride_t chanstride, OIIO::stride_t xstride,
        OIIO::stride_t ystride) const override
    {
        // Both work in place on the same buffer, so the second starts from the first one's result;
        // swapping them would change the colours.
        first_->apply(data, width, height, channels, chanstride, xstride, ystride);
        second_->apply(data, width, height, channels, chanstride, xstride, ystride);
    }

private:
    OIIO::ColorProcessorHandle first_, second_;
};

constexpr const char* kLinearSpace = "linear";

// $OCIO's configuration, checked before the library reads it; OpenImageIO's own spaces without
// one. One that cannot be read or used is an error, never a fall back to the built-in spaces.
std::unique_ptr<OIIO::ColorConfig> read_colour_config()
{
    const char* ocio = std::getenv("OCIO");
    // An empty $OCIO counts as unset.
    if (!ocio || !*ocio) return std::make_unique<OIIO::ColorConfig>();
    const std::string path = ocio;
    check_colour_config(path);
    auto config = std::make_unique<OIIO::ColorConfig>(path);
    // A configuration with an error is still an object, so the error has to be asked for; without
    // this test it would be handed on as if usable.
    if (config->has_error()) {
        const std::string reason = config->geterror();
        throw Failure("$OCIO " + path + ": " + (reason.empty() ? "OpenColorIO cannot read it" : reason));
    }
    return config;
}

// A static whose initialiser throws stays uninitialised, so the next call reads the configuration
// again. Once it has been read, later changes to $OCIO have no effect.
const OIIO::ColorConfig& colour_config()
{
    // Read once, when a colour space is first asked for; a failure is reported each time.
    static const std::unique_ptr<OIIO::ColorConfig> config = read_colour_config();
    return *config;
}

}  // namespace

std::string format_of(const std::string& output)
{
    // Creating the writer opens no file; it only finds the format for the name. An unknown
    // extension gives a null writer and leaves an error pending, which the next line clears so
    // that it does not surface in a later call. The answer is then empty.
    auto out = OIIO::ImageOutput::create(output);
    OIIO::geterror();
    return out ? out->format_name() : "";
}

void check_image_settings(const ImageSettings& settings, const std::string& output)
{
    if (!settings.quality.empty() || !settings.compression.empty()) {
        const std::string format = format_of(output);
        const FormatTraits* e = encoder_of(format);
        const std::string kind = format.empty() ? "this kind of file" : format_kind(format);
        if (!settings.quality.empty()) {
            int q = 0;
            // Past this test e is not null, which the message below relies on. The range test's
            // result q is dropped: only whether the text is valid matters here.
            if (!e || !e->quality)
                throw UsageError("--quality: " + output + ": " + kind +
                    " has no quality setting (--quality applies to " + listed(kinds(true)) + ")" +
                    (e && !e->compressions.empty() ? "; it takes --compression" : ""));
            if (!whole_number(settings.quality, 1, 100, q))
                throw UsageError(
                    "--quality " + settings.quality + ": " + e->kind + " takes a whole number from 1 to 100");
        }
        if (!settings.compression.empty()) {
            if (!e || e->compressions.empty())
                throw UsageError("--compression: " + output + ": " + kind +
                    " has no compression setting (--compression applies to " + listed(kinds(false)) + ")" +
                    (e && e->quality ? "; it takes --quality" : ""));
            int level;
            std::string problem;
            if (!parse_compression(*e, settings.compression, level, problem)) throw UsageError(problem);
        }
    }
    if (!settings.colorspace.empty()) {
        // The processors are built only to see whether they can be, and dropped. Both directions
        // are tried, since a space may convert one way and not the other. The first call also
        // refuses a DISPLAY/VIEW name, as an input cannot have one.
        colour_processor(settings.colorspace, true);
        colour_processor(settings.colorspace, false);
    }
}

void apply_encoder_settings(const ImageSettings& settings, const std::string& format, OIIO::ImageSpec& spec)
{
    const FormatTraits* e = encoder_of(format);
    // A format without these settings leaves the spec as it came, including what it says of its
    // compression.
    if (!e) return;
    if (!settings.quality.empty() && e->quality) {
        // The compression carried over from the input is removed, so that the quality asked for
        // stands alone.
        spec.erase_attribute("compression");
        // std::stoi is not guarded here: the text must have passed check_image_settings, which
        // admits whole numbers from 1 to 100.
        spec.attribute("CompressionQuality", std::stoi(settings.quality));
    }
    if (settings.compression.empty() || e->compressions.empty()) return;
    int level;
    std::string problem;
    // The same parser as in the check, so both accept the same texts; this time the level is used
    // too.
    const Compression* c = parse_compression(*e, settings.compression, level, problem);
    if (!c) throw UsageError(problem);
    // What the input's file said of its own compression yields to what was asked.
    for (const char* name :
        {"compression", "CompressionQuality", "openexr:dwaCompressionLevel", "tiff:zipquality", "png:compressionLevel"})
        spec.erase_attribute(name);
    // An empty level_attribute means the level is part of the compression's name. Otherwise the
    // level goes into that attribute as a number, with a default if none was given, and
    // "compression" stays unset.
    if (*e->level_attribute) {
        spec.attribute(e->level_attribute, level >= 0 ? level : kPngDefaultLevel);
        return;
    }
    // "zip:6" is written as "zip:6", and "ZIP" without a level as the table's "zip".
    spec.attribute(
        "compression", level >= 0 ? std::string(c->name) + ":" + std::to_string(level) : std::string(c->name));
}

std::vector<std::string> display_views(const OIIO::ColorConfig& config)
{
    std::vector<std::string> views;
    // OpenImageIO's built-in spaces have no displays of their own; only a configuration's count.
    if (config.configname() == "built-in" || config.configname().empty()) return views;
    // The pairs have the form DISPLAY/VIEW, the same text colour_processor compares with and
    // splits again.
    for (const std::string& display : config.getDisplayNames())
        for (const std::string& view : config.getViewNames(display)) views.push_back(display + "/" + view);
    return views;
}

OIIO::ColorProcessorHandle colour_processor(const std::string& colorspace, bool to_look)
{
    // Null stands for no conversion asked for. Past this line the function returns a usable
    // processor or throws, so null has no other meaning for callers.
    if (colorspace.empty()) return nullptr;
    const OIIO::ColorConfig& config = colour_config();
    // The configuration's processors are made one at a time.
    static std::mutex mutex;
    // Held to the end of the function, because an error is fetched in a separate call after each
    // attempt: without the lock, one thread could collect another's message.
    std::lock_guard<std::mutex> lock(mutex);
    // The library's reason for the first conversion it could not make.
    std::string reason;
    // geterror also clears the message, so an old one is not blamed on the next attempt. Only the
    // first reason is kept, which belongs to the most direct conversion tried.
    auto make = [&](const std::string& from, const std::string& to) {
        OIIO::ColorProcessorHandle p = config.createColorProcessor(from, to);
        const std::string error = const_cast<OIIO::ColorConfig&>(config).geterror();
        if (!p && reason.empty() && !error.empty()) reason = error;
        return p;
    };
    // With to_look true the conversion runs from the given space to the look's; otherwise the two
    // change places.
    const std::string from = to_look ? colorspace : kLookColorSpace, to = to_look ? kLookColorSpace : colorspace;
    // "DISPLAY/VIEW": what is written is what the configuration's view shows on that display.
    const std::vector<std::string> views = display_views(config);
    if (std::find(views.begin(), views.end(), colorspace) != views.end()) {
        if (to_look)
            throw UsageError("--colorspace " + colorspace +
                ": a display and view of $OCIO's configuration, which "
                "outputs are written for (--output-colorspace); the space of an input is one of its colour spaces");
        // Splits the pair at its slash: "sRGB/Film" gives display "sRGB" and view "Film".
        const size_t slash = colorspace.find('/');
        const std::string display = colorspace.substr(0, slash), view = colorspace.substr(slash + 1);
        const auto shown = [&](const std::string& input) {
            OIIO::ColorProcessorHandle p = config.createDisplayTransform(display, view, input);
            const std::string error = const_cast<OIIO::ColorConfig&>(config).geterror();
            if (!p && reason.empty() && !error.empty()) reason = error;
            return p;
        };
        // The view is first asked to take the look's space directly. If it cannot, the look's
        // space is converted to linear and the view is shown from there.
        if (OIIO::ColorProcessorHandle p = shown(kLookColorSpace)) return p;
        OIIO::ColorProcessorHandle first = make(kLookColorSpace, kLinearSpace), second = shown(kLinearSpace);
        if (first && second) return std::make_shared<Chain>(first, second);
        throw Failure("--colorspace " + colorspace + ": cannot show " + kLookColorSpace + " on display " + display +
            " through view " + view + ": " + (reason.empty() ? "OpenColorIO gives no reason" : one_line(reason)));
    }
    if (OIIO::ColorProcessorHandle p = make(from, to)) return p;
    // When the space is linear itself, the detour would repeat the conversion that has just
    // failed, so it is skipped.
    if (colorspace != kLinearSpace) {
        OIIO::ColorProcessorHandle first = make(from, kLinearSpace), second = make(kLinearSpace, to);
        if (first && second) return std::make_shared<Chain>(first, second);
    }
    // Only failures are left. What follows settles which kind: a space the configuration has is a
    // Failure with the library's reason, an unknown name is a UsageError with the known ones.
    const std::vector<std::string> names = config.getColorSpaceNames();
    // A space the configuration has, whose conversion the library cannot build (a LUT missing
    // or damaged), is that failure, in the library's words.
    const char* role = config.getColorSpaceNameByRole(colorspace);
    // The name may be a role as well as a colour space, and the case of a space's name does not
    // matter.
    const bool in_config = (role && *role) ||
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equalIgnoringCase(n, colorspace); });
    if (in_config)
        throw Failure("--colorspace " + colorspace + ": cannot convert between " + colorspace + " and " +
            kLookColorSpace + ": " + (reason.empty() ? "OpenColorIO gives no reason" : one_line(reason)));
    const std::string best = closest_word(colorspace, names);
    std::string known;
    for (const auto& n : names) known += (known.empty() ? "" : ", ") + n;
    const bool built_in = config.configname() == "built-in" || config.configname().empty();
    if (built_in) known += ", GammaX.Y";
    // Views are offered only for the direction away from the look, as they are refused for inputs
    // above.
    if (!to_look && !views.empty()) {
        known += "; displays and views for outputs:";
        for (const auto& v : views) known += " " + v;
    }
    const std::string where = built_in ? "among OpenImageIO's built-in colour spaces"
                                       : "in the OpenColorIO configuration " + config.configname() + " ($OCIO)";
    throw UsageError("--colorspace " + colorspace + ": no such colour space " + where + " (known: " + known + ")" +
        (best.empty() ? "" : "; did you mean " + best + "?"));
}

}  // namespace trellion
