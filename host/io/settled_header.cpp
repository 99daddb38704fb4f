#include "host/io/settled_header.h"

#include <algorithm>

namespace trellion {
namespace {

// A DPX's generic header names its file in 100 bytes from offset 36.
constexpr size_t kDpxFileName = 36;
constexpr size_t kDpxFileNameSize = 100;

// An SGI header is 512 bytes: after its pixel range, 4 unused bytes, the 80-byte image name
// and the 4-byte colour map kind, the rest unused. All unused bytes are zero in the format.
constexpr size_t kSgiUnused = 20;
constexpr size_t kSgiImageName = 24;
constexpr size_t kSgiImageNameSize = 80;
constexpr size_t kSgiTail = 108;
constexpr size_t kSgiHeaderSize = 512;

std::string without_folders(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

HeaderBytes zeros(size_t offset, size_t count)
{
    return {offset, std::vector<unsigned char>(count, 0)};
}

}  // namespace

void leave_out_writing_time(OIIO_NAMESPACE::ImageSpec& spec, const std::string& format)
{
    // The file then says nothing of when it was made rather than something untrue: a date
    // claimed for every render (the epoch, say) would sort and read as a real one.
    if ((format == "tiff" || format == "openexr") && !spec.find_attribute("DateTime")) spec.attribute("DateTime", "");
}

std::vector<HeaderBytes> settled_header(
    const std::string& format, const std::string& file_name, const OIIO_NAMESPACE::ImageSpec& spec)
{
    std::vector<HeaderBytes> patches;
    if (format == "dpx") {
        // The writer puts the name it opened there: a temporary one, or a path with the
        // machine's folders. The output's own name is what a reader of the header expects.
        HeaderBytes name = zeros(kDpxFileName, kDpxFileNameSize);
        const std::string own = without_folders(file_name);
        std::copy_n(own.begin(), std::min(own.size(), kDpxFileNameSize - 1), name.bytes.begin());
        patches.push_back(std::move(name));
    } else if (format == "sgi") {
        // The writer leaves what it does not set as its memory held it: the image name when
        // the image has no description, and the unused bytes.
        patches.push_back(zeros(kSgiUnused, kSgiImageName - kSgiUnused));
        if (!spec.find_attribute("ImageDescription")) patches.push_back(zeros(kSgiImageName, kSgiImageNameSize));
        patches.push_back(zeros(kSgiTail, kSgiHeaderSize - kSgiTail));
    }
    return patches;
}

}  // namespace trellion
