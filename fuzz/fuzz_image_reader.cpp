// Arbitrary bytes read as an image file, through the host's reader and an in-memory proxy:
// the lead byte picks the format, the rest is the file. Any crash, sanitizer report or
// allocation beyond the limit is a finding; a refusal (Failure) is the expected answer to a
// damaged file.
#include "host/errors.h"
#include "host/io/image_io.h"

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <cstdint>
#include <exception>

namespace {

// The formats the host reads that take an I/O proxy.
const char* const kFormats[] = {"png", "jpeg", "tiff", "openexr", "dpx", "bmp", "targa", "hdr", "pnm", "webp"};
constexpr size_t kFormatCount = sizeof(kFormats) / sizeof(kFormats[0]);

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // One thread: a finding replays the same way.
    OIIO::attribute("threads", 1);
    OIIO::attribute("exr_threads", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    const char* format = kFormats[data[0] % kFormatCount];
    const int bits = data[0] & 0x80 ? 16 : 8;
    trellion::Frame frame;
    try {
        // A million pixels, as the limit: the reader must hold to it from the header alone.
        trellion::read_image_bytes(format, data + 1, size - 1, bits, 1u << 20, frame);
    } catch (const trellion::Failure&) {
    } catch (const std::exception&) {
    }
    trellion::take_limited_samples();
    return 0;
}
