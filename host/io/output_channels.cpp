#include "host/io/image_writer.h"

#include "host/io/image_errors.h"
#include "host/io/sample_values.h"

namespace trellion::image_io {

// The channels: the source's own, in its order, where the format holds them.
void ImageWriter::choose_channels()
{
    alpha = frame.source.alpha;
    if (alpha && !out->supports("alpha")) {
        alpha = false;
        dropped.push_back("A");
    }
    const bool more_held = same_size && traits.more_channels && !extras->stored.empty();
    if (same_size && !extras->layout.grey) {
        const Layout& l = extras->layout;
        for (int c = 0; c < extras->spec.nchannels; ++c) {
            const std::string& n = extras->spec.channelnames[c];
            if (c == l.rgb[0] || c == l.rgb[1] || c == l.rgb[2])
                channels.push_back({n, c == l.rgb[0] ? 0 : c == l.rgb[1] ? 1 : 2, c});
            else if (c == l.alpha) {
                if (alpha) channels.push_back({n, 3, c});
            } else if (more_held)
                channels.push_back({n, -1, c});
            else
                dropped.push_back(n);
        }
    } else {
        channels = {{"R", 0, -1}, {"G", 1, -1}, {"B", 2, -1}};
        if (alpha) channels.push_back({"A", 3, same_size ? extras->layout.alpha : -1});
        if (same_size)
            for (int c = 0; c < extras->spec.nchannels; ++c) {
                if (extras->layout.colour(c)) continue;
                if (more_held)
                    channels.push_back({extras->spec.channelnames[c], -1, c});
                else
                    dropped.push_back(extras->spec.channelnames[c]);
            }
    }
}

// Whether the writer stores floating point. OpenImageIO offers no query for it, and a writer
// asked for a type it lacks picks another, so the formats are known by their rows; a source's
// own format holds its own samples.
bool ImageWriter::holds_floats() const
{
    return traits.floats || (extras != nullptr && extras->format_name == format);
}

// Floating-point sources go back in their own type where the format holds it.
void ImageWriter::choose_type()
{
    want = frame.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (frame.bits == 16 && is_float(frame.source.type) && holds_floats())
        want = extras != nullptr
            ? OIIO::TypeDesc(OIIO::TypeDesc::BASETYPE(channel_type(extras->spec, extras->layout.rgb[0]).basetype))
            : OIIO::TypeDesc::FLOAT;
}

// The header's channels; those the writer cannot hold in their own type are dropped.
void ImageWriter::lay_out_channels()
{
    spec = OIIO::ImageSpec(frame.width, frame.height, static_cast<int>(channels.size()), want);
    bool mixed = false;
    for (size_t k = 0; k < channels.size(); ++k) {
        const OIIO::TypeDesc t = channels[k].slot >= 0 ? want : channel_type(extras->spec, channels[k].source);
        mixed = mixed || t != want;
    }
    if (mixed) {
        if (out->supports("channelformats")) {
            spec.channelformats.clear();
            for (const auto& ch : channels)
                spec.channelformats.push_back(ch.slot >= 0 ? want : channel_type(extras->spec, ch.source));
        } else {
            // One sample type for every channel: those of another type cannot be kept exactly.
            std::vector<OutChannel> kept;
            for (const auto& ch : channels)
                if (ch.slot >= 0 || channel_type(extras->spec, ch.source) == want)
                    kept.push_back(ch);
                else
                    dropped.push_back(ch.name);
            channels = kept;
            spec.nchannels = static_cast<int>(channels.size());
        }
    }
    spec.channelnames.clear();
    spec.alpha_channel = -1;
    for (size_t k = 0; k < channels.size(); ++k) {
        spec.channelnames.push_back(channels[k].name);
        if (channels[k].slot == 3) spec.alpha_channel = static_cast<int>(k);
    }
    if (!dropped.empty())
        warn_once("channels",
            final_name + ": " + kind + " holds no channel " + joined(dropped) + " of the input; " +
                (dropped.size() == 1 ? "it is" : "they are") + " not written");
}

}  // namespace trellion::image_io
