#include "host/io/image_writer.h"

#include "host/errors.h"
#include "host/io/image_errors.h"
#include "host/io/image_parts.h"
#include "host/io/kept_metadata.h"
#include "host/io/settled_header.h"

namespace trellion::image_io {
namespace {

// The header of a part copied unchanged into the output: its size, channels and tiles, its
// name, and of its metadata what describes the picture, with its profile and orientation,
// which still hold for pixels that are not changed; never the source's layout fields.
OIIO::ImageSpec copied_part(const OIIO::ImageSpec& source, bool same_format, const std::string& format)
{
    OIIO::ImageSpec part = source;
    part.extra_attribs.clear();
    for (const auto& p : source.extra_attribs) {
        const std::string name = p.name().string();
        if (kept_metadata(name, same_format, format, true) || name == "ICCProfile" || name == "Orientation" ||
            name == "name" || name == "oiio:subimagename")
            part.attribute(p.name(), p.type(), p.data());
    }
    return part;
}

// The output file, written through the writer's I/O proxy where it takes one, so that a

}  // namespace

// A MIP-mapped input gives a MIP-mapped output where the format holds levels: each level
// is the one above filtered down to half (OpenImageIO's box filter), as texture tools make them.
void ImageWriter::choose_levels()
{
    mip_levels = same_size && extras->levels > 1 && out->supports("mipmap") && spec.tile_width > 0 ? extras->levels : 1;
    if (mip_levels > 1)
        spec.attribute("textureformat", "Plain Texture");
    else
        spec.erase_attribute("textureformat");
}

// Every part of the source, in its order, where the format holds them.
void ImageWriter::choose_parts()
{
    source_name = same_size && extras->bytes ? extras->bytes->name : same_size ? extras->path : "";
    if (!same_size || extras->parts <= 1) return;
    if (traits.more_channels && out->supports("multiimage") && (!extras->path.empty() || extras->bytes)) {
        if (extras->bytes)
            source = std::move(source_bytes.emplace(extras->bytes).in);
        else
            source = open_input(extras->path);
        add_parts();
    } else {
        warn_once("parts",
            final_name + ": " + kind + " holds one image; the input's " + std::to_string(extras->parts - 1) +
                " other part(s) are not written");
    }
}

// The headers of the parts, the rendered one's in its place; those of several sample types
// where the writer holds one per part are left out.
void ImageWriter::add_parts()
{
    std::vector<std::string> lost;
    for (int s = 0; s < extras->parts; ++s) {
        if (s == extras->part) {
            rendered = static_cast<int>(specs.size());
            specs.push_back(spec);
            from_part.push_back(s);
            continue;
        }
        if (!source->seek_subimage(s, 0))
            throw Failure(source_name + ": cannot read part " + std::to_string(s) + ": " + failure_reason(*source));
        OIIO::ImageSpec other = copied_part(source->spec(), extras->format_name == format, format);
        leave_out_writing_time(other, format);
        apply_encoder_settings(settings, format, other);
        if (!other.channelformats.empty() && !out->supports("channelformats")) {
            lost.push_back(part_name(other).empty() ? std::to_string(s) : part_name(other));
            continue;
        }
        specs.push_back(other);
        from_part.push_back(s);
    }
    if (!lost.empty())
        warn_once("parts",
            final_name + ": " + kind + " holds one sample type per part; the input's parts " + joined(lost) +
                " have several, and are not written");
}

}  // namespace trellion::image_io
