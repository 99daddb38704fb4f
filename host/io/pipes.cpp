/*
 * Turns the names "-" and "FORMAT:-" into checked pipe ends, and moves one still between standard
 * input or output and memory. Names are first split into a pipe flag and a format, then the format
 * is matched against what OpenImageIO offers and tested for the direction it is needed in. Input
 * is gathered into a shared, bounded buffer that the frame source hands to the image reader;
 * output is encoded whole before its first byte is written. Bad usage throws UsageError, while
 * failed reads and writes throw Failure.
 */
#include "host/io/pipes.h"

#include "core/letter_case.h"
#include "host/errors.h"

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace trellion {
namespace {

namespace OIIO = OIIO_NAMESPACE;

// Only wording for the error message: what is accepted comes from OpenImageIO's own list at run
// time.
const char* const kFormatsSaid = "png, tiff, exr, jpeg, dpx, targa, bmp, webp, ...";

}  // namespace

PipeEnd pipe_end(const std::string& name, const std::string& format_option)
{
    if (name == "-") return {true, format_option};
    // The suffix is looked for only in names longer than two characters, so a bare ":-" counts as
    // a file and the prefix is never empty. For "png:-" the length is 5, colon is 3 and the format
    // is "png".
    const size_t colon = name.size() > 2 ? name.size() - 2 : std::string::npos;
    if (colon != std::string::npos && name.compare(colon, 2, ":-") == 0) return {true, name.substr(0, colon)};
    return {};
}

std::string pipe_format(const std::string& name, bool writing)
{
    const std::string said = "--format " + name;
    // OpenImageIO's formats by their names and their extensions ("openexr:exr,sxr,mxr;...").
    std::string format;
    std::string lowered = asciiLowerCase(name);
    // A leading dot is dropped, so ".PNG" is looked up as "png".
    if (!lowered.empty() && lowered[0] == '.') lowered.erase(0, 1);
    for (const auto& entry : OIIO::Strutil::splitsv(OIIO::get_string_attribute("extension_list"), ";")) {
        const auto parts = OIIO::Strutil::splitsv(entry, ":");
        if (parts.size() != 2) continue;
        // Either the format's name or one of its extensions will do, but the name is what is kept:
        // in the sample entry above, "sxr" gives "openexr".
        bool named = parts[0] == lowered;
        for (const auto& extension : OIIO::Strutil::splitsv(parts[1], ",")) named = named || extension == lowered;
        if (named) {
            format = std::string(parts[0]);
            break;
        }
    }
    if (format.empty()) throw UsageError(said + ": no image format OpenImageIO knows (" + kFormatsSaid + ")");
    if (format == "ffmpeg") throw UsageError(said + ": a pipe carries one still; clips are read and written as files");
    if (writing) {
        // Written through memory, or by name through a temporary file.
        const bool writes = OIIO::ImageOutput::create(format) != nullptr;
        // Fetching the message also clears it, so a failed create leaves no stale error for a
        // later call to report.
        OIIO::geterror();
        if (!writes) throw UsageError(said + ": OpenImageIO reads " + format + " but does not write it");
    } else {
        auto in = OIIO::ImageInput::create(format);
        OIIO::geterror();
        // The input exists only as bytes in memory, so the reader must accept an I/O proxy in
        // place of a file.
        if (!in || !in->supports("ioproxy"))
            throw UsageError(said + ": OpenImageIO reads " + format + " from files only, not from a pipe");
    }
    return format;
}

bool any_pipe(const std::string& input, const std::string& output, const std::string& format_option)
{
    // The format passed is empty because only the pipe flag is used here.
    const bool pipes = pipe_end(input, "").pipe || pipe_end(output, "").pipe;
    if (!pipes && !format_option.empty())
        throw UsageError("--format " + format_option +
            ": names the format of - (standard input or output); a "
            "file's name says its own");
    return pipes;
}

StillPipes check_still_pipes(const std::string& input, const std::string& output, const std::string& format_option)
{
    // Called for its exception alone; the result is not needed.
    any_pipe(input, output, format_option);
    return check_pipe_ends(input, output, format_option);
}

StillPipes check_pipe_ends(const std::string& input, const std::string& output, const std::string& format_option)
{
    const PipeEnd in = pipe_end(input, format_option), out = pipe_end(output, format_option);
    StillPipes pipes;
    pipes.in = in.pipe;
    pipes.out = out.pipe;
    if (in.pipe && !in.format.empty()) pipes.in_format = pipe_format(in.format, false);
    if (out.pipe) {
        // Only a plain "-" without --format gets here, since "FORMAT:-" always brings a name.
        if (out.format.empty())
            throw UsageError("-: standard output has no name to say its format: give --format NAME (png, tiff, exr, "
                             "jpeg, dpx, ...) or write FORMAT:-");
        pipes.out_format = pipe_format(out.format, true);
        check_standard_output();
    }
    return pipes;
}

namespace {

// Where a PNG stream's IEND chunk ends, walked chunk by chunk (length, type, data, CRC); 0 if
// the bytes are not a whole PNG stream (the reader then says what is wrong with them).
size_t png_stream_end(const unsigned char* data, size_t size)
{
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (size < 8 || std::memcmp(data, signature, 8) != 0) return 0;
    size_t at = 8;
    // 12 is a chunk's fixed cost: 4 bytes each for length, type and CRC. at never passes size, so
    // the unsigned subtraction cannot wrap.
    while (size - at >= 12) {
        const uint64_t length = (uint64_t(data[at]) << 24) | (uint64_t(data[at + 1]) << 16) |
            (uint64_t(data[at + 2]) << 8) | uint64_t(data[at + 3]);
        // The length comes from the data, so it is compared with what remains before being added
        // to at. CRC values are stepped over, not verified.
        if (length > size - at - 12) return 0;
        const bool end = std::memcmp(data + at + 4, "IEND", 4) == 0;
        at += 12 + static_cast<size_t>(length);
        if (end) return at;
    }
    return 0;
}

}  // namespace

std::shared_ptr<const ImageBytes> read_standard_input(const std::string& format, uint64_t max_pixels)
{
    if (isatty(STDIN_FILENO))
        throw UsageError("-: standard input is a terminal: pipe an image in (< in.png), or name the INPUT file");
    auto image = std::make_shared<ImageBytes>();
    image->name = "standard input";
    image->format = format;
    std::vector<unsigned char>& data = image->data;
    const uint64_t limit = image_bytes_limit(max_pixels);
    auto too_large = [&] {
        return Failure("standard input: more than " + std::to_string(limit) +
            " bytes, the most an image may take to "
            "read under --max-pixels " +
            std::to_string(max_pixels));
    };
    // A file given with < is known by its size before a byte is read.
    struct stat st { };
    // Other kinds of input, and files reporting size 0, are bounded by the check in the read loop
    // instead.
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        if (static_cast<uint64_t>(st.st_size) > limit) throw too_large();
        data.reserve(static_cast<size_t>(st.st_size));
    }
    std::vector<unsigned char> block(1 << 20);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, block.data(), block.size());
        if (n < 0) {
            // A signal interrupted the read before any data came; nothing is lost by trying again.
            if (errno == EINTR) continue;
            throw Failure("standard input: cannot read: " + std::string(std::strerror(errno)));
        }
        if (n == 0) break;
        // Held whole before a header is read, so bounded as the reader bounds a file's pixels.
        if (data.size() + static_cast<uint64_t>(n) > limit) throw too_large();
        data.insert(data.end(), block.begin(), block.begin() + n);
    }
    if (data.empty()) throw Failure("standard input: is empty: no image came through the pipe");
    // Frames piped one after another (FFmpeg's image2pipe) are not one still: taking the first
    // alone would drop the others without a word.
    // (Other bytes after the image's end are left to the reader, which ignores them.)
    if (const size_t end = png_stream_end(data.data(), data.size()); end > 0 && end < data.size()) {
        size_t images = 1;
        // For two streams of 100 and 80 bytes, at goes from 100 to 180 and images reaches 2. Bytes
        // that do not form a whole PNG give next 0 and end the count before it is raised.
        for (size_t at = end, next = 0; at < data.size(); at += next, ++images) {
            next = png_stream_end(data.data() + at, data.size() - at);
            if (next == 0) break;
        }
        if (images > 1)
            throw UsageError("standard input: holds " + std::to_string(images) +
                " PNG images one after another, but a pipe carries one still: pipe one frame (FFmpeg: "
                "-frames:v 1), or write the frames to files and render their pattern");
    }
    return image;
}

void check_standard_output()
{
    if (isatty(STDOUT_FILENO))
        throw UsageError("-: standard output is a terminal, and an image is not written to one: redirect it "
                         "(> out.png) or pipe it on");
}

void write_standard_output(const std::vector<unsigned char>& bytes)
{
    // A reader that closed its end is a failure said in words, not a silent end by SIGPIPE.
    struct sigaction ignore {
    }, previous{};
    // With SIGPIPE ignored, writing to a closed pipe returns EPIPE instead of ending the process.
    // The setting is process-wide, so the previous one is kept and restored below.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &previous);
    size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 sets no errno, so it is treated as EIO; otherwise the loop could
        // spin without progress.
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        // A pipe may take only part of the data; the next write starts after what was accepted.
        done += static_cast<size_t>(n);
    }
    // Restored before either throw below, so a failure does not leave the signal ignored.
    sigaction(SIGPIPE, &previous, nullptr);
    const std::string count = std::to_string(done) + " of " + std::to_string(bytes.size()) + " bytes";
    if (error == EPIPE) throw Failure("standard output: the pipe was closed by its reader after " + count);
    if (error != 0)
        throw Failure("standard output: cannot write: " + std::string(std::strerror(error)) + " after " + count);
}

ImageBytesSource::ImageBytesSource(std::shared_ptr<const ImageBytes> image, uint64_t max_pixels, std::string part,
    std::string colorspace, AlphaMode alpha)
    : image_(std::move(image)), max_pixels_(max_pixels), part_(std::move(part)), colorspace_(std::move(colorspace)),
      alpha_(alpha)
{
}

// The index is unused because the source has one frame. Nothing is cached here for read, which
// starts from the same bytes, so neither call depends on the other.
FrameHeader ImageBytesSource::header(int64_t)
{
    return read_image_header(image_, part_, alpha_);
}

void ImageBytesSource::read(int64_t, int bits, Frame& frame)
{
    read_image(image_, bits, max_pixels_, frame, part_, colorspace_, alpha_);
}

void StandardOutputSink::write(int64_t, const Frame& frame)
{
    // Encoding finishes before writing starts, so an exception from the encoder leaves standard
    // output untouched.
    write_standard_output(write_image_bytes(format_, "standard output", frame, settings_));
}

}  // namespace trellion
