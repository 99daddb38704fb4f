/*
 * Bounds the memory OpenEXR's threads use for chunk buffers by lowering OpenImageIO's global
 * exr_threads setting. A chunk's size gives the number of threads that fit, and an ExrThreadLimit
 * applies it while it lives. Limits may overlap: the first saves the setting and the last to go
 * restores it.
 */
#include "host/io/exr_threads.h"

#include "host/io/format_traits.h"
#include "host/io/image_limits.h"

#include <algorithm>
#include <string>
#include <thread>

namespace trellion::image_io {

namespace OIIO = OIIO_NAMESPACE;

namespace {

constexpr uint64_t kExrBufferBytes = 128ull << 20;

// The rows OpenEXR compresses together, by the compression's name.
uint64_t exr_chunk_rows(const OIIO::ImageSpec& spec)
{
    std::string c = spec.get_string_attribute("compression", "zip");
    // Drops a level given after a colon: "dwaa:45" becomes "dwaa".
    c = c.substr(0, c.find(':'));
    if (c == "none" || c == "rle" || c == "zips") return 1;
    if (c == "zip" || c == "pxr24") return 16;
    if (c == "piz" || c == "b44" || c == "b44a" || c == "dwaa") return 32;
    return 256;  // dwab, and any other: the largest OpenEXR has
}

}  // namespace

uint64_t exr_chunk_bytes(const OIIO::ImageSpec& spec)
{
    const uint64_t pixel_bytes = spec.pixel_bytes(true);
    if (spec.tile_width > 0 && spec.tile_height > 0)
        return uint64_t(spec.tile_width) * uint64_t(spec.tile_height) * pixel_bytes;
    return uint64_t(std::max(spec.width, 0)) * pixel_bytes * exr_chunk_rows(spec);
}

int exr_threads_within_budget(uint64_t chunk_bytes)
{
    // Each thread is reckoned at four chunks: 16 MiB chunks take 64 MiB a thread, so two fit. The
    // inner max avoids dividing by zero; the outer grants one thread even to an oversized chunk.
    const uint64_t fits = std::max<uint64_t>(kExrBufferBytes / std::max<uint64_t>(4 * chunk_bytes, 1), 1);
    int current = 0;
    OIIO::getattribute("exr_threads", current);
    const int now = current > 0 ? current : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // 0 tells the caller to leave the setting alone.
    return fits < static_cast<uint64_t>(now) ? static_cast<int>(fits) : 0;
}

ExrThreadLimit::ExrThreadLimit(uint64_t chunk_bytes)
{
    std::lock_guard<std::mutex> lock(mutex());
    int current = 0;
    OIIO::getattribute("exr_threads", current);
    // A later holder would save a value already lowered.
    if (holders()++ == 0) saved() = current;
    if (const int threads = exr_threads_within_budget(chunk_bytes)) OIIO::attribute("exr_threads", threads);
}

ExrThreadLimit::~ExrThreadLimit()
{
    std::lock_guard<std::mutex> lock(mutex());
    if (--holders() == 0) OIIO::attribute("exr_threads", saved());
}

std::mutex& ExrThreadLimit::mutex()
{
    static std::mutex m;
    return m;
}

int& ExrThreadLimit::holders()
{
    static int n = 0;
    return n;
}

int& ExrThreadLimit::saved()
{
    static int n = 0;
    return n;
}

uint64_t largest_exr_chunk(OIIO::ImageInput& in)
{
    if (!format_traits(in.format_name()).exr_chunks) return 0;
    uint64_t largest = 0;
    for (int s = 0; s < kMaxParts && in.seek_subimage(s, 0); ++s)
        largest = std::max(largest, exr_chunk_bytes(in.spec()));
    // Seeking past the last part can leave an error message; fetching it clears it.
    in.geterror();
    return largest;
}

}  // namespace trellion::image_io
