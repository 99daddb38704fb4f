#include "host/io/image_io.h"

#include "host/errors.h"
#include "host/log/notice.h"
#include "host/io/png_deflate.h"
#include "host/io/kept_metadata.h"
#include "host/io/safe_output.h"
#include "host/options/look_record.h"
#include "host/io/settled_header.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/half.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <cctype>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;

constexpr int kStripRows = 256;                // rows converted at a time: bounds the extra memory
constexpr uint64_t kStripBytes = 64ull << 20;  // and so does this, for very wide rows
constexpr int kMaxParts = 1024;                // parts, pages or subimages of one file
constexpr int kMaxLevels = 64;                 // MIP levels of one part
constexpr int kMaxChannels = 1024;
// A read may hold --max-pixels pixels of this many bytes: four float channels.
constexpr uint64_t kBytesPerPixel = 16;
// The most one chunk of an OpenEXR file (a tile, or the rows compressed together) may take,
// 4096 x 4096 pixels of four float channels: the library makes the buffers of a chunk, a few
// times its size, for each of its threads as soon as the file opens, before any limit on the
// image applies.
constexpr uint64_t kExrChunkLimit = 256ull << 20;

std::atomic<uint64_t> limited_samples{0};
// The attribute (an OpenEXR header attribute, a PNG text chunk) the settings of a render are
// recorded in.
constexpr const char* kLookAttribute = "trellion:look";
// The scene-linear space a file read without a colour space declared (oiio:ColorSpace), for
// the warning of limited samples: its values above 1 are light, not overshoot.
std::mutex declared_mutex;
std::string declared_linear;

// Said once per run, however many frames give cause.
void warn_once(const std::string& kind, const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    if (said.insert(kind).second) notice("warning: " + text);
}

// Where red, green, blue and alpha are among a part's channels; alpha -1 if none. Grey parts
// name one channel three times.
struct Layout {
    int rgb[3] = {0, 0, 0};
    int alpha = -1;
    bool grey = false;
    bool colour(int c) const { return c == rgb[0] || c == rgb[1] || c == rgb[2] || c == alpha; }
};

struct ImageExtras : FrameExtras {
    OIIO::ImageSpec spec;  // the rendered part's metadata and windows, no pixels
    std::string format_name;
    std::string path;                         // the file the other parts are copied from; empty when read from memory
    std::shared_ptr<const ImageBytes> bytes;  // or its bytes, kept for them (null for the fuzzer's)
    int part = 0;                             // the rendered part, and how many the file has
    int parts = 1;
    int levels = 1;           // the rendered part's MIP levels
    uint64_t max_pixels = 0;  // the limit the other parts are read within
    Layout layout;
    std::vector<unsigned char> stored;  // every channel as stored, when there are more than colour and alpha
};

// v of 0..from_max to 0..to_max, rounded halves up, exactly.
inline uint32_t rescale(uint32_t v, uint32_t from_max, uint32_t to_max)
{
    if (v > from_max) v = from_max;
    return static_cast<uint32_t>((2ull * v * to_max + from_max) / (2ull * from_max));
}

// f of 0..1 to 0..to_max, rounded halves up; NaN and below 0 give 0, above 1 to_max.
inline uint32_t float_to(float f, uint32_t to_max)
{
    if (!(f > 0.0f)) return 0;
    if (f >= 1.0f) return to_max;
    return static_cast<uint32_t>(std::floor(static_cast<double>(f) * to_max + 0.5));
}

SampleType sample_type(OIIO::TypeDesc t)
{
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        return SampleType::UInt8;
    case OIIO::TypeDesc::UINT16:
        return SampleType::UInt16;
    case OIIO::TypeDesc::HALF:
        return SampleType::Half;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        return SampleType::Float;
    default:
        return SampleType::Other;
    }
}

bool is_float(SampleType t)
{
    return t == SampleType::Half || t == SampleType::Float;
}

// One line: a reader may report several.
std::string trimmed(std::string e)
{
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    for (size_t i = e.find('\n'); i != std::string::npos; i = e.find('\n', i)) e.replace(i, 1, "; ");
    return e;
}

// OpenImageIO's own error (and clears it), or fallback.
std::string oiio_reason(const std::string& fallback)
{
    std::string e = trimmed(OIIO::geterror());
    return e.empty() ? fallback : e;
}

// The reader's error; the reader is closed and its later complaints dropped, so that
// nothing more is printed when it is destroyed.
std::string failure_reason(OIIO::ImageInput& in)
{
    std::string reason = trimmed(in.geterror());
    in.close();
    in.geterror();
    const std::string global = oiio_reason("unknown error");
    return reason.empty() ? global : reason;
}

std::string failure_reason(OIIO::ImageOutput& out)
{
    std::string reason = trimmed(out.geterror());
    return reason.empty() ? oiio_reason("unknown error") : reason;
}

OIIO::ImageSpec reader_config()
{
    OIIO::ImageSpec config;
    // Values must reach the plug-in as stored: PNG and TIFF would otherwise be premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

// OpenEXR's header reader takes as much memory as an attribute's size field says before it
// reads the value, and opening a part makes the buffers of one chunk (a tile, or the rows
// compressed together) from the header alone: a field larger than the file, or a chunk larger
// than the limit, is refused before the reader sees it. read(offset, bytes, n) gives up to n
// bytes at offset and returns how many; size is the file's.
void check_exr_header(
    const std::function<size_t(uint64_t, unsigned char*, size_t)>& read, uint64_t size, const std::string& name)
{
    unsigned char head[8];
    if (read(0, head, 8) != 8 || std::memcmp(head, "\x76\x2f\x31\x01", 4) != 0) return;
    const bool parts = (head[5] & 0x10) != 0;         // the multi-part flag, bit 12 of the version
    const bool single_tiled = (head[5] & 0x02) != 0;  // bit 9: one tiled part
    uint64_t at = 8;
    auto refuse = [&] {
        throw Failure(name + ": cannot be read as an image: its OpenEXR header is damaged or cut short");
    };
    // A null-terminated name of at most 255 bytes; false for the empty one that ends a header.
    std::string last;
    auto text = [&]() {
        unsigned char c[256];
        const size_t n = read(at, c, sizeof c);
        const unsigned char* end = static_cast<const unsigned char*>(std::memchr(c, 0, n));
        if (!end) refuse();
        last.assign(reinterpret_cast<const char*>(c), static_cast<size_t>(end - c));
        at += static_cast<uint64_t>(end - c) + 1;
        return end != c;
    };
    auto word = [](const unsigned char* b) {
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    };
    auto value_of = [&](uint64_t length, size_t wanted, unsigned char* into) {
        if (length != wanted || read(at, into, wanted) != wanted) refuse();
    };
    auto value_bytes = [&](uint64_t length) {
        if (length > (1u << 20)) refuse();
        std::vector<unsigned char> v(static_cast<size_t>(length));
        if (read(at, v.data(), v.size()) != v.size()) refuse();
        return v;
    };
    // OpenImageIO stops the process on a channel of a pixel type other than OpenEXR's three
    // (0 unsigned int, 1 half, 2 float): each entry is a name, the type, and 12 bytes more.
    // The library reads entries up to the empty name whatever the size says, so the list must
    // end exactly where its size does. Returns the bytes of one pixel of every channel.
    auto check_channels = [&](uint64_t value) {
        const std::vector<unsigned char> list = value_bytes(value);
        uint64_t pixel = 0;
        size_t i = 0;
        while (i < list.size() && list[i] != 0) {
            const unsigned char* end =
                static_cast<const unsigned char*>(std::memchr(list.data() + i, 0, list.size() - i));
            if (!end) refuse();
            i = static_cast<size_t>(end - list.data()) + 1;
            if (i + 16 > list.size()) refuse();
            const uint32_t type = word(&list[i]);
            if (type > 2) refuse();
            pixel += type == 1 ? 2 : 4;
            i += 16;
        }
        if (i + 1 != list.size()) refuse();
        return pixel;
    };
    // The library reads a value of these types by its own layout, not by the size field: a size
    // that differs from the layout would make it read the next attribute from the wrong place,
    // and a preview or a string vector takes the memory its own fields ask for.
    auto check_layout = [&](const std::string& type, uint64_t value) {
        static const std::pair<const char*, uint64_t> fixed[] = {{"box2i", 16}, {"box2f", 16}, {"v2i", 8}, {"v2f", 8},
            {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24}, {"m33f", 36}, {"m33d", 72}, {"m44f", 64}, {"m44d", 128},
            {"int", 4}, {"float", 4}, {"double", 8}, {"compression", 1}, {"lineOrder", 1}, {"envmap", 1},
            {"deepImageState", 1}, {"chromaticities", 32}, {"keycode", 28}, {"timecode", 8}, {"rational", 8},
            {"tiledesc", 9}};
        for (const auto& [name, bytes] : fixed)
            if (type == name && value != bytes) refuse();
        if (type == "preview") {
            const std::vector<unsigned char> v = value_bytes(std::min<uint64_t>(value, 8));
            if (v.size() < 8 || (value - 8) % 4 != 0 || (value - 8) / 4 != uint64_t(word(&v[0])) * word(&v[4]))
                refuse();
        }
        if (type == "stringvector") {
            const std::vector<unsigned char> v = value_bytes(value);
            for (uint64_t i = 0; i < v.size();) {
                if (v.size() - i < 4 || word(&v[i]) > v.size() - i - 4) refuse();
                i += 4 + word(&v[i]);
            }
        }
    };
    for (int header = 0; header < kMaxParts; ++header) {
        int attributes = 0;
        uint64_t pixel = 0, width = 0, tile_width = 0, tile_height = 0, rows = 16;
        bool tiled = single_tiled;
        while (text()) {
            const std::string attribute = last;
            if (!text() || ++attributes > 100000) refuse();  // the attribute's type name
            const std::string type = last;
            unsigned char b[16];
            if (read(at, b, 4) != 4) refuse();
            const uint64_t value = word(b);
            at += 4;
            if (value > size || at + value > size) refuse();
            check_layout(type, value);
            if (type == "chlist") pixel = check_channels(value);
            if (attribute == "dataWindow" && type == "box2i") {
                value_of(value, 16, b);
                const int64_t across = int64_t(int32_t(word(b + 8))) - int64_t(int32_t(word(b))) + 1;
                width = across > 0 ? uint64_t(across) : 0;
            }
            if (attribute == "tiles" && type == "tiledesc") {
                value_of(value, 9, b);
                tile_width = word(b);
                tile_height = word(b + 4);
            }
            if (attribute == "type" && type == "string") {
                char kind[16] = {};
                if (value < sizeof kind && read(at, reinterpret_cast<unsigned char*>(kind), value) == value)
                    tiled = std::strstr(kind, "tile") != nullptr;
            }
            if (attribute == "compression" && type == "compression") {
                value_of(value, 1, b);
                // none, rle, zips: 1 row; zip, pxr24: 16; piz, b44, b44a, dwaa: 32; dwab: 256
                static const uint64_t by_kind[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
                rows = b[0] < sizeof by_kind / sizeof by_kind[0] ? by_kind[b[0]] : 256;
            }
            at += value;
        }
        if (attributes > 0) {
            const uint64_t across = tiled ? tile_width : width, down = tiled ? tile_height : rows;
            // Each factor is below 2^32, so the product is exact enough to compare.
            const long double chunk = static_cast<long double>(across) * down * pixel;
            if (chunk > static_cast<long double>(kExrChunkLimit))
                throw Failure(name + ": its OpenEXR header asks for " + (tiled ? "tiles" : "chunks of rows") + " of " +
                    std::to_string(across) + " x " + std::to_string(down) + " pixels of " + std::to_string(pixel) +
                    " bytes, more than the " + std::to_string(kExrChunkLimit) + " bytes one chunk may take");
        }
        if (!parts || attributes == 0) return;
    }
}

std::unique_ptr<OIIO::ImageInput> open_input(const std::string& path)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0) throw Failure(path + ": cannot read: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Failure(path + ": is a folder, not an image");
    if (S_ISREG(st.st_mode)) {
        std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
        if (f)
            check_exr_header(
                [&](uint64_t offset, unsigned char* into, size_t n) {
                    return fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) == 0 ? std::fread(into, 1, n, f.get())
                                                                                      : 0;
                },
                static_cast<uint64_t>(st.st_size), path);
    }
    const OIIO::ImageSpec config = reader_config();
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw Failure(path + ": cannot be read as an image: " + oiio_reason("unknown format"));
    return in;
}

// Opens a file held in memory through proxy, which outlives the reader, as format, or as the
// format its bytes show when format is empty.
std::unique_ptr<OIIO::ImageInput> open_memory(const std::string& name, const std::string& format,
    const unsigned char* data, size_t size, OIIO::Filesystem::IOMemReader& proxy)
{
    check_exr_header(
        [&](uint64_t offset, unsigned char* into, size_t n) {
            if (offset >= size || n == 0) return size_t(0);
            n = std::min<size_t>(n, size - offset);
            std::memcpy(into, data + offset, n);
            return n;
        },
        size, name);
    proxy.seek(0);
    if (format.empty()) {
        // Under a name without an extension, each reader that takes a proxy tries the bytes;
        // OpenImageIO 2.4 does so only without a configuration, so the one found opens again.
        auto sniffed = OIIO::ImageInput::open(name, nullptr, &proxy);
        OIIO::geterror();
        if (!sniffed)
            throw Failure(name +
                ": cannot be read as an image: its bytes are of no format OpenImageIO reads "
                "(--format names one)");
        const std::string found = sniffed->format_name();
        sniffed.reset();
        return open_memory(name, found, data, size, proxy);
    }
    const OIIO::ImageSpec config = reader_config();
    proxy.seek(0);
    auto in = OIIO::ImageInput::create(format);
    if (!in || !in->supports("ioproxy")) throw Failure(format + ": no reader through memory");
    OIIO::ImageSpec spec;
    in->set_ioproxy(&proxy);
    if (!in->open(name, spec, config)) throw Failure(name + ": cannot be read as an image: " + failure_reason(*in));
    return in;
}

OIIO::TypeDesc channel_type(const OIIO::ImageSpec& spec, int c)
{
    return c < static_cast<int>(spec.channelformats.size()) ? spec.channelformats[c] : spec.format;
}

Layout layout_of(const OIIO::ImageSpec& spec)
{
    Layout l;
    if (spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels) l.alpha = spec.alpha_channel;
    // Some readers (GIF's) name a channel A without marking it as the alpha channel.
    for (int c = 0; l.alpha < 0 && c < spec.nchannels && c < static_cast<int>(spec.channelnames.size()); ++c)
        if (spec.channelnames[c] == "A") l.alpha = c;
    int named[3] = {-1, -1, -1}, luma = -1;
    for (int c = 0; c < spec.nchannels && c < static_cast<int>(spec.channelnames.size()); ++c) {
        const std::string& n = spec.channelnames[c];
        if (n == "R") named[0] = c;
        if (n == "G") named[1] = c;
        if (n == "B") named[2] = c;
        if (n == "Y") luma = c;
    }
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

// Whether the file stores colour multiplied by alpha: OpenEXR always does; a TIFF does unless
// its extra sample says unassociated, which its reader reports (oiio:UnassociatedAlpha). Other
// formats are read as straight.
bool stores_premultiplied(const OIIO::ImageSpec& spec, const std::string& format, AlphaMode alpha)
{
    if (alpha != AlphaMode::Auto) return alpha == AlphaMode::Premultiplied;
    if (format == "openexr") return true;
    return format == "tiff" && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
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

std::string part_name(const OIIO::ImageSpec& spec)
{
    const std::string n = spec.get_string_attribute("name");
    return n.empty() ? std::string(spec.get_string_attribute("oiio:subimagename")) : n;
}

// How many parts the file has, and which one is rendered: the one named, else the first
// with colour channels (named R, G, B or Y), else the first.
struct PartChoice {
    int part = 0;
    int parts = 1;
    int levels = 1;
    std::string name;  // the rendered part's, as the file names it
};

using Opener = std::function<std::unique_ptr<OIIO::ImageInput>()>;

// The reader is opened afresh at the chosen part: OpenEXR's keeps another part's header after
// a seek that failed.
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
        if (!wanted.empty() && named < 0 && (n == wanted || (n.empty() && wanted == std::to_string(s)))) named = s;
        if (colour < 0)
            for (const auto& c : spec.channelnames)
                if (c == "R" || c == "G" || c == "B" || c == "Y") colour = s;
    }
    in.geterror();  // the failed seek past the last part
    if (s == 0) throw Failure(name + ": cannot be read as an image: it has no image in it");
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
    reader->close();
    reader = reopen();
    if (!reader->seek_subimage(choice.part, 0))
        throw Failure(name + ": cannot read its header: " + failure_reason(*reader));
    return choice;
}

uint64_t read_budget(uint64_t max_pixels)
{
    return max_pixels > std::numeric_limits<uint64_t>::max() / kBytesPerPixel ? std::numeric_limits<uint64_t>::max()
                                                                              : max_pixels * kBytesPerPixel;
}

// Refuses a part whose header no reader could honour, or whose pixels would take more memory
// than the limit allows. The header is outside input: every size that a reader divides by or
// allocates from is checked here.
void check_part(const std::string& name, const OIIO::ImageSpec& spec, uint64_t max_pixels)
{
    if (spec.deep) throw Failure(name + ": deep images are not supported");
    FrameHeader h;
    h.width = spec.width;
    h.height = spec.height;
    h.channels = spec.nchannels;
    check_image_size(name, h, max_pixels);
    if (spec.nchannels > kMaxChannels)
        throw Failure(
            name + ": has " + std::to_string(spec.nchannels) + " channels, more than " + std::to_string(kMaxChannels));
    if (spec.depth > 1 || spec.full_depth > 1 || spec.tile_depth > 1)
        throw Failure(name + ": volume images are not supported");
    if (!spec.channelformats.empty() && static_cast<int>(spec.channelformats.size()) != spec.nchannels)
        throw Failure(name + ": its header describes " + std::to_string(spec.channelformats.size()) +
            " channel types for " + std::to_string(spec.nchannels) + " channels");
    for (int c = 0; c < spec.nchannels; ++c) {
        const OIIO::TypeDesc t = channel_type(spec, c);
        if (t.basetype <= OIIO::TypeDesc::NONE || t.basetype >= OIIO::TypeDesc::STRING || t.size() == 0 || t.size() > 8)
            throw Failure(name + ": channel " + std::to_string(c) + " has a sample type that is not supported");
    }
    const uint64_t pixel_bytes = spec.pixel_bytes(true);
    const uint64_t pixels = static_cast<uint64_t>(spec.width) * static_cast<uint64_t>(spec.height);
    const uint64_t budget = read_budget(max_pixels);
    const uint64_t bytes = pixels > budget / std::max<uint64_t>(pixel_bytes, 1) ? budget + 1 : pixels * pixel_bytes;
    if (bytes > budget)
        throw Failure(name + ": " + std::to_string(spec.width) + " x " + std::to_string(spec.height) + " with " +
            std::to_string(spec.nchannels) + " channels takes more than " + std::to_string(budget) +
            " bytes to read, the limit that --max-pixels " + std::to_string(max_pixels) + " sets");
    if (spec.tile_width > 0 || spec.tile_height > 0) {
        if (spec.tile_width <= 0 || spec.tile_height <= 0)
            throw Failure(name + ": its header gives a tile of " + std::to_string(spec.tile_width) + " x " +
                std::to_string(spec.tile_height) + " pixels");
        const uint64_t tile = static_cast<uint64_t>(spec.tile_width) * static_cast<uint64_t>(spec.tile_height);
        const uint64_t across = (static_cast<uint64_t>(spec.width) + spec.tile_width - 1) / spec.tile_width;
        if (tile > budget / std::max<uint64_t>(pixel_bytes, 1) ||
            across * tile > budget / std::max<uint64_t>(pixel_bytes, 1))
            throw Failure(name + ": its tiles of " + std::to_string(spec.tile_width) + " x " +
                std::to_string(spec.tile_height) + " pixels take more memory than --max-pixels allows");
    }
}

// The smallest number of bytes a DPX file must hold for the pixels its header describes.
// Packed samples and filled 10-bit words are counted without row padding, so this never
// exceeds what a sound file holds.
std::optional<uint64_t> dpx_data_end(const unsigned char* h, size_t size, const OIIO::ImageSpec& spec)
{
    if (size < 820) return std::nullopt;
    const bool big = std::memcmp(h, "SDPX", 4) == 0;
    if (!big && std::memcmp(h, "XPDS", 4) != 0) return std::nullopt;
    auto u32 = [&](size_t at) {
        return big ? (uint32_t(h[at]) << 24 | uint32_t(h[at + 1]) << 16 | uint32_t(h[at + 2]) << 8 | h[at + 3])
                   : (uint32_t(h[at + 3]) << 24 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 1]) << 8 | h[at]);
    };
    auto u16 = [&](size_t at) { return big ? uint32_t(h[at]) << 8 | h[at + 1] : uint32_t(h[at + 1]) << 8 | h[at]; };
    const uint32_t bits = h[803], packing = u16(804), encoding = u16(806);
    uint64_t offset = u32(808);
    if (offset == 0 || offset == 0xffffffffu) offset = u32(4);
    if (encoding != 0 && encoding != 0xffff) return std::nullopt;  // run-length coded: the decoder checks
    const uint64_t samples = uint64_t(spec.width) * uint64_t(spec.height) * uint64_t(spec.nchannels);
    uint64_t bytes;
    if (bits == 10 && packing != 0)
        bytes = (samples + 2) / 3 * 4;
    else if (bits == 12 && packing != 0)
        bytes = samples * 2;
    else if (bits == 8 || bits == 16 || bits == 32 || bits == 64)
        bytes = samples * bits / 8;
    else if (bits == 10 || bits == 12)
        bytes = (samples * bits + 31) / 32 * 4;
    else
        return std::nullopt;
    return offset + bytes;
}

// Where a file that is read comes from: a path, or its bytes in memory.
struct Origin {
    std::string path;
    std::shared_ptr<const ImageBytes> bytes;
};

// Some readers fill in what a cut file lacks without complaint (DPX, uncompressed TIFF):
// the file must be at least as long as the pixels its header promises.
void check_file_holds_pixels(
    const std::string& name, const Origin& origin, OIIO::ImageInput& in, const OIIO::ImageSpec& spec)
{
    uint64_t size = 0;
    if (origin.bytes) {
        size = origin.bytes->data.size();
    } else {
        struct stat st { };
        if (stat(origin.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        size = static_cast<uint64_t>(st.st_size);
    }
    std::optional<uint64_t> need;
    const std::string format = in.format_name();
    if (format == "dpx") {
        unsigned char head[820];
        size_t got = 0;
        if (origin.bytes) {
            got = std::min(sizeof head, origin.bytes->data.size());
            std::memcpy(head, origin.bytes->data.data(), got);
        } else {
            FILE* f = std::fopen(origin.path.c_str(), "rb");
            if (!f) return;
            got = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        }
        need = dpx_data_end(head, got, spec);
    } else if (format == "tiff" && spec.get_string_attribute("compression", "none") == "none") {
        const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
        const uint64_t sample_bits = bits > 0 ? uint64_t(bits) : spec.format.size() * 8;
        need = (uint64_t(spec.width) * uint64_t(spec.height) * uint64_t(spec.nchannels) * sample_bits + 7) / 8;
    }
    if (need && size < *need)
        throw Failure(name + ": is cut short: its header promises " + std::to_string(*need) +
            " bytes of pixels and more, but it holds " + std::to_string(size) + " bytes");
}

// Reads every channel of the current part, level 0, as stored, in strips of whole rows
// (whole rows of tiles for a tiled part); each strip is handed to use(first row, rows, data).
void read_strips(OIIO::ImageInput& in, int part, const std::string& name,
    const std::function<void(int32_t, int32_t, const unsigned char*)>& use)
{
    const OIIO::ImageSpec spec = in.spec();
    const uint64_t row_bytes = static_cast<uint64_t>(spec.width) * spec.pixel_bytes(true);
    int32_t step =
        static_cast<int32_t>(std::clamp<uint64_t>(kStripBytes / std::max<uint64_t>(row_bytes, 1), 1, kStripRows));
    const bool tiled = spec.tile_width > 0;
    if (tiled) step = spec.tile_height;  // one row of tiles at a time
    // OpenImageIO decodes several TIFF strips at once on its threads, and one of a damaged file
    // may overrun (a crash in zlib's inflate); a row at a time it decodes one strip, once.
    const bool by_row = !tiled && std::strcmp(in.format_name(), "tiff") == 0;
    std::vector<unsigned char> strip(row_bytes * static_cast<uint64_t>(std::min(step, spec.height)));
    const uint64_t pixel_bytes = spec.pixel_bytes(true);
    std::vector<unsigned char> tile(tiled ? static_cast<size_t>(spec.tile_width) * spec.tile_height * pixel_bytes : 0);
    std::string pending;
    for (int32_t y0 = 0; y0 < spec.height; y0 += step) {
        const int32_t rows = std::min<int32_t>(step, spec.height - y0);
        const int y = spec.y + y0;
        bool ok;
        if (tiled) {
            // Tile by tile: a reader given a region that ends inside a tile may still fill the whole tile.
            ok = true;
            for (int64_t tx = 0; ok && tx < spec.width; tx += spec.tile_width) {
                ok = in.read_native_tile(part, 0, static_cast<int>(spec.x + tx), y, spec.z, tile.data());
                const size_t n = static_cast<size_t>(std::min<int64_t>(spec.tile_width, spec.width - tx)) * pixel_bytes;
                for (int32_t r = 0; ok && r < rows; ++r)
                    std::memcpy(strip.data() + r * row_bytes + tx * pixel_bytes,
                        tile.data() + r * spec.tile_width * pixel_bytes, n);
            }
        } else {
            ok = true;
            if (by_row)
                for (int32_t r = 0; ok && r < rows; ++r)
                    ok = in.read_native_scanline(part, 0, y + r, spec.z, strip.data() + r * row_bytes);
            else
                ok = in.read_native_scanlines(part, 0, y, y + rows, spec.z, 0, spec.nchannels, strip.data());
        }
        // A reader may fill in what a damaged file lacks and only complain (JPEG, TIFF): that is a failure too.
        if (!ok || in.has_error() || !(pending = trimmed(in.geterror())).empty())
            throw Failure(name + ": cannot read its pixels: " + (pending.empty() ? failure_reason(in) : pending));
        use(y0, rows, strip.data());
    }
}

// Every channel's byte offset within a stored pixel.
std::vector<size_t> channel_offsets(const OIIO::ImageSpec& spec)
{
    std::vector<size_t> offsets(spec.nchannels + 1, 0);
    for (int c = 0; c < spec.nchannels; ++c) offsets[c + 1] = offsets[c] + channel_type(spec, c).size();
    return offsets;
}

// A float value at the plug-in's depth (full = 255 or 32768); one outside 0..1 is counted in limited.
uint32_t float_to_frame(float f, uint32_t full, uint64_t& limited)
{
    if (!(f >= 0.0f && f <= 1.0f)) ++limited;
    return float_to(f, full);
}

// One stored sample at the plug-in's depth (full = 255 or 32768); a float outside 0..1 is
// counted in limited.
uint32_t stored_to_frame(const unsigned char* p, OIIO::TypeDesc t, uint32_t full, uint64_t& limited)
{
    float f;
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        return rescale(*p, 255, full);
    case OIIO::TypeDesc::UINT16: {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return rescale(v, 65535, full);
    }
    case OIIO::TypeDesc::HALF:
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        OIIO::convert_pixel_values(t, p, OIIO::TypeDesc::FLOAT, &f, 1);
        return float_to_frame(f, full, limited);
    default: {
        // Other integers are scaled to 16 bits over their full range.
        uint16_t v = 0;
        OIIO::convert_pixel_values(t, p, OIIO::TypeDesc::UINT16, &v, 1);
        return rescale(v, 65535, full);
    }
    }
}

// A sample n of 0..2^bits - 1 (9 to 16 bits) in a 16-bit word, bit-replicated.
void store_word(uint32_t n, int bits, unsigned char* p)
{
    const uint16_t s = static_cast<uint16_t>(n << (16 - bits) | n >> (2 * bits - 16));
    std::memcpy(p, &s, 2);
}

int word_bits(int bits)
{
    return bits > 0 && bits < 16 ? bits : 16;
}

// A value of the plug-in's depth (full = 255 or 32768) stored as a sample of type t, of
// bits significant bits for integer types (10 and 12 are given to the writer bit-replicated,
// so that it keeps them exactly).
void frame_to_stored(uint32_t v, uint32_t full, OIIO::TypeDesc t, int bits, unsigned char* p)
{
    if (v > full) v = full;
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        *p = static_cast<uint8_t>(rescale(v, full, 255));
        return;
    case OIIO::TypeDesc::UINT16:
        store_word(rescale(v, full, (1u << word_bits(bits)) - 1), word_bits(bits), p);
        return;
    default: {
        const float f = static_cast<float>(static_cast<double>(v) / full);
        OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, t, p, 1);
    }
    }
}

// The same for a value of 0..1 in floating point (converted back from the look's colour space).
void float_to_stored(float f, OIIO::TypeDesc t, int bits, unsigned char* p)
{
    switch (t.basetype) {
    case OIIO::TypeDesc::UINT8:
        *p = static_cast<uint8_t>(float_to(f, 255));
        return;
    case OIIO::TypeDesc::UINT16:
        store_word(float_to(f, (1u << word_bits(bits)) - 1), word_bits(bits), p);
        return;
    case OIIO::TypeDesc::HALF:
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE:
        OIIO::convert_pixel_values(OIIO::TypeDesc::FLOAT, &f, t, p, 1);
        return;
    default: {
        const uint16_t s = static_cast<uint16_t>(float_to(f, 65535));
        OIIO::convert_pixel_values(OIIO::TypeDesc::UINT16, &s, t, p, 1);
    }
    }
}

// Divides a row's colour values (3 floats a pixel) by their alpha where it lies strictly
// between 0 and 1, and marks those pixels in divided; the others keep their values.
void divide_alpha(const unsigned char* row, size_t pixel_bytes, size_t alpha_offset, OIIO::TypeDesc alpha_type,
    std::vector<float>& colour, std::vector<unsigned char>& divided)
{
    for (size_t x = 0; x < divided.size(); ++x) {
        float a = 0;
        OIIO::convert_pixel_values(alpha_type, row + x * pixel_bytes + alpha_offset, OIIO::TypeDesc::FLOAT, &a, 1);
        divided[x] = a > 0.0f && a < 1.0f;
        if (!divided[x]) continue;
        for (int c = 0; c < 3; ++c) colour[3 * x + c] /= a;
    }
}

// OpenEXR decodes and encodes a chunk of rows on each of its threads, holding four chunks
// worth of buffers per thread (two line buffers, each with its compressed and uncompressed
// bytes): at 100000 pixels of 16 half channels a row, a chunk of 16 rows is 51 MB, and 15
// threads held 3 GB. Its thread count is lowered for such a file, so that those buffers stay
// within this budget; the pixels are the same with any number of threads.
constexpr uint64_t kExrBufferBytes = 128ull << 20;

// The rows OpenEXR compresses together, by the compression's name.
uint64_t exr_chunk_rows(const OIIO::ImageSpec& spec)
{
    std::string c = spec.get_string_attribute("compression", "zip");
    c = c.substr(0, c.find(':'));
    if (c == "none" || c == "rle" || c == "zips") return 1;
    if (c == "zip" || c == "pxr24") return 16;
    if (c == "piz" || c == "b44" || c == "b44a" || c == "dwaa") return 32;
    return 256;  // dwab, and any other: the largest OpenEXR has
}

uint64_t exr_chunk_bytes(const OIIO::ImageSpec& spec)
{
    const uint64_t pixel_bytes = spec.pixel_bytes(true);
    if (spec.tile_width > 0 && spec.tile_height > 0)
        return uint64_t(spec.tile_width) * uint64_t(spec.tile_height) * pixel_bytes;
    return uint64_t(std::max(spec.width, 0)) * pixel_bytes * exr_chunk_rows(spec);
}

// The threads OpenEXR may use for chunks of chunk_bytes within the budget; 0 when the
// count it has already fits.
int exr_threads_within_budget(uint64_t chunk_bytes)
{
    const uint64_t fits = std::max<uint64_t>(kExrBufferBytes / std::max<uint64_t>(4 * chunk_bytes, 1), 1);
    int current = 0;
    OIIO::getattribute("exr_threads", current);
    const int now = current > 0 ? current : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return fits < static_cast<uint64_t>(now) ? static_cast<int>(fits) : 0;
}

// OpenEXR's thread count lowered, while one of these lives, to what keeps the buffers of chunks
// of chunk_bytes within the budget. OpenEXR reads the count when a file is opened; the lowest
// wanted holds until the last of these ends, which gives back the count there was.
class ExrThreadLimit {
public:
    explicit ExrThreadLimit(uint64_t chunk_bytes)
    {
        std::lock_guard<std::mutex> lock(mutex());
        int current = 0;
        OIIO::getattribute("exr_threads", current);
        if (holders()++ == 0) saved() = current;
        if (const int threads = exr_threads_within_budget(chunk_bytes)) OIIO::attribute("exr_threads", threads);
    }
    ~ExrThreadLimit()
    {
        std::lock_guard<std::mutex> lock(mutex());
        if (--holders() == 0) OIIO::attribute("exr_threads", saved());
    }
    ExrThreadLimit(const ExrThreadLimit&) = delete;
    ExrThreadLimit& operator=(const ExrThreadLimit&) = delete;

private:
    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
    static int& holders()
    {
        static int n = 0;
        return n;
    }
    static int& saved()
    {
        static int n = 0;
        return n;
    }
};

// The largest chunk of any part of an open OpenEXR file (0 for another format).
uint64_t largest_exr_chunk(OIIO::ImageInput& in)
{
    if (std::strcmp(in.format_name(), "openexr") != 0) return 0;
    uint64_t largest = 0;
    for (int s = 0; s < kMaxParts && in.seek_subimage(s, 0); ++s)
        largest = std::max(largest, exr_chunk_bytes(in.spec()));
    in.geterror();
    return largest;
}

// Reads the chosen part of an open file into frame at bits.
void read_opened(std::unique_ptr<OIIO::ImageInput>& reader, const Opener& reopen, const std::string& name,
    const Origin& origin, const std::string& wanted_part, int bits, uint64_t max_pixels, Frame& frame,
    const std::string& colorspace = "", AlphaMode alpha = AlphaMode::Auto)
{
    const OIIO::ColorProcessorHandle to_look = colour_processor(colorspace, true);
    std::optional<ExrThreadLimit> exr_threads;
    if (const uint64_t chunk = largest_exr_chunk(*reader); chunk > 0 && exr_threads_within_budget(chunk) > 0) {
        exr_threads.emplace(chunk);
        reader = reopen();  // opened again with the count lowered
    }
    const PartChoice choice = choose_part(reader, reopen, name, wanted_part);
    OIIO::ImageInput& in = *reader;
    OIIO::ImageSpec spec = in.spec();
    // OpenEXR's reader keeps the last part's name when it seeks back to an earlier part.
    if (choice.parts > 1 && !choice.name.empty() && part_name(spec) != choice.name) {
        spec.attribute("name", choice.name);
        spec.attribute("oiio:subimagename", choice.name);
    }
    check_part(name, spec, max_pixels);
    check_file_holds_pixels(name, origin, in, spec);
    const FrameHeader h = header_of(spec, in.format_name(), alpha);

    auto extras = std::make_shared<ImageExtras>();
    extras->spec = spec;
    extras->format_name = in.format_name();
    extras->path = origin.path;
    extras->bytes = origin.bytes;
    extras->part = choice.part;
    extras->parts = choice.parts;
    extras->levels = choice.levels;
    extras->max_pixels = max_pixels;
    extras->layout = layout_of(spec);
    const Layout& l = extras->layout;
    const std::vector<size_t> offsets = channel_offsets(spec);
    const size_t pixel_bytes = offsets.back();
    bool more = false;
    for (int c = 0; c < spec.nchannels; ++c) more = more || !l.colour(c);
    if (more) extras->stored.resize(static_cast<size_t>(spec.width) * spec.height * pixel_bytes);

    frame.allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), bits);
    frame.source = h;
    const uint32_t full = bits == 16 ? 32768u : 255u;
    const size_t w = static_cast<size_t>(h.width);
    const int src[4] = {l.alpha, l.rgb[0], l.rgb[1], l.rgb[2]};
    OIIO::TypeDesc types[4];
    for (int c = 0; c < 4; ++c) types[c] = src[c] >= 0 ? channel_type(spec, src[c]) : OIIO::TypeDesc::UINT8;
    uint64_t limited = 0;
    // Colour multiplied by alpha is divided by it in floating point, before any colour
    // conversion; opaque and empty pixels (alpha 1 and 0) take the path of straight ones.
    const bool divide = h.premultiplied;
    // With a colour space or a division, a row's colour values in floating point.
    const bool as_float = to_look || divide;
    std::vector<float> colour(as_float ? 3 * w : 0);
    std::vector<unsigned char> divided(divide ? w : 0);

    read_strips(in, choice.part, name, [&](int32_t y0, int32_t rows, const unsigned char* data) {
        if (more)
            std::memcpy(
                extras->stored.data() + static_cast<size_t>(y0) * w * pixel_bytes, data, rows * w * pixel_bytes);
        for (int32_t r = 0; r < rows; ++r) {
            const size_t out = (static_cast<size_t>(y0) + r) * w;
            const unsigned char* row = data + static_cast<size_t>(r) * w * pixel_bytes;
            if (as_float) {
                for (size_t x = 0; x < w; ++x)
                    for (int c = 1; c < 4; ++c)
                        OIIO::convert_pixel_values(types[c], row + x * pixel_bytes + offsets[src[c]],
                            OIIO::TypeDesc::FLOAT, &colour[3 * x + c - 1], 1);
                if (divide) divide_alpha(row, pixel_bytes, offsets[src[0]], types[0], colour, divided);
                if (to_look)
                    to_look->apply(colour.data(), static_cast<int>(w), 1, 3, sizeof(float), 3 * sizeof(float),
                        static_cast<OIIO::stride_t>(3 * w * sizeof(float)));
            }
            for (size_t x = 0; x < w; ++x) {
                const unsigned char* p = row + x * pixel_bytes;
                uint32_t v[4];
                for (int c = 0; c < 4; ++c) {
                    if (src[c] < 0)
                        v[c] = full;
                    else if (c > 0 && (to_look || (divide && divided[x])))
                        v[c] = float_to_frame(colour[3 * x + c - 1], full, limited);
                    else
                        v[c] = stored_to_frame(p + offsets[src[c]], types[c], full, limited);
                }
                if (bits == 16)
                    frame.p16[out + x] = {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3])};
                else
                    frame.p8[out + x] = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])};
            }
        }
    });
    in.close();
    limited_samples += limited;
    if (limited > 0 && !to_look) {
        const std::string declared = spec.get_string_attribute("oiio:ColorSpace");
        std::string lower;
        for (char c : declared) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::lock_guard<std::mutex> lock(declared_mutex);
        // OpenImageIO names every OpenEXR "Linear"; its own space of that name is "linear".
        if (lower.find("lin") != std::string::npos && declared_linear.empty())
            declared_linear = lower == "linear" ? lower : declared;
    }
    frame.extras = extras;
}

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
// write the file system refuses (full, read-only) is noticed even when the writer ignores it.
// Some writers read back what they have written (libtiff rereads its directories), which a
// write-mode IOFile refuses, so reads are served here from the same, read-write, file.
class CheckedFile : public OIIO::Filesystem::IOFile {
public:
    explicit CheckedFile(FILE* file) : IOFile(file, Write) { }
    size_t write(const void* buf, size_t size) override
    {
        // C streams need a positioning call between reading and writing.
        if (after_read_) {
            after_read_ = false;
            if (fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0) return note(0, size);
        }
        return note(IOFile::write(buf, size), size);
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        return note(IOFile::pwrite(buf, size, offset), size);
    }
    size_t read(void* buf, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        after_read_ = true;
        if (fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0) return 0;
        const size_t done = std::fread(buf, 1, size, m_file);
        m_pos += static_cast<int64_t>(done);
        return done;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fflush(m_file);
        const ssize_t done = ::pread(fileno(m_file), buf, size, static_cast<off_t>(offset));
        return done > 0 ? static_cast<size_t>(done) : 0;
    }
    int error = 0;

private:
    bool after_read_ = false;

    size_t note(size_t done, size_t size)
    {
        if (done != size && error == 0) error = errno != 0 ? errno : EIO;
        return done;
    }
};

// Whether a writer stores floating point. OpenImageIO offers no query for it, and a writer
// asked for a type it lacks picks another, so the formats are known by name.
bool holds_floats(const std::string& format, const ImageExtras* source)
{
    static const char* const formats[] = {"openexr", "tiff", "fits", "hdr"};
    for (const char* f : formats)
        if (format == f) return true;
    return source != nullptr && source->format_name == format;
}

// Formats that keep channels beyond R, G, B and A, and further parts or pages.
bool holds_channels(const std::string& format)
{
    return format == "openexr" || format == "tiff";
}

// Formats that store an orientation tag OpenImageIO writes; PNG's eXIf chunk is added here.
bool holds_orientation(const std::string& format)
{
    return format == "jpeg" || format == "tiff" || format == "openexr" || format == "png";
}

// Formats that keep integer samples of fewer than 16 bits in 16-bit words.
bool holds_bit_depth(const std::string& format)
{
    return format == "dpx" || format == "tiff";
}

std::string upper(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// The colour model an ICC profile describes ("RGB", "CMYK", "GRAY", ...), from its header.
std::string icc_colour_space(const OIIO::ParamValue& p)
{
    if (p.datasize() < 20) return "unknown";
    std::string s(static_cast<const char*>(p.data()) + 16, 4);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

// An eXIf chunk that holds an orientation tag alone, in a big-endian TIFF structure.
std::vector<unsigned char> exif_chunk(int orientation)
{
    const unsigned char exif[] = {'M', 'M', 0, 42, 0, 0, 0, 8,        // header, first directory at 8
        0, 1,                                                         // one entry
        0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, uint8_t(orientation), 0, 0,  // Orientation, SHORT, 1
        0, 0, 0, 0};                                                  // no next directory
    // Length, type, data and CRC, laid out in storage sized for all four at once.
    std::vector<unsigned char> chunk(8 + sizeof exif);
    const unsigned char head[] = {0, 0, 0, uint8_t(sizeof exif), 'e', 'X', 'I', 'f'};
    std::copy(head, head + sizeof head, chunk.begin());
    std::copy(exif, exif + sizeof exif, chunk.begin() + sizeof head);
    chunk.reserve(chunk.size() + 4);
    const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<unsigned char>(crc >> (8 * i)));
    return chunk;
}

// Inserts bytes at offset of the open file fd, moving what follows in bounded blocks.
bool insert_bytes(int fd, off_t offset, const std::vector<unsigned char>& bytes)
{
    struct stat st { };
    if (fstat(fd, &st) != 0 || st.st_size < offset) return false;
    std::vector<unsigned char> block(1 << 20);
    for (off_t end = st.st_size; end > offset;) {
        const off_t start = std::max<off_t>(offset, end - static_cast<off_t>(block.size()));
        const size_t n = static_cast<size_t>(end - start);
        if (::pread(fd, block.data(), n, start) != static_cast<ssize_t>(n)) return false;
        if (::pwrite(fd, block.data(), n, start + static_cast<off_t>(bytes.size())) != static_cast<ssize_t>(n))
            return false;
        end = start;
    }
    return ::pwrite(fd, bytes.data(), bytes.size(), offset) == static_cast<ssize_t>(bytes.size());
}

// What becomes of each output channel: a value of the rendered frame (slot 0..3: red, green,
// blue, alpha) or a stored channel of the source copied as it is.
struct OutChannel {
    std::string name;
    int slot = -1;
    int source = -1;
};

}  // namespace

namespace {

// The frame's colour through the processor, each sample read as a fraction of full intensity
// and back, as image files' samples are when they are read.
void convert_frame(Frame& frame, const OIIO::ColorProcessorHandle& processor)
{
    if (!processor) return;
    const uint32_t full = frame.bits == 16 ? 32768u : 255u;
    const size_t w = static_cast<size_t>(frame.width);
    std::vector<float> colour(3 * w);
    for (int32_t y = 0; y < frame.height; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        const auto value = [&](size_t x, int c) -> uint32_t {
            if (frame.bits == 16) {
                const PF_Pixel16& p = frame.p16[row + x];
                return c == 0 ? p.red : c == 1 ? p.green : p.blue;
            }
            const PF_Pixel& p = frame.p8[row + x];
            return c == 0 ? p.red : c == 1 ? p.green : p.blue;
        };
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                colour[3 * x + c] = static_cast<float>(static_cast<double>(std::min(value(x, c), full)) / full);
        processor->apply(colour.data(), static_cast<int>(w), 1, 3, sizeof(float), 3 * sizeof(float),
            static_cast<OIIO::stride_t>(3 * w * sizeof(float)));
        uint64_t limited = 0;
        for (size_t x = 0; x < w; ++x) {
            uint32_t v[3];
            for (int c = 0; c < 3; ++c) v[c] = float_to_frame(colour[3 * x + c], full, limited);
            if (frame.bits == 16) {
                PF_Pixel16& p = frame.p16[row + x];
                p.red = uint16_t(v[0]), p.green = uint16_t(v[1]), p.blue = uint16_t(v[2]);
            } else {
                PF_Pixel& p = frame.p8[row + x];
                p.red = uint8_t(v[0]), p.green = uint8_t(v[1]), p.blue = uint8_t(v[2]);
            }
        }
    }
}

}  // namespace

void convert_from_look(Frame& frame, const std::string& colorspace)
{
    convert_frame(frame, colour_processor(colorspace, false));
}

void convert_to_look(Frame& frame, const std::string& colorspace)
{
    convert_frame(frame, colour_processor(colorspace, true));
}

bool records_look(const std::string& format)
{
    return format == "openexr" || format == "png";
}

// A TIFF holds no attribute of ours: the look goes last in its ImageDescription, after the
// input's own description, which is kept.
std::string recorded_look(const std::string& path)
{
    try {
        auto in = open_input(path);
        std::string look = in->spec().get_string_attribute(kLookAttribute);
        if (look.empty() && std::string(in->format_name()) == "tiff") {
            look = look_in_text(in->spec().get_string_attribute("ImageDescription"));
        }
        in->close();
        return look;
    } catch (const Failure&) {
        return {};
    }
}

uint16_t to_deep(uint32_t v, uint32_t file_max)
{
    return static_cast<uint16_t>(rescale(v, file_max, 32768));
}

uint32_t from_deep(uint16_t c, uint32_t file_max)
{
    return rescale(c, 32768, file_max);
}

uint16_t float_to_deep(float f)
{
    return static_cast<uint16_t>(float_to(f, 32768));
}

FrameHeader read_image_header(const std::string& path, const std::string& part, AlphaMode alpha)
{
    auto in = open_input(path);
    choose_part(
        in, [&] { return open_input(path); }, path, part);
    FrameHeader h = header_of(in->spec(), in->format_name(), alpha);
    in->close();
    return h;
}

void check_image_size(const std::string& path, const FrameHeader& h, uint64_t max_pixels)
{
    if (h.width <= 0 || h.height <= 0 || h.channels <= 0)
        throw Failure(path + ": has no pixels (" + std::to_string(h.width) + " x " + std::to_string(h.height) + ")");
    // A row of 16-bit pixels must fit a world's 32-bit row length.
    if (h.width > std::numeric_limits<int32_t>::max() / int64_t(sizeof(PF_Pixel16)) ||
        h.height > std::numeric_limits<int32_t>::max())
        throw Failure(
            path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is too large to render");
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    if (pixels > max_pixels)
        throw Failure(path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is " +
            std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(max_pixels) +
            " (--max-pixels)");
}

void read_image(const std::string& path, int bits, uint64_t max_pixels, Frame& frame, const std::string& part,
    const std::string& colorspace, AlphaMode alpha)
{
    auto in = open_input(path);
    read_opened(
        in, [&] { return open_input(path); }, path, {path, nullptr}, part, bits, max_pixels, frame, colorspace, alpha);
}

void read_image_bytes(
    const std::string& format, const void* data, size_t size, int bits, uint64_t max_pixels, Frame& frame)
{
    OIIO::Filesystem::IOMemReader proxy(const_cast<void*>(data), size);
    const std::string name = "memory." + format;
    auto open = [&] { return open_memory(name, format, static_cast<const unsigned char*>(data), size, proxy); };
    auto in = open();
    read_opened(in, open, name, {}, "", bits, max_pixels, frame);
}

namespace {

// The reader of a file in memory, and an opener that opens it again as the format found.
struct MemoryReader {
    explicit MemoryReader(const std::shared_ptr<const ImageBytes>& image)
        : image(image), proxy(const_cast<unsigned char*>(image->data.data()), image->data.size())
    {
        in = open_memory(image->name, image->format, image->data.data(), image->data.size(), proxy);
        format = in->format_name();
    }
    std::unique_ptr<OIIO::ImageInput> reopen()
    {
        return open_memory(image->name, format, image->data.data(), image->data.size(), proxy);
    }
    std::shared_ptr<const ImageBytes> image;
    OIIO::Filesystem::IOMemReader proxy;
    std::string format;
    std::unique_ptr<OIIO::ImageInput> in;
};

}  // namespace

FrameHeader read_image_header(const std::shared_ptr<const ImageBytes>& image, const std::string& part, AlphaMode alpha)
{
    MemoryReader reader(image);
    choose_part(
        reader.in, [&] { return reader.reopen(); }, image->name, part);
    FrameHeader h = header_of(reader.in->spec(), reader.format, alpha);
    reader.in->close();
    return h;
}

void read_image(const std::shared_ptr<const ImageBytes>& image, int bits, uint64_t max_pixels, Frame& frame,
    const std::string& part, const std::string& colorspace, AlphaMode alpha)
{
    MemoryReader reader(image);
    read_opened(
        reader.in, [&] { return reader.reopen(); }, image->name, {"", image}, part, bits, max_pixels, frame, colorspace,
        alpha);
}

uint64_t image_bytes_limit(uint64_t max_pixels)
{
    return read_budget(max_pixels);
}

uint64_t take_limited_samples()
{
    return limited_samples.exchange(0);
}

void report_limited_samples()
{
    const uint64_t n = take_limited_samples();
    std::string declared;
    {
        std::lock_guard<std::mutex> lock(declared_mutex);
        declared.swap(declared_linear);
    }
    if (n == 0) return;
    notice("warning: " + std::to_string(n) + " float sample" + (n == 1 ? " was" : "s were") +
        " outside 0..1 and limited to it (the look works on 0..1)" +
        (declared.empty() ? ""
                          : "; the input is declared scene-linear (oiio:ColorSpace " + declared + "): --colorspace " +
                    declared + " renders it in the look's sRGB and back"));
}

void check_output_format(const std::string& path)
{
    if (!OIIO::ImageOutput::create(path))
        throw Failure(path + ": cannot write this kind of file: " + oiio_reason("unknown format"));
}

namespace {

// libtiff through a proxy links an Exif directory in place of the image's own, leaving a file
// no reader opens; it checks every write itself, so TIFF is written by name.
// Writes the settled header fields over a finished file's.
bool settle_header(int fd, const std::vector<HeaderBytes>& patches)
{
    for (const HeaderBytes& patch : patches)
        if (::pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset)) !=
            static_cast<ssize_t>(patch.bytes.size()))
            return false;
    return true;
}

bool writes_through_proxy(OIIO::ImageOutput& out)
{
    return out.supports("ioproxy") && std::strcmp(out.format_name(), "tiff") != 0;
}

// Writes frame as final_name, or as format where given: to the file path, or with memory, to
// those bytes instead (a format whose writer takes a proxy).
void write_image_to(const std::string& path, const std::string& final_name, const std::string& format_name,
    std::vector<unsigned char>* memory, const Frame& frame, const ImageSettings& settings)
{
    const OIIO::ColorProcessorHandle from_look = colour_processor(settings.colorspace, false);
    // The file and its proxy outlive the writer, which may still write while it is destroyed.
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
    std::optional<CheckedFile> proxy;
    std::optional<OIIO::Filesystem::IOVecOutput> in_memory;
    auto out = OIIO::ImageOutput::create(format_name.empty() ? final_name : format_name);
    if (!out) throw Failure(final_name + ": cannot write this kind of file: " + oiio_reason("unknown format"));
    const std::string format = out->format_name();
    const bool through_proxy = writes_through_proxy(*out);
    if (memory) {
        if (!through_proxy) throw Failure(final_name + ": " + format + " is written to files only");
        in_memory.emplace(*memory);
        if (!out->set_ioproxy(&*in_memory)) throw Failure(final_name + ": cannot write: " + failure_reason(*out));
    } else if (through_proxy) {
        // The temporary exists already: opened without O_CREAT, one that an interrupt has
        // just removed is not brought back.
        const int fd = open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        file.reset(fd >= 0 ? fdopen(fd, "w+b") : nullptr);
        if (!file) {
            const int error = errno;
            if (fd >= 0) close(fd);
            throw Failure(final_name + ": cannot write: " + std::strerror(error));
        }
        proxy.emplace(file.get());
        if (!out->set_ioproxy(&*proxy)) throw Failure(final_name + ": cannot write: " + failure_reason(*out));
    }
    // A writer's own message ("Write error at scanline 128") rarely says why; the system's
    // reason is added where the failing call left one.
    auto refused = [&, error = 0]() mutable -> std::string {
        error = errno;
        if (proxy && proxy->error != 0) return std::strerror(proxy->error);
        const std::string reason = failure_reason(*out);
        return error != 0 ? reason + " (" + std::strerror(error) + ")" : reason;
    };
    auto proxy_failed = [&] { return proxy && proxy->error != 0; };
    auto* extras = dynamic_cast<const ImageExtras*>(frame.extras.get());
    // What was read stays with this frame only at its own size (not for a contact sheet).
    const bool same_size =
        extras != nullptr && extras->spec.width == frame.width && extras->spec.height == frame.height;
    const std::string kind = upper(format == "openexr" ? "exr" : format);

    // The channels: the source's own, in its order, where the format holds them.
    bool alpha = frame.source.alpha;
    std::vector<std::string> dropped;
    if (alpha && !out->supports("alpha")) {
        alpha = false;
        dropped.push_back("A");
    }
    std::vector<OutChannel> channels;
    const bool more_held = same_size && holds_channels(format) && !extras->stored.empty();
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

    OIIO::TypeDesc want = frame.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (frame.bits == 16 && is_float(frame.source.type) && holds_floats(format, extras))
        want = extras != nullptr
            ? OIIO::TypeDesc(OIIO::TypeDesc::BASETYPE(channel_type(extras->spec, extras->layout.rgb[0]).basetype))
            : OIIO::TypeDesc::FLOAT;

    OIIO::ImageSpec spec(frame.width, frame.height, static_cast<int>(channels.size()), want);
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

    int orientation = 1;
    int stored_bits = 0;
    if (extras != nullptr) {
        const bool same_format = extras->format_name == format;
        for (const auto& p : extras->spec.extra_attribs)
            if (kept_metadata(p.name().string(), same_format, format, same_size))
                spec.attribute(p.name(), p.type(), p.data());
        if (same_size) {
            spec.x = extras->spec.x;
            spec.y = extras->spec.y;
            spec.full_x = extras->spec.full_x;
            spec.full_y = extras->spec.full_y;
            spec.full_width = extras->spec.full_width;
            spec.full_height = extras->spec.full_height;
            const std::string part = part_name(extras->spec);
            if (extras->parts > 1 && !part.empty()) {
                spec.attribute("name", part);
                spec.attribute("oiio:subimagename", part);
            }
        }
        // A profile is written only where it still describes the pixels, which are RGB now.
        if (const OIIO::ParamValue* icc = extras->spec.find_attribute("ICCProfile")) {
            const std::string space = icc_colour_space(*icc);
            if (space == "RGB")
                spec.attribute(icc->name(), icc->type(), icc->data());
            else
                warn_once("icc",
                    final_name + ": the input's colour profile describes " + space +
                        " pixels, which are RGB now; it is not written");
        }
        orientation = extras->spec.get_int_attribute("Orientation", 1);
        if (orientation < 1 || orientation > 8) orientation = 1;
        if (orientation != 1) {
            if (!holds_orientation(format)) {
                warn_once("orientation",
                    final_name + ": " + kind + " has no place for the input's orientation (Exif " +
                        std::to_string(orientation) + "); its pixels are written as stored, unturned");
                orientation = 1;
            } else if (format != "png") {
                spec.attribute("Orientation", orientation);
            }
        }
        // 10- and 12-bit samples stay so, where a 16-bit render is stored in 16-bit words.
        const int bits_in = extras->spec.get_int_attribute("oiio:BitsPerSample", 0);
        if (frame.bits == 16 && want == OIIO::TypeDesc::UINT16 && bits_in > 8 && bits_in < 16 &&
            holds_bit_depth(format) && same_size &&
            sample_type(channel_type(extras->spec, extras->layout.rgb[0])) == SampleType::UInt16) {
            stored_bits = bits_in;
            spec.attribute("oiio:BitsPerSample", bits_in);
        }
        // Tiled in, tiled out, where the format holds tiles of that size.
        if (same_size && extras->spec.tile_width > 0 && out->supports("tiles") &&
            (format == extras->format_name || format == "openexr")) {
            spec.tile_width = extras->spec.tile_width;
            spec.tile_height = extras->spec.tile_height;
            spec.tile_depth = 1;
        }
    }
    // Colour divided by alpha on reading is multiplied back where the format stores it so
    // (OpenEXR, TIFF); elsewhere it is written straight, as rendered, and said to be.
    const bool multiply = alpha && frame.source.premultiplied && (format == "openexr" || format == "tiff");
    if (alpha && !multiply) spec.attribute("oiio:UnassociatedAlpha", 1);
    // A frame's timecode (a clip's frame, numbered from the clip's) goes where the format holds one.
    if (frame.source.has_timecode && (format == "openexr" || format == "dpx") && !spec.find_attribute("smpte:TimeCode"))
        spec.attribute("smpte:TimeCode", OIIO::TypeTimeCode, frame.source.timecode);
    if (!settings.software.empty()) spec.attribute("Software", settings.software);
    if (!settings.look.empty() && records_look(format)) spec.attribute(kLookAttribute, settings.look);
    if (!settings.look.empty() && format == "tiff")
        spec.attribute(
            "ImageDescription", text_with_look(spec.get_string_attribute("ImageDescription"), settings.look));
    leave_out_writing_time(spec, format);
    if (alpha && frame.source.premultiplied && !multiply)
        warn_once("straight alpha",
            final_name + ": " + kind +
                " holds straight alpha; the colour is written as rendered, not multiplied by alpha as the input stored "
                "it");
    apply_encoder_settings(settings, format, spec);
    // libpng stores a PNG's rows as they are; they are filtered and compressed after closing.
    const int png_level = format == "png" ? spec.get_int_attribute("png:compressionLevel", kPngDefaultLevel) : -1;
    if (format == "png") {
        spec.attribute("png:compressionLevel", 0);
        spec.attribute("png:filter", 8);  // PNG_FILTER_NONE
    }

    // A MIP-mapped input gives a MIP-mapped output where the format holds levels: each level
    // is the one above filtered down to half (OpenImageIO's box filter), as texture tools make them.
    const int mip_levels =
        same_size && extras->levels > 1 && out->supports("mipmap") && spec.tile_width > 0 ? extras->levels : 1;
    if (mip_levels > 1)
        spec.attribute("textureformat", "Plain Texture");
    else
        spec.erase_attribute("textureformat");

    // Every part of the source, in its order, where the format holds them.
    std::vector<OIIO::ImageSpec> specs;
    std::vector<int> from_part;                // each written part's part in the source
    std::optional<MemoryReader> source_bytes;  // outlives the reader, which reads through it
    std::unique_ptr<OIIO::ImageInput> source;
    const std::string source_name = same_size && extras->bytes ? extras->bytes->name : same_size ? extras->path : "";
    int rendered = 0;
    if (same_size && extras->parts > 1) {
        if (holds_channels(format) && out->supports("multiimage") && (!extras->path.empty() || extras->bytes)) {
            if (extras->bytes)
                source = std::move(source_bytes.emplace(extras->bytes).in);
            else
                source = open_input(extras->path);
            std::vector<std::string> lost;
            for (int s = 0; s < extras->parts; ++s) {
                if (s == extras->part) {
                    rendered = static_cast<int>(specs.size());
                    specs.push_back(spec);
                    from_part.push_back(s);
                    continue;
                }
                if (!source->seek_subimage(s, 0))
                    throw Failure(
                        source_name + ": cannot read part " + std::to_string(s) + ": " + failure_reason(*source));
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
        } else {
            warn_once("parts",
                final_name + ": " + kind + " holds one image; the input's " + std::to_string(extras->parts - 1) +
                    " other part(s) are not written");
        }
    }
    errno = 0;
    auto open_output = [&] {
        const std::string& name = memory ? final_name : path;
        return specs.size() > 1 ? out->open(name, static_cast<int>(specs.size()), specs.data()) : out->open(name, spec);
    };
    // OpenEXR's writer takes the thread count there is when it is made: one made afresh under
    // the lowered count writes this file.
    std::optional<ExrThreadLimit> exr_threads;
    if (format == "openexr") {
        uint64_t chunk = 0;
        for (const OIIO::ImageSpec& s : specs.size() > 1 ? specs : std::vector<OIIO::ImageSpec>{spec})
            chunk = std::max(chunk, exr_chunk_bytes(s));
        if (exr_threads_within_budget(chunk) > 0) {
            exr_threads.emplace(chunk);
            out = OIIO::ImageOutput::create(format);
            if (!out) throw Failure(final_name + ": cannot write this kind of file: " + oiio_reason("unknown format"));
            if (memory)
                out->set_ioproxy(&*in_memory);
            else if (through_proxy)
                out->set_ioproxy(&*proxy);
        }
    }
    // By name, the writer's own open creates the file: within the signal handlers' reach.
    if (!(through_proxy ? open_output() : create_by_name(open_output)))
        throw Failure(final_name + ": cannot write: " + refused());

    // Rows ybegin..yend of a tiled image of spec s (whole rows of tiles, or to its end) from data,
    // full rows of samples of type (UNKNOWN: as stored). TIFF's writer, given several tiles at
    // once, compresses them side by side and writes each as it is done, in whatever order they
    // finish; given one at a time, it writes them in order, so the file's bytes are the same on
    // every run. A tile past the image's edge is filled with zeros beyond it.
    auto write_tile_rows = [&](const OIIO::ImageSpec& s, int ybegin, int yend, OIIO::TypeDesc type,
                               const unsigned char* data) {
        if (format != "tiff") return out->write_tiles(s.x, s.x + s.width, ybegin, yend, s.z, s.z + 1, type, data);
        const size_t px = type == OIIO::TypeDesc::UNKNOWN ? s.pixel_bytes(true) : type.size() * s.nchannels;
        const int tw = s.tile_width, th = s.tile_height;
        std::vector<unsigned char> tile(static_cast<size_t>(tw) * th * px);
        for (int ty = ybegin; ty < yend; ty += th)
            for (int tx = s.x; tx < s.x + s.width; tx += tw) {
                std::fill(tile.begin(), tile.end(), 0);
                const int rows = std::min(th, yend - ty), cols = std::min(tw, s.x + s.width - tx);
                for (int r = 0; r < rows; ++r)
                    std::memcpy(tile.data() + static_cast<size_t>(r) * tw * px,
                        data + (static_cast<size_t>(ty - ybegin + r) * s.width + (tx - s.x)) * px, cols * px);
                if (!out->write_tile(tx, ty, s.z, type, tile.data())) return false;
            }
        return true;
    };
    const uint32_t full = frame.bits == 16 ? 32768u : 255u;
    const size_t w = static_cast<size_t>(frame.width);
    auto write_levels = [&](const OIIO::ImageSpec& top, const std::vector<unsigned char>& stored) {
        OIIO::ImageSpec float_spec(top.width, top.height, top.nchannels, OIIO::TypeDesc::FLOAT);
        OIIO::ImageBuf level(float_spec);
        const std::vector<size_t> offsets = channel_offsets(top);
        float* f = static_cast<float*>(level.localpixels());
        const size_t n = static_cast<size_t>(top.width) * top.height;
        for (size_t i = 0; i < n; ++i)
            for (int c = 0; c < top.nchannels; ++c)
                OIIO::convert_pixel_values(channel_type(top, c), stored.data() + i * offsets.back() + offsets[c],
                    OIIO::TypeDesc::FLOAT, f + i * top.nchannels + c, 1);
        for (int m = 1; m < mip_levels; ++m) {
            OIIO::ImageSpec next = top;
            next.width = std::max(1, level.spec().width / 2);
            next.height = std::max(1, level.spec().height / 2);
            next.full_width = next.width;
            next.full_height = next.height;
            next.x = next.y = next.full_x = next.full_y = 0;
            OIIO::ImageBuf smaller(OIIO::ImageSpec(next.width, next.height, top.nchannels, OIIO::TypeDesc::FLOAT));
            if (!OIIO::ImageBufAlgo::resize(smaller, level, "box", 0, {}, 1) ||
                !out->open(memory ? final_name : path, next, OIIO::ImageOutput::AppendMIPLevel) ||
                !write_tile_rows(out->spec(), out->spec().y, out->spec().y + out->spec().height, OIIO::TypeDesc::FLOAT,
                    static_cast<const unsigned char*>(smaller.localpixels())) ||
                proxy_failed())
                throw Failure(final_name + ": cannot write MIP level " + std::to_string(m) + ": " + refused());
            level.swap(smaller);
        }
    };
    auto write_rendered = [&] {
        // The writer may have chosen a nearby type the format holds; convert straight to it.
        const OIIO::ImageSpec& got = out->spec();
        const std::vector<size_t> offsets = channel_offsets(got);
        const std::vector<size_t> from = same_size ? channel_offsets(extras->spec) : std::vector<size_t>{};
        const size_t pixel_bytes = offsets.back();
        const size_t from_bytes = same_size ? from.back() : 0;
        const bool tiled = got.tile_width > 0;
        // Scanlines in strips bounded as the reader's are; tiles a row of tiles or more at a
        // time, within the same bound. A MIP-mapped output is written whole: its smaller
        // levels are filtered from the whole top one.
        const uint64_t row_bytes = std::max<uint64_t>(uint64_t(w) * pixel_bytes, 1);
        int32_t step = static_cast<int32_t>(std::clamp<uint64_t>(kStripBytes / row_bytes, 1, kStripRows));
        const size_t stride = w;
        const bool whole = tiled && mip_levels > 1;
        if (whole) {
            step = frame.height;
        } else if (tiled) {
            const uint64_t tile_rows = static_cast<uint64_t>(got.tile_height);
            step = static_cast<int32_t>(std::min<uint64_t>(
                tile_rows * std::max<uint64_t>(kStripBytes / (row_bytes * tile_rows), 1), uint64_t(frame.height)));
        }
        // Spare zero bytes after the rows: OpenImageIO 2.4's HEIF writer copies each row at
        // libheif's plane stride, longer than the row, and so reads past the last one.
        constexpr size_t kSpare = 4096;
        std::vector<unsigned char> strip(
            stride * pixel_bytes * static_cast<size_t>(std::min(step, frame.height)) + kSpare);
        auto read_pixel = [&](size_t i, uint32_t v[4]) {
            if (frame.bits == 16) {
                const PF_Pixel16& p = frame.p16[i];
                v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
            } else {
                const PF_Pixel& p = frame.p8[i];
                v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
            }
        };
        // With a colour space, a row's colour values in floating point, converted back at once.
        std::vector<float> colour(from_look ? 3 * w : 0);
        for (int32_t y0 = 0; y0 < frame.height; y0 += step) {
            const int32_t rows = std::min<int32_t>(step, frame.height - y0);
            for (int32_t r = 0; r < rows; ++r) {
                const size_t in = (static_cast<size_t>(y0) + r) * w;
                if (from_look) {
                    for (size_t x = 0; x < w; ++x) {
                        uint32_t v[4];
                        read_pixel(in + x, v);
                        for (int c = 0; c < 3; ++c)
                            colour[3 * x + c] = static_cast<float>(static_cast<double>(std::min(v[c], full)) / full);
                    }
                    from_look->apply(colour.data(), static_cast<int>(w), 1, 3, sizeof(float), 3 * sizeof(float),
                        static_cast<OIIO::stride_t>(3 * w * sizeof(float)));
                }
                for (size_t x = 0; x < w; ++x) {
                    uint32_t v[4];
                    read_pixel(in + x, v);
                    unsigned char* o = strip.data() + (static_cast<size_t>(r) * stride + x) * pixel_bytes;
                    for (size_t k = 0; k < channels.size(); ++k) {
                        const OIIO::TypeDesc t = channel_type(got, static_cast<int>(k));
                        const int slot = channels[k].slot;
                        if (multiply && slot >= 0 && slot < 3 && std::min(v[3], full) < full) {
                            const float c = from_look
                                ? colour[3 * x + slot]
                                : static_cast<float>(static_cast<double>(std::min(v[slot], full)) / full);
                            const float a = static_cast<float>(static_cast<double>(v[3]) / full);
                            float_to_stored(c * a, t, stored_bits, o + offsets[k]);
                        } else if (from_look && slot >= 0 && slot < 3) {
                            float_to_stored(colour[3 * x + slot], t, stored_bits, o + offsets[k]);
                        } else if (slot >= 0) {
                            frame_to_stored(v[slot], full, t, stored_bits, o + offsets[k]);
                        } else {
                            const int c = channels[k].source;
                            const unsigned char* s = extras->stored.data() + (in + x) * from_bytes + from[c];
                            const OIIO::TypeDesc st = channel_type(extras->spec, c);
                            if (st == t)
                                std::memcpy(o + offsets[k], s, t.size());
                            else
                                OIIO::convert_pixel_values(st, s, t, o + offsets[k], 1);
                        }
                    }
                }
            }
            errno = 0;
            const int y = got.y + y0;
            // The one type by name where there is one: TIFF's tiled writer misreads "as stored".
            const OIIO::TypeDesc as = got.channelformats.empty() ? got.format : OIIO::TypeDesc::UNKNOWN;
            const bool ok = tiled ? write_tile_rows(got, y, y + rows, as, strip.data())
                                  : out->write_scanlines(y, y + rows, 0, as, strip.data());
            if (ok && whole) write_levels(got, strip);
            if (!ok || proxy_failed()) throw Failure(final_name + ": cannot write: " + refused());
        }
    };

    if (specs.size() > 1) {
        for (size_t s = 0; s < specs.size(); ++s) {
            if (s > 0 && !out->open(memory ? final_name : path, specs[s], OIIO::ImageOutput::AppendSubimage))
                throw Failure(final_name + ": cannot write: " + refused());
            if (static_cast<int>(s) == rendered) {
                write_rendered();
                continue;
            }
            // Another part, copied as stored.
            if (!source->seek_subimage(from_part[s], 0))
                throw Failure(source_name + ": cannot read part " + std::to_string(from_part[s]) + ": " +
                    failure_reason(*source));
            check_part(source_name, source->spec(), extras->max_pixels);
            const OIIO::ImageSpec other = source->spec();
            const size_t row = static_cast<size_t>(other.width) * other.pixel_bytes(true);
            std::vector<unsigned char> pixels(row * other.height);
            read_strips(*source, from_part[s], source_name, [&](int32_t y0, int32_t rows, const unsigned char* data) {
                std::memcpy(pixels.data() + row * y0, data, row * rows);
            });
            errno = 0;
            if (!out->write_image(OIIO::TypeDesc::UNKNOWN, pixels.data()) || proxy_failed())
                throw Failure(final_name + ": cannot write: " + refused());
        }
    } else {
        write_rendered();
    }
    if (same_size && extras->levels > 1) {
        if (mip_levels == 1)
            warn_once(
                "levels", final_name + ": " + kind + " holds no MIP levels; only the full-resolution image is written");
    }
    errno = 0;
    if (!out->close() || proxy_failed()) throw Failure(final_name + ": cannot write: " + refused());
    out.reset();
    if (memory) {
        if (memory->empty()) throw Failure(final_name + ": cannot write: the " + format + " writer gave no bytes");
        // Bytes for a pipe name no file.
        for (const HeaderBytes& patch : settled_header(format, "", spec)) {
            if (memory->size() < patch.offset + patch.bytes.size())
                throw Failure(final_name + ": cannot write: the " + format + " writer gave a short header");
            std::copy(patch.bytes.begin(), patch.bytes.end(), memory->begin() + patch.offset);
        }
        if (format == "png") *memory = deflate_png(memory->data(), memory->size(), png_level, final_name);
        if (format == "png" && orientation != 1) {
            if (memory->size() < 33 || std::memcmp(memory->data() + 12, "IHDR", 4) != 0)
                throw Failure(final_name + ": cannot write: the PNG writer's output has no IHDR chunk first");
            const std::vector<unsigned char> chunk = exif_chunk(orientation);
            memory->insert(memory->begin() + 33, chunk.begin(), chunk.end());
        }
        return;
    }
    if (file) {
        std::fflush(file.get());
        const int fd = fileno(file.get());
        if (format == "png") deflate_png_file(fd, png_level, final_name);
        // A DPX header names the output, never the temporary file.
        bool patched = settle_header(fd, settled_header(format, final_name, spec));
        // PNG's orientation, which OpenImageIO does not write, goes into an eXIf chunk after IHDR.
        if (format == "png" && orientation != 1) {
            unsigned char ihdr[8];
            patched = ::pread(fd, ihdr, 8, 8) == 8 && std::memcmp(ihdr + 4, "IHDR", 4) == 0 &&
                insert_bytes(fd, 33, exif_chunk(orientation));
        }
        if (!patched) throw Failure(final_name + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO));
    }
    // Every byte is handed to the file here; committing the temporary syncs it to the disk.
    int error = 0;
    if (file) {
        errno = 0;
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0) error = errno != 0 ? errno : EIO;
        if (std::fclose(file.release()) != 0 && error == 0) error = errno;
    }
    if (error != 0) throw Failure(final_name + ": cannot write: " + std::strerror(error));
    // A writer that opens its file by name has closed it: its header is settled in the file.
    if (!file) {
        const std::vector<HeaderBytes> patches = settled_header(format, final_name, spec);
        if (patches.empty()) return;
        errno = 0;
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool patched = fd >= 0 && settle_header(fd, patches);
        const int reason = errno != 0 ? errno : EIO;
        if (fd >= 0 && close(fd) != 0 && patched) throw Failure(final_name + ": cannot write: " + std::strerror(errno));
        if (!patched) throw Failure(final_name + ": cannot write: " + std::strerror(reason));
    }
}

}  // namespace

void write_image(
    const std::string& path, const std::string& final_name, const Frame& frame, const ImageSettings& settings)
{
    write_image_to(path, final_name, "", nullptr, frame, settings);
}

std::vector<unsigned char> write_image_bytes(
    const std::string& format, const std::string& name, const Frame& frame, const ImageSettings& settings)
{
    std::vector<unsigned char> bytes;
    auto out = OIIO::ImageOutput::create(format);
    if (!out) throw Failure(name + ": cannot write this kind of file: " + oiio_reason("unknown format"));
    // OpenEXR's writer of several parts opens its file by name, whatever the proxy.
    auto* extras = dynamic_cast<const ImageExtras*>(frame.extras.get());
    const bool parts = extras != nullptr && extras->parts > 1;
    if (writes_through_proxy(*out) && !parts) {
        write_image_to("", name, format, &bytes, frame, settings);
        return bytes;
    }
    // A writer that needs a file by name writes a temporary one, read back and removed.
    const char* folder = std::getenv("TMPDIR");
    const std::string extension = format == "openexr" ? "exr" : format;
    TempOutput temp(std::string(folder && *folder ? folder : "/tmp") + "/trellion-pipe." + extension);
    write_image_to(temp.path(), name, format, nullptr, frame, settings);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "rb"), std::fclose);
    if (!file) throw Failure(name + ": cannot read back the " + format + " file written: " + std::strerror(errno));
    unsigned char block[1 << 16];
    for (size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    if (std::ferror(file.get())) throw Failure(name + ": cannot read back the " + format + " file written");
    return bytes;
}

ImageFileSource::ImageFileSource(
    std::vector<std::string> paths, uint64_t max_pixels, std::string part, std::string colorspace, AlphaMode alpha)
    : paths_(std::move(paths)), max_pixels_(max_pixels), part_(std::move(part)), colorspace_(std::move(colorspace)),
      alpha_(alpha)
{
}

FrameHeader ImageFileSource::header(int64_t index)
{
    return read_image_header(paths_.at(index), part_, alpha_);
}

void ImageFileSource::read(int64_t index, int bits, Frame& frame)
{
    read_image(paths_.at(index), bits, max_pixels_, frame, part_, colorspace_, alpha_);
}

ImageFileSink::ImageFileSink(std::vector<std::string> paths, bool overwrite, ImageSettings settings)
    : paths_(std::move(paths)), overwrite_(overwrite), settings_(std::move(settings))
{
}

void ImageFileSink::write(int64_t index, const Frame& frame)
{
    const std::string& final_path = paths_.at(index);
    write_output(
        final_path, overwrite_, [&](const std::string& temp) { write_image(temp, final_path, frame, settings_); });
}

}  // namespace trellion
