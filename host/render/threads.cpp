#include "host/render/threads.h"

#include <atomic>

#include <OpenImageIO/imageio.h>

namespace trellion {
namespace {

// Encoders without --threads: a count the same on every machine, large enough to keep a
// 16-core machine busy.
constexpr int kEncoderThreads = 16;

std::atomic<int> g_limit{0};

}  // namespace

void set_thread_limit(int threads)
{
    g_limit = threads > 0 ? threads : 0;
    if (threads <= 0) return;
    // The image library's pool (conversions, TIFF strips compressed in parallel) and
    // OpenEXR's own, which compresses and decompresses chunks; the calling thread waits on
    // both while they work, so N pool threads keep N cores busy.
    OIIO::attribute("threads", threads);
    OIIO::attribute("exr_threads", threads);
}

int thread_limit()
{
    return g_limit;
}

int encoder_threads()
{
    const int limit = g_limit;
    return limit > 0 ? limit : kEncoderThreads;
}

}  // namespace trellion
