/*
 * Gates each notice on one atomic, process-wide flag; flushing stdout first keeps earlier printed
 * output ahead of the stderr line.
 */
#include "host/log/notice.h"

#include <atomic>
#include <cstdio>

namespace trellion {
namespace {

std::atomic<bool> g_quiet{false};

}  // namespace

void set_quiet(bool quiet)
{
    g_quiet = quiet;
}

bool is_quiet()
{
    return g_quiet;
}

void notice(const std::string& message)
{
    if (g_quiet) return;
    std::fflush(stdout);
    std::fprintf(stderr, "trellion: %s\n", message.c_str());
    std::fflush(stderr);
}

}  // namespace trellion
