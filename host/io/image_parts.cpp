/*
 * Walks the parts of an open file to count them, collect their names and settle which one is
 * rendered, then counts that part's MIP levels. Both walks end on a failed seek or at a limit, so
 * pending errors are cleared behind them. The caller's reader comes back replaced by a fresh one,
 * standing at the chosen part's top level.
 */
#include "host/io/image_parts.h"

#include "host/errors.h"
#include "host/io/image_errors.h"
#include "host/io/image_limits.h"

#include <vector>

namespace trellion::image_io {

namespace OIIO = OIIO_NAMESPACE;

std::string part_name(const OIIO::ImageSpec& spec)
{
    const std::string n = spec.get_string_attribute("name");
    return n.empty() ? std::string(spec.get_string_attribute("oiio:subimagename")) : n;
}

PartChoice choose_part(
    std::unique_ptr<OIIO::ImageInput>& reader, const Opener& reopen, const std::string& name, const std::string& wanted)
{
    OIIO::ImageInput& in = *reader;
    PartChoice choice;
    int colour = -1, named = -1;
    std::vector<std::string> names, stored_names;
    int s = 0;
    for (; s < kMaxParts && in.seek_subimage(s, 0); ++s) {
        const OIIO::ImageSpec& spec = in.spec();
        const std::string n = part_name(spec);
        names.push_back(n.empty() ? std::to_string(s) : n);
        stored_names.push_back(n);
        // An unnamed part answers to its index: wanted "2" matches the third part if that has no
        // name. Where names repeat, the first match stays.
        if (!wanted.empty() && named < 0 && (n == wanted || (n.empty() && wanted == std::to_string(s)))) named = s;
        if (colour < 0)
            for (const auto& c : spec.channelnames)
                if (c == "R" || c == "G" || c == "B" || c == "Y") colour = s;
    }
    in.geterror();  // the failed seek past the last part
    if (s == 0) throw Failure(name + ": cannot be read as an image: it has no image in it");
    // Exactly 1024 parts pass; one more successful seek is what tells a longer file.
    if (s == kMaxParts && in.seek_subimage(s, 0))
        throw Failure(name + ": has more than " + std::to_string(kMaxParts) + " parts");
    in.geterror();
    choice.parts = s;
    if (!wanted.empty()) {
        if (named < 0) {
            std::string list;
            for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
            throw Failure(name + ": has no part named \"" + wanted + "\" (its parts: " + list + ")");
        }
        choice.part = named;
    } else {
        choice.part = colour >= 0 ? colour : 0;
    }
    choice.name = stored_names[choice.part];
    int m = 1;
    while (m < kMaxLevels && in.seek_subimage(choice.part, m)) ++m;
    in.geterror();
    choice.levels = m;
    // The reference in must not be used from here on: the assignment below destroys the reader it
    // refers to.
    reader->close();
    reader = reopen();
    if (!reader->seek_subimage(choice.part, 0))
        throw Failure(name + ": cannot read its header: " + failure_reason(*reader));
    return choice;
}

}  // namespace trellion::image_io
