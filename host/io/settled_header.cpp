#include "host/io/settled_header.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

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

// An RLA header holds the date it was made in 20 bytes from offset 528, as "Jan 03 18:26 2027".
constexpr size_t kRlaDate = 528;
constexpr size_t kRlaDateSize = 20;

std::string without_folders(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

HeaderBytes zeros(size_t offset, size_t count)
{
    return {offset, std::vector<unsigned char>(count, 0)};
}

// A date as OpenImageIO names one, "2001:02:03 04:05:06", in RLA's form; "" for anything else
// (the input's metadata is the input's, whatever it holds).
std::string rla_date(const std::string& date)
{
    static const char* const months[] = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const char* form = "dddd:dd:dd dd:dd:dd";
    if (date.size() != std::char_traits<char>::length(form)) return "";
    for (size_t i = 0; i < date.size(); ++i)
        if (form[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(date[i])) : date[i] != form[i]) return "";
    const int month = std::stoi(date.substr(5, 2));
    if (month < 1 || month > 12) return "";
    return std::string(months[month - 1]) + " " + date.substr(8, 2) + " " + date.substr(11, 5) + " " +
        date.substr(0, 4);
}

}  // namespace

void leave_out_writing_time(OIIO_NAMESPACE::ImageSpec& spec, const std::string& format)
{
    // Given an empty date, they write an empty date field instead of the time. The file then
    // says nothing of when it was made rather than something untrue: a date claimed for every
    // render (the epoch, say) would sort and read as a real one.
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
    } else if (format == "rla") {
        // The writer stamps the local time of writing: the input's date replaces it, or none.
        HeaderBytes date = zeros(kRlaDate, kRlaDateSize);
        const std::string own = rla_date(spec.get_string_attribute("DateTime"));
        std::copy_n(own.begin(), std::min(own.size(), kRlaDateSize - 1), date.bytes.begin());
        patches.push_back(std::move(date));
    }
    return patches;
}

}  // namespace trellion
