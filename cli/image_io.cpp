#include "cli/image_io.h"

#include "cli/errors.h"
#include "cli/safe_output.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;

constexpr int kStripRows = 256;   // rows converted at a time: bounds the extra memory

struct ImageExtras : FrameExtras {
    OIIO::ImageSpec spec;         // the source's metadata and windows, no pixels
    std::string format_name;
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
    case OIIO::TypeDesc::UINT8: return SampleType::UInt8;
    case OIIO::TypeDesc::UINT16: return SampleType::UInt16;
    case OIIO::TypeDesc::HALF: return SampleType::Half;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: return SampleType::Float;
    default: return SampleType::Other;
    }
}

bool is_float(SampleType t) { return t == SampleType::Half || t == SampleType::Float; }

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

std::unique_ptr<OIIO::ImageInput> open_input(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) throw Failure(path + ": cannot read: " + std::strerror(errno));
    if (S_ISDIR(st.st_mode)) throw Failure(path + ": is a folder, not an image");
    OIIO::ImageSpec config;
    // Values must reach the plug-in as stored: PNG and TIFF would otherwise be premultiplied.
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw Failure(path + ": cannot be read as an image: " + oiio_reason("unknown format"));
    return in;
}

FrameHeader header_of(const OIIO::ImageSpec& spec)
{
    FrameHeader h;
    h.width = spec.width;
    h.height = spec.height;
    h.channels = spec.nchannels;
    h.alpha = spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels;
    h.type = sample_type(spec.format);
    return h;
}

// Where red, green, blue and alpha are among the file's channels; alpha -1 if none.
struct Layout {
    int rgb[3];
    int alpha;
};

Layout layout_of(const OIIO::ImageSpec& spec)
{
    Layout l{{0, 0, 0}, -1};
    if (spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels) l.alpha = spec.alpha_channel;
    int colour[3], found = 0;
    for (int c = 0; c < spec.nchannels && found < 3; ++c)
        if (c != l.alpha) colour[found++] = c;
    if (found == 3) {
        for (int i = 0; i < 3; ++i) l.rgb[i] = colour[i];
    } else {
        for (int i = 0; i < 3; ++i) l.rgb[i] = found > 0 ? colour[0] : 0;   // grey to RGB
    }
    return l;
}

// Metadata that describes how the source stored its pixels rather than what they show.
bool carried_over(const std::string& name, bool same_format)
{
    static const char* const dropped[] = {"oiio:BitsPerSample", "oiio:UnassociatedAlpha", "oiio:subimages",
                                          "oiio:Movie", "planarconfig", "tiff:RowsPerStrip", "openexr:chunkCount"};
    for (const char* d : dropped)
        if (name == d) return false;
    if (!same_format && (name == "compression" || name == "Compression" || name == "CompressionQuality"))
        return false;
    return true;
}

// The output file, written through the writer's I/O proxy where it takes one, so that a
// write the file system refuses (full, read-only) is noticed even when the writer ignores it.
// Some writers read back what they have written (libtiff rereads its directories), which a
// write-mode IOFile refuses, so reads are served here from the same, read-write, file.
class CheckedFile : public OIIO::Filesystem::IOFile {
public:
    explicit CheckedFile(FILE* file) : IOFile(file, Write) {}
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

}  // namespace

uint16_t to_deep(uint32_t v, uint32_t file_max) { return static_cast<uint16_t>(rescale(v, file_max, 32768)); }

uint32_t from_deep(uint16_t c, uint32_t file_max) { return rescale(c, 32768, file_max); }

uint16_t float_to_deep(float f) { return static_cast<uint16_t>(float_to(f, 32768)); }

FrameHeader read_image_header(const std::string& path)
{
    auto in = open_input(path);
    FrameHeader h = header_of(in->spec());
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
        throw Failure(path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is too large to render");
    const uint64_t pixels = static_cast<uint64_t>(h.width) * static_cast<uint64_t>(h.height);
    if (pixels > max_pixels)
        throw Failure(path + ": " + std::to_string(h.width) + " x " + std::to_string(h.height) + " is " +
                      std::to_string(pixels) + " pixels, more than the limit of " + std::to_string(max_pixels) +
                      " (--max-pixels)");
}

void read_image(const std::string& path, int bits, uint64_t max_pixels, Frame& frame)
{
    auto in = open_input(path);
    const OIIO::ImageSpec& spec = in->spec();
    if (spec.deep) throw Failure(path + ": deep images are not supported");
    const FrameHeader h = header_of(spec);
    check_image_size(path, h, max_pixels);

    auto extras = std::make_shared<ImageExtras>();
    extras->spec = spec;
    extras->format_name = in->format_name();

    frame.allocate(static_cast<int32_t>(h.width), static_cast<int32_t>(h.height), bits);
    frame.source = h;
    const uint32_t full = bits == 16 ? 32768u : 255u;
    const Layout l = layout_of(spec);
    const int nch = spec.nchannels;
    const size_t w = static_cast<size_t>(h.width);

    // The buffer type: the file's own for 8 and 16 bits, float for floating point, 16 bits
    // for any other integer type (OpenImageIO scales it to the full range).
    const bool floats = is_float(h.type);
    const OIIO::TypeDesc read_type = floats ? OIIO::TypeDesc::FLOAT
                                     : h.type == SampleType::UInt8 ? OIIO::TypeDesc::UINT8
                                                                   : OIIO::TypeDesc::UINT16;
    const uint32_t file_max = h.type == SampleType::UInt8 ? 255u : 65535u;
    std::vector<unsigned char> strip(w * nch * read_type.size() * kStripRows);
    std::string pending;

    for (int32_t y0 = 0; y0 < frame.height; y0 += kStripRows) {
        const int32_t rows = std::min<int32_t>(kStripRows, frame.height - y0);
        // A reader may fill in what a damaged file lacks and only complain (JPEG): that is a failure too.
        if (!in->read_scanlines(0, 0, spec.y + y0, spec.y + y0 + rows, 0, 0, nch, read_type, strip.data()) ||
            in->has_error() || !(pending = trimmed(in->geterror())).empty())
            throw Failure(path + ": cannot read its pixels: " + (pending.empty() ? failure_reason(*in) : pending));
        for (int32_t r = 0; r < rows; ++r) {
            const size_t base = static_cast<size_t>(r) * w * nch;
            const size_t out = (static_cast<size_t>(y0) + r) * w;
            for (size_t x = 0; x < w; ++x) {
                uint32_t v[4];
                const size_t p = base + x * nch;
                const int src[4] = {l.alpha, l.rgb[0], l.rgb[1], l.rgb[2]};
                for (int c = 0; c < 4; ++c) {
                    if (src[c] < 0) {
                        v[c] = full;
                    } else if (floats) {
                        v[c] = float_to(reinterpret_cast<const float*>(strip.data())[p + src[c]], full);
                    } else if (read_type == OIIO::TypeDesc::UINT8) {
                        v[c] = rescale(strip[p + src[c]], 255, full);
                    } else {
                        v[c] = rescale(reinterpret_cast<const uint16_t*>(strip.data())[p + src[c]], file_max, full);
                    }
                }
                if (bits == 16)
                    frame.p16[out + x] = {uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3])};
                else
                    frame.p8[out + x] = {uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])};
            }
        }
    }
    in->close();
    frame.extras = extras;
}

void check_output_format(const std::string& path)
{
    if (!OIIO::ImageOutput::create(path))
        throw Failure(path + ": cannot write this kind of file: " + oiio_reason("unknown format"));
}

void write_image(const std::string& path, const std::string& final_name, const Frame& frame)
{
    // The file and its proxy outlive the writer, which may still write while it is destroyed.
    std::unique_ptr<FILE, int (*)(FILE*)> file(nullptr, std::fclose);
    std::optional<CheckedFile> proxy;
    auto out = OIIO::ImageOutput::create(final_name);
    if (!out) throw Failure(final_name + ": cannot write this kind of file: " + oiio_reason("unknown format"));
    // libtiff through a proxy links an Exif directory in place of the image's own, leaving
    // a file no reader opens; it checks every write itself, so TIFF is written by name.
    const bool through_proxy = out->supports("ioproxy") && std::strcmp(out->format_name(), "tiff") != 0;
    if (through_proxy) {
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
    const auto* extras = dynamic_cast<const ImageExtras*>(frame.extras.get());

    bool alpha = frame.source.alpha;
    if (alpha && !out->supports("alpha")) alpha = false;
    const int nch = alpha ? 4 : 3;

    OIIO::TypeDesc want = frame.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (frame.bits == 16 && is_float(frame.source.type) && holds_floats(out->format_name(), extras))
        want = extras != nullptr ? OIIO::TypeDesc(OIIO::TypeDesc::BASETYPE(extras->spec.format.basetype)) : OIIO::TypeDesc::FLOAT;

    OIIO::ImageSpec spec(frame.width, frame.height, nch, want);
    if (extras != nullptr) {
        const bool same_format = extras->format_name == out->format_name();
        for (const auto& p : extras->spec.extra_attribs)
            if (carried_over(p.name().string(), same_format)) spec.attribute(p.name(), p.type(), p.data());
        if (extras->spec.width == frame.width && extras->spec.height == frame.height) {
            spec.x = extras->spec.x;
            spec.y = extras->spec.y;
            spec.full_x = extras->spec.full_x;
            spec.full_y = extras->spec.full_y;
            spec.full_width = extras->spec.full_width;
            spec.full_height = extras->spec.full_height;
        }
    }
    spec.channelnames = {"R", "G", "B"};
    spec.alpha_channel = -1;
    if (alpha) {
        spec.channelnames.push_back("A");
        spec.alpha_channel = 3;
        // Written as rendered: the alpha is unassociated, as it was read.
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    errno = 0;
    // By name, the writer's own open creates the file: within the signal handlers' reach.
    const bool opened = through_proxy ? out->open(path, spec) : create_by_name([&] { return out->open(path, spec); });
    if (!opened) throw Failure(final_name + ": cannot write: " + refused());
    // The writer may have chosen a nearby type the format holds; convert straight to it.
    const OIIO::TypeDesc got = out->spec().format;
    const OIIO::TypeDesc buffer_type = got == OIIO::TypeDesc::UINT8    ? OIIO::TypeDesc::UINT8
                                       : got == OIIO::TypeDesc::UINT16 ? OIIO::TypeDesc::UINT16
                                                                       : OIIO::TypeDesc::FLOAT;
    const uint32_t full = frame.bits == 16 ? 32768u : 255u;
    const size_t w = static_cast<size_t>(frame.width);
    std::vector<unsigned char> strip(w * nch * buffer_type.size() * kStripRows);

    for (int32_t y0 = 0; y0 < frame.height; y0 += kStripRows) {
        const int32_t rows = std::min<int32_t>(kStripRows, frame.height - y0);
        for (int32_t r = 0; r < rows; ++r) {
            const size_t in = (static_cast<size_t>(y0) + r) * w;
            const size_t base = static_cast<size_t>(r) * w * nch;
            for (size_t x = 0; x < w; ++x) {
                uint32_t v[4];
                if (frame.bits == 16) {
                    const PF_Pixel16& p = frame.p16[in + x];
                    v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
                } else {
                    const PF_Pixel& p = frame.p8[in + x];
                    v[0] = p.red, v[1] = p.green, v[2] = p.blue, v[3] = p.alpha;
                }
                const size_t o = base + x * nch;
                for (int c = 0; c < nch; ++c) {
                    if (buffer_type == OIIO::TypeDesc::UINT8)
                        strip[o + c] = static_cast<uint8_t>(rescale(v[c], full, 255));
                    else if (buffer_type == OIIO::TypeDesc::UINT16)
                        reinterpret_cast<uint16_t*>(strip.data())[o + c] = static_cast<uint16_t>(rescale(v[c], full, 65535));
                    else
                        reinterpret_cast<float*>(strip.data())[o + c] =
                            static_cast<float>(static_cast<double>(std::min(v[c], full)) / full);
                }
            }
        }
        errno = 0;
        if (!out->write_scanlines(spec.y + y0, spec.y + y0 + rows, 0, buffer_type, strip.data()) || proxy_failed())
            throw Failure(final_name + ": cannot write: " + refused());
    }
    errno = 0;
    if (!out->close() || proxy_failed()) throw Failure(final_name + ": cannot write: " + refused());
    out.reset();
    // The file is complete only once it is on the disk: then it may take the output's name.
    int error = 0;
    if (file) {
        errno = 0;
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0) error = errno != 0 ? errno : EIO;
        if (error == 0 && fsync(fileno(file.get())) != 0 && errno != EINVAL) error = errno;
        if (std::fclose(file.release()) != 0 && error == 0) error = errno;
    } else {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || (fsync(fd) != 0 && errno != EINVAL)) error = errno;
        if (fd >= 0) close(fd);
    }
    if (error != 0) throw Failure(final_name + ": cannot write: " + std::strerror(error));
}

ImageFileSource::ImageFileSource(std::vector<std::string> paths, uint64_t max_pixels)
    : paths_(std::move(paths)), max_pixels_(max_pixels)
{
}

FrameHeader ImageFileSource::header(int64_t index) { return read_image_header(paths_.at(index)); }

void ImageFileSource::read(int64_t index, int bits, Frame& frame)
{
    read_image(paths_.at(index), bits, max_pixels_, frame);
}

ImageFileSink::ImageFileSink(std::vector<std::string> paths, bool overwrite)
    : paths_(std::move(paths)), overwrite_(overwrite)
{
}

void ImageFileSink::write(int64_t index, const Frame& frame)
{
    const std::string& final_path = paths_.at(index);
    TempOutput temp(final_path);
    write_image(temp.path(), final_path, frame);
    temp.commit(overwrite_);
}

}  // namespace trellion
