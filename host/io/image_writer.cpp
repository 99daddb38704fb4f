/*
 * Creates an OpenImageIO writer, gives it a place to write, runs the steps that fill in header and
 * pixels, then finishes the result. The bytes go one of three ways: through a proxy over a
 * temporary file that already exists, through a proxy into a vector, or to a path the writer opens
 * itself. The steps run in a fixed order because they hand their results on through members such
 * as channels, want, spec and specs. Header patches, PNG compression and orientation wait until
 * the writer is closed, as they work on finished bytes.
 */
#include "host/io/image_writer.h"

#include "host/errors.h"
#include "host/io/image_errors.h"
#include "host/io/image_limits.h"
#include "host/io/png_deflate.h"
#include "host/io/png_orientation.h"
#include "host/io/safe_output.h"
#include "host/io/settled_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace trellion::image_io {
namespace {

// Writes the settled header fields over a finished file's.
bool settle_header(int fd, const std::vector<HeaderBytes>& patches)
{
    // pwrite leaves the descriptor's own position alone. A short write counts as failure though
    // errno may stay 0, which is why callers fall back to EIO.
    for (const HeaderBytes& patch : patches)
        if (::pwrite(fd, patch.bytes.data(), patch.bytes.size(), static_cast<off_t>(patch.offset)) !=
            static_cast<ssize_t>(patch.bytes.size()))
            return false;
    return true;
}

bool writes_through_proxy(OIIO::ImageOutput& out)
{
    // Taking a proxy is not enough: a format whose traits say by_name is given the path
    // regardless.
    return out.supports("ioproxy") && !format_traits(out.format_name()).by_name;
}

std::unique_ptr<OIIO::ImageOutput> writer_for(const std::string& format, const std::string& name)
{
    // format may also be a whole file name, whose extension then picks the writer; name serves
    // only the message.
    auto out = OIIO::ImageOutput::create(format);
    if (!out) throw Failure(name + ": cannot write this kind of file: " + oiio_reason("unknown format"));
    return out;
}

}  // namespace

// path, final_name, frame and settings are kept as references and must outlive the object. Members
// are initialised in the header's order, so out exists before format, traits and through_proxy are
// worked out from it.
ImageWriter::ImageWriter(const std::string& path, const std::string& final_name, const std::string& format_name,
    std::vector<unsigned char>* memory, const Frame& frame, const ImageSettings& settings)
    : path(path), final_name(final_name), memory(memory), frame(frame), settings(settings),
      from_look(colour_processor(settings.colorspace, false)),
      out(writer_for(format_name.empty() ? final_name : format_name, final_name)), format(out->format_name()),
      traits(format_traits(format)), through_proxy(writes_through_proxy(*out)),
      extras(dynamic_cast<const ImageExtras*>(frame.extras.get())),
      same_size(extras != nullptr && extras->spec.width == frame.width && extras->spec.height == frame.height),
      kind(format_kind(format, true))
{
    attach_file();
}

void ImageWriter::attach_file()
{
    // For a format written by name, nothing is opened here: file and proxy stay empty and open()
    // hands the writer the path.
    if (memory) {
        if (!through_proxy) throw Failure(final_name + ": " + format + " is written to files only");
        in_memory.emplace(*memory);
        if (!out->set_ioproxy(&*in_memory)) throw Failure(final_name + ": cannot write: " + failure_reason(*out));
    } else if (through_proxy) {
        // The temporary exists already: opened without O_CREAT, one that an interrupt has
        // just removed is not brought back.
        const int fd = ::open(path.c_str(), O_RDWR | O_TRUNC | O_CLOEXEC);
        // The stream owns fd only once fdopen succeeds; otherwise fd is closed by hand, after
        // errno is saved, since close may change it.
        file.reset(fd >= 0 ? fdopen(fd, "w+b") : nullptr);
        if (!file) {
            const int error = errno;
            if (fd >= 0) ::close(fd);
            throw Failure(final_name + ": cannot write: " + std::strerror(error));
        }
        proxy.emplace(file.get());
        if (!out->set_ioproxy(&*proxy)) throw Failure(final_name + ": cannot write: " + failure_reason(*out));
    }
}

// A writer's own message ("Write error at scanline 128") rarely says why; the system's
// reason is added where the failing call left one.
std::string ImageWriter::refused() const
{
    // Read first, because the calls below may change errno. open, copy_part and close set it to 0
    // before their step, so that an old error is not reported as the reason.
    const int error = errno;
    if (proxy && proxy->error != 0) return std::strerror(proxy->error);
    const std::string reason = failure_reason(*out);
    return error != 0 ? reason + " (" + std::strerror(error) + ")" : reason;
}

void ImageWriter::write()
{
    // lay_out_channels replaces spec as a whole, from the channels and type chosen before it, so
    // whatever else is set on the header has to follow it.
    choose_channels();
    choose_type();
    lay_out_channels();
    if (extras != nullptr) keep_metadata();
    describe_alpha();
    record_settings();
    choose_levels();
    choose_parts();
    open();
    write_parts();
    // same_size implies that extras is not null, so extras needs no test of its own here.
    if (same_size && extras->levels > 1) {
        if (mip_levels == 1)
            warn_once(
                "levels", final_name + ": " + kind + " holds no MIP levels; only the full-resolution image is written");
    }
    close();
}

void ImageWriter::open()
{
    errno = 0;
    // out is looked up when the lambda runs, after lower_exr_threads may have replaced the writer.
    // A file of several parts needs all its headers at this first open.
    auto open_output = [&] {
        const std::string& name = memory ? final_name : path;
        return specs.size() > 1 ? out->open(name, static_cast<int>(specs.size()), specs.data()) : out->open(name, spec);
    };
    if (traits.exr_chunks) lower_exr_threads();
    // By name, the writer's own open creates the file: within the signal handlers' reach.
    if (!(through_proxy ? open_output() : create_by_name(open_output)))
        throw Failure(final_name + ": cannot write: " + refused());
}

// OpenEXR's writer takes the thread count there is when it is made: one made afresh under
// the lowered count writes this file.
void ImageWriter::lower_exr_threads()
{
    uint64_t chunk = 0;
    // One thread count serves the whole file, so the part with the largest chunk decides it.
    for (const OIIO::ImageSpec& s : specs.size() > 1 ? specs : std::vector<OIIO::ImageSpec>{spec})
        chunk = std::max(chunk, exr_chunk_bytes(s));
    if (exr_threads_within_budget(chunk) == 0) return;
    // The limit is set before the new writer is made and stays in a member while that writer
    // works. The new writer has no proxy yet, so the same one is attached again.
    exr_threads.emplace(chunk);
    out = writer_for(format, final_name);
    if (memory)
        out->set_ioproxy(&*in_memory);
    else if (through_proxy)
        out->set_ioproxy(&*proxy);
}

void ImageWriter::write_parts()
{
    if (specs.size() <= 1) {
        write_rendered();
        return;
    }
    // open() has already begun part 0; later parts are appended in the order of specs. With three
    // parts and rendered at 1, parts 0 and 2 are copied from the source.
    for (size_t s = 0; s < specs.size(); ++s) {
        if (s > 0 && !out->open(memory ? final_name : path, specs[s], OIIO::ImageOutput::AppendSubimage))
            throw Failure(final_name + ": cannot write: " + refused());
        if (static_cast<int>(s) == rendered)
            write_rendered();
        else
            copy_part(s);
    }
}

// Another part, copied as stored.
void ImageWriter::copy_part(size_t s)
{
    if (!source->seek_subimage(from_part[s], 0))
        throw Failure(
            source_name + ": cannot read part " + std::to_string(from_part[s]) + ": " + failure_reason(*source));
    // Checked before the buffer below is sized from the part's dimensions.
    check_part(source_name, source->spec(), extras->max_pixels);
    const OIIO::ImageSpec other = source->spec();
    // Native sizes, channel by channel: three half channels and one float take 3 * 2 + 4 = 10
    // bytes a pixel, so a row of 100 pixels is 1000 bytes and a strip at y0 = 16 lands at byte
    // 16000.
    const size_t row = static_cast<size_t>(other.width) * other.pixel_bytes(true);
    std::vector<unsigned char> pixels(row * other.height);
    read_strips(*source, from_part[s], source_name, [&](int32_t y0, int32_t rows, const unsigned char* data) {
        std::memcpy(pixels.data() + row * y0, data, row * rows);
    });
    errno = 0;
    // UNKNOWN says the buffer is already in the file's own channel types, so nothing is converted.
    // The proxy is asked too, as it may hold an error the writer did not report.
    if (!out->write_image(OIIO::TypeDesc::UNKNOWN, pixels.data()) || proxy_failed())
        throw Failure(final_name + ": cannot write: " + refused());
}

void ImageWriter::close()
{
    errno = 0;
    if (!out->close() || proxy_failed()) throw Failure(final_name + ": cannot write: " + refused());
    // The writer goes while its file or buffer still exists, and before the finishing steps change
    // the bytes it wrote.
    out.reset();
    if (memory) return finish_memory();
    if (file) finish_file();
    // Every byte is handed to the file here; committing the temporary syncs it to the disk.
    int error = 0;
    if (file) {
        errno = 0;
        // ferror also catches a write that failed earlier, whose errno may be gone, hence EIO.
        // release() keeps the unique_ptr from closing the stream a second time, and the first
        // error found is the one reported.
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0) error = errno != 0 ? errno : EIO;
        if (std::fclose(file.release()) != 0 && error == 0) error = errno;
    }
    if (error != 0) throw Failure(final_name + ": cannot write: " + std::strerror(error));
    // A writer that opens its file by name has closed it: its header is settled in the file.
    if (!file) settle_by_name();
}

void ImageWriter::finish_memory()
{
    if (memory->empty()) throw Failure(final_name + ": cannot write: the " + format + " writer gave no bytes");
    // Bytes for a pipe name no file.
    for (const HeaderBytes& patch : settled_header(format, "", spec)) {
        // A patch only replaces bytes that exist: 4 bytes at offset 36 need a buffer of at least
        // 40.
        if (memory->size() < patch.offset + patch.bytes.size())
            throw Failure(final_name + ": cannot write: the " + format + " writer gave a short header");
        std::copy(patch.bytes.begin(), patch.bytes.end(), memory->begin() + patch.offset);
    }
    if (traits.deflated_after) *memory = deflate_png(memory->data(), memory->size(), png_level, final_name);
    // Added after the recompression, to the final bytes. Orientation 1 is Exif's normal upright
    // position and needs no chunk.
    if (traits.orientation == OrientationPlace::ExifChunk && orientation != 1)
        add_png_orientation(*memory, orientation, final_name);
}

void ImageWriter::finish_file()
{
    // Bytes still in the stream's buffer must reach the descriptor, which the steps below use
    // directly.
    std::fflush(file.get());
    const int fd = fileno(file.get());
    if (traits.deflated_after) deflate_png_file(fd, png_level, final_name);
    // A DPX header names the output, never the temporary file.
    bool patched = settle_header(fd, settled_header(format, final_name, spec));
    if (traits.orientation == OrientationPlace::ExifChunk && orientation != 1)
        patched = add_png_orientation(fd, orientation);
    if (!patched) throw Failure(final_name + ": cannot write: " + std::strerror(errno != 0 ? errno : EIO));
}

void ImageWriter::settle_by_name()
{
    const std::vector<HeaderBytes> patches = settled_header(format, final_name, spec);
    if (patches.empty()) return;
    errno = 0;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool patched = fd >= 0 && settle_header(fd, patches);
    // Saved before close can change errno; a failing close is reported only if the patches
    // themselves went in.
    const int reason = errno != 0 ? errno : EIO;
    if (fd >= 0 && ::close(fd) != 0 && patched) throw Failure(final_name + ": cannot write: " + std::strerror(errno));
    if (!patched) throw Failure(final_name + ": cannot write: " + std::strerror(reason));
}

}  // namespace trellion::image_io

namespace trellion {

using namespace image_io;

void check_output_format(const std::string& path)
{
    // Only makes a writer for the name's extension; no file is opened or created.
    if (!OIIO::ImageOutput::create(path))
        throw Failure(path + ": cannot write this kind of file: " + oiio_reason("unknown format"));
}

void write_image(
    const std::string& path, const std::string& final_name, const Frame& frame, const ImageSettings& settings)
{
    // The empty format name lets final_name choose the format, whatever path is called.
    ImageWriter(path, final_name, "", nullptr, frame, settings).write();
}

std::vector<unsigned char> write_image_bytes(
    const std::string& format, const std::string& name, const Frame& frame, const ImageSettings& settings)
{
    std::vector<unsigned char> bytes;
    // Made only to be asked about proxies, and to refuse an unknown format before a temporary
    // exists; ImageWriter creates its own.
    auto out = writer_for(format, name);
    // OpenEXR's writer of several parts opens its file by name, whatever the proxy.
    auto* extras = dynamic_cast<const ImageExtras*>(frame.extras.get());
    const bool parts = extras != nullptr && extras->parts > 1;
    if (writes_through_proxy(*out) && !parts) {
        // The empty path is a temporary that ImageWriter refers to, so write() must be called
        // within this same expression.
        ImageWriter("", name, format, &bytes, frame, settings).write();
        return bytes;
    }
    // A writer that needs a file by name writes a temporary one, read back and removed.
    const char* folder = std::getenv("TMPDIR");
    TempOutput temp(std::string(folder && *folder ? folder : "/tmp") + "/trellion-pipe." + format_extension(format));
    ImageWriter(temp.path(), name, format, nullptr, frame, settings).write();
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(temp.path().c_str(), "rb"), std::fclose);
    if (!file) throw Failure(name + ": cannot read back the " + format + " file written: " + std::strerror(errno));
    unsigned char block[1 << 16];
    // fread gives 0 at the end and on an error alike, so ferror decides afterwards. A file of
    // 150000 bytes arrives as 65536, 65536 and 18928.
    for (size_t n; (n = std::fread(block, 1, sizeof block, file.get())) > 0;)
        bytes.insert(bytes.end(), block, block + n);
    if (std::ferror(file.get())) throw Failure(name + ": cannot read back the " + format + " file written");
    return bytes;
}

}  // namespace trellion
