/*
 * Decides which channels of an image part hold red, green, blue and alpha, and fills a frame
 * header from that choice and the part's spec. Channel names decide where they can, position
 * otherwise. header_of needs the layout first: the sample type is that of the channel chosen as
 * red, and a part without alpha is never marked premultiplied.
 */
#include "host/io/channel_layout.h"

#include "host/io/format_traits.h"
#include "host/io/sample_values.h"

#include <cstring>

namespace trellion::image_io {
namespace {

// Whether the file stores colour multiplied by alpha, as its format's row says, unless the
// command says otherwise.
bool stores_premultiplied(const OIIO::ImageSpec& spec, const std::string& format, AlphaMode alpha)
{
    if (alpha != AlphaMode::Auto) return alpha == AlphaMode::Premultiplied;
    const StoredAlpha stored = format_traits(format).alpha;
    if (stored == StoredAlpha::Premultiplied) return true;
    // A missing attribute reads as 0, so an unmarked file counts as premultiplied.
    return stored == StoredAlpha::PremultipliedUnlessMarked && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
}

}  // namespace

Layout layout_of(const OIIO::ImageSpec& spec)
{
    Layout l;
    if (spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels) l.alpha = spec.alpha_channel;
    // Some readers (GIF's) name a channel A without marking it as the alpha channel.
    for (int c = 0; l.alpha < 0 && c < spec.nchannels && c < static_cast<int>(spec.channelnames.size()); ++c)
        if (spec.channelnames[c] == "A") l.alpha = c;
    int named[3] = {-1, -1, -1}, luma = -1;
    // A colour name that occurs twice gives its last channel. The second bound covers a spec with
    // fewer names than channels.
    for (int c = 0; c < spec.nchannels && c < static_cast<int>(spec.channelnames.size()); ++c) {
        const std::string& n = spec.channelnames[c];
        if (n == "R") named[0] = c;
        if (n == "G") named[1] = c;
        if (n == "B") named[2] = c;
        if (n == "Y") luma = c;
    }
    // If alpha is also one of R, G and B, the named three are not used and the choice falls to
    // luma or position.
    if (named[0] >= 0 && named[1] >= 0 && named[2] >= 0 && l.alpha != named[0] && l.alpha != named[1] &&
        l.alpha != named[2]) {
        for (int i = 0; i < 3; ++i) l.rgb[i] = named[i];
        return l;
    }
    if (luma >= 0 && luma != l.alpha) {
        l.rgb[0] = l.rgb[1] = l.rgb[2] = luma;
        l.grey = true;
        return l;
    }
    // The first three channels other than alpha: with alpha at 0 of four, these are 1, 2 and 3.
    // With only one or two, the first serves as grey.
    int colour[3], found = 0;
    for (int c = 0; c < spec.nchannels && found < 3; ++c)
        if (c != l.alpha) colour[found++] = c;
    if (found == 3) {
        for (int i = 0; i < 3; ++i) l.rgb[i] = colour[i];
    } else {
        for (int i = 0; i < 3; ++i) l.rgb[i] = found > 0 ? colour[0] : 0;  // grey to RGB
        l.grey = true;
    }
    return l;
}

FrameHeader header_of(const OIIO::ImageSpec& spec, const std::string& format, AlphaMode alpha)
{
    const Layout l = layout_of(spec);
    FrameHeader h;
    h.width = spec.width;
    h.height = spec.height;
    h.channels = spec.nchannels;
    h.alpha = l.alpha >= 0;
    h.type = sample_type(spec.nchannels > 0 ? channel_type(spec, l.rgb[0]) : spec.format);
    // The full window's origin relative to the data's: full_x 0 and x 10 give -10. Widening first
    // keeps the subtraction from overflowing int.
    h.layer_x = int64_t(spec.full_x) - spec.x;
    h.layer_y = int64_t(spec.full_y) - spec.y;
    h.layer_width = spec.full_width;
    h.layer_height = spec.full_height;
    h.premultiplied = h.alpha && stores_premultiplied(spec, format, alpha);
    if (const OIIO::ParamValue* tc = spec.find_attribute("smpte:TimeCode", OIIO::TypeTimeCode)) {
        h.has_timecode = true;
        std::memcpy(h.timecode, tc->data(), sizeof h.timecode);
    }
    return h;
}

}  // namespace trellion::image_io
