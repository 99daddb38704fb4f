/*
 * Draws a one-line progress bar on standard error and redraws it in place. update() tells the
 * observer first, then drops calls that come too soon after the last drawing, and draw() works out
 * the bar, the rate and the time left from the time since construction. drawn_ records that an
 * unfinished bar is on the line, which the destructor then erases.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace trellion {

bool progress_wanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) == 1; }

std::string duration_text(double seconds)
{
    // Written as a negation so that NaN is caught along with negative values. The limit is
    // 99:59:59; 3723.4 seconds passes, rounds to 3723 and prints as 1:02:03.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    long s = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

// A total of zero or less becomes 1, since draw() divides by it.
Progress::Progress(double total, std::string unit, bool enabled)
    : total_(total > 0 ? total : 1), unit_(std::move(unit)), enabled_(enabled),
      start_(std::chrono::steady_clock::now()), last_draw_(start_)
{
}

Progress::~Progress()
{
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::update(double done)
{
    if (observer_) observer_(done, total_);
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The first update draws at once because drawn_ is still false; later ones wait until 100 ms
    // have passed.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    draw(done, false);
}

void Progress::finish()
{
    if (observer_) observer_(total_, total_);
    if (!enabled_) return;
    draw(total_, true);
    std::fputc('\n', stderr);
    // The finished bar stays on screen: with drawn_ cleared, the destructor leaves it alone.
    drawn_ = false;
}

void Progress::draw(double done, bool last)
{
    const double fraction = std::fmin(1.0, std::fmax(0.0, done / total_));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const double rate = elapsed > 0 ? done / elapsed : 0;
    // With 25 of 100 done after 10 s the rate is 2.5/s and 30 s are left. Without a rate the -1
    // makes duration_text() print dashes.
    const double left = rate > 0 ? (total_ - done) / rate : -1;
    constexpr int kBar = 30;
    // A quarter done gives 7 of 30 cells, then the arrow and 22 spaces; a full bar has no arrow.
    const int filled = static_cast<int>(fraction * kBar);
    std::string bar(filled, '=');
    if (filled < kBar) bar += '>' + std::string(kBar - filled - 1, ' ');
    char line[256];
    std::snprintf(line, sizeof line, "\r[%s] %3d%%  %.5g/%.5g %s  %.3g %s/s  %s left\033[K", bar.c_str(),
                  static_cast<int>(fraction * 100), done, total_, unit_.c_str(), rate, unit_.c_str(),
                  last ? "0:00" : duration_text(left).c_str());
    std::fputs(line, stderr);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace trellion
