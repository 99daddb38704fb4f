/*
 * Draws a one-line progress display on standard error and formats the line an interrupted sequence
 * leaves there. Calls to update() and step() change the state under one mutex, and draw_locked()
 * turns that state into a ProgressView which progress_line() fits to the terminal width. The first
 * step() starts a ticker thread that redraws when nothing else has, and finish() or the destructor
 * stops and joins it. The interrupt report is separate: it reads two atomic counters and shares
 * nothing with a Progress object.
 */
#include "host/render/progress.h"

#include "host/io/safe_output.h"
#include "host/log/notice.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace trellion {
namespace {

// Limits on the cells between the brackets; below kBarMin the bar is left out altogether.
constexpr int kBarMax = 30;
constexpr int kBarMin = 8;

std::string count_text(const ProgressView& v)
{
    return std::to_string(v.done) + "/" + std::to_string(v.total) + " " + v.unit;
}

// Three significant digits: 12.345 gives "12.3", and 1234 gives "1.23e+03".
std::string rate_text(const ProgressView& v)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3g %s/s", v.rate, v.unit.c_str());
    return buffer;
}

}  // namespace

namespace {

// Atomics because the interrupt report reads them where taking a mutex could deadlock.
std::atomic<int64_t> g_on_disk{0}, g_sequence_total{0};

// Appends text to buffer at *used, never past its end; what a signal handler can do.
void append(char* buffer, size_t size, size_t* used, const char* text)
{
    while (*text != '\0' && *used + 1 < size) buffer[(*used)++] = *text++;
}

// Digits come out lowest first and are copied back in reverse. The do loop makes 0 print as "0",
// and a negative n prints as 0 too.
void append_number(char* buffer, size_t size, size_t* used, int64_t n)
{
    char digits[24];
    int count = 0;
    uint64_t v = n < 0 ? 0 : static_cast<uint64_t>(n);
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0 && count < 23);
    while (count > 0 && *used + 1 < size) buffer[(*used)++] = digits[--count];
}

}  // namespace

void note_frames_on_disk(int64_t on_disk, int64_t total)
{
    // The counts are stored before the report is installed, so the first report cannot find the
    // initial zeros.
    g_on_disk.store(on_disk);
    g_sequence_total.store(total);
    set_interrupt_report(report_interrupted_sequence);
}

void report_interrupted_sequence()
{
    const int64_t on_disk = g_on_disk.load(), total = g_sequence_total.load();
    // A single output has no sequence to resume, so nothing is printed.
    if (total < 2) return;
    char line[256];
    size_t used = 0;
    append(line, sizeof line, &used, "\ntrellion: interrupted: ");
    append_number(line, sizeof line, &used, on_disk);
    append(line, sizeof line, &used, " of ");
    append_number(line, sizeof line, &used, total);
    append(line, sizeof line, &used, " output frames are on disk, each complete");
    if (on_disk < total) {
        append(line, sizeof line, &used, "; the same command with --skip-existing renders the other ");
        append_number(line, sizeof line, &used, total - on_disk);
    }
    append(line, sizeof line, &used, "\n");
    ssize_t ignored = write(STDERR_FILENO, line, used);
    (void)ignored;
}

bool progress_wanted(bool quiet)
{
    return !quiet && !is_quiet() && isatty(STDERR_FILENO) == 1;
}

int terminal_columns()
{
    winsize size{};
    // A terminal may report a width of 0 when its size was never set, so that counts as unknown.
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) return n;
    }
    return 80;
}

std::string duration_text(double seconds)
{
    // Written as a negation so that NaN is refused along with negatives, such as the -1
    // draw_locked() passes for an unknown time. 359999 is 99:59:59.
    if (!(seconds >= 0) || seconds > 359999) return "--:--";
    // Rounded before it is split, so 59.6 becomes "1:00" and not "0:60".
    long s = static_cast<long>(seconds + 0.5);
    char buffer[32];
    if (s >= 3600)
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    else
        std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
    return buffer;
}

std::string progress_line(const ProgressView& v, int columns)
{
    const int room = columns - 1;  // the last column would wrap on some terminals
    // fmax also turns a NaN fraction into 0, which keeps the integer casts below defined.
    const double fraction = std::fmin(1.0, std::fmax(0.0, v.fraction));
    char percent[16];
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(fraction * 100));
    // The parts after the bar, most useful first; the tail ones go first when room is short.
    std::vector<std::string> parts = {percent};
    if (v.total > 0) parts.push_back(count_text(v));
    if (!v.time.empty()) parts.push_back(v.time);
    if (v.total > 0 && v.rate > 0) parts.push_back(rate_text(v));
    const std::string head = v.step.empty() ? "" : v.step + " ";
    for (;;) {
        std::string tail;
        for (const auto& p : parts) tail += "  " + p;
        // The 2 is for the brackets. With 50 columns, no step and the parts " 42%", "42/100
        // frames", "0:12 left" and "3.5 frames/s", the tail takes 46 and leaves 49 - 46 - 2 = 1,
        // too little; without the rate it takes 32 and the bar gets 15.
        const int bar = std::min(kBarMax, room - static_cast<int>(head.size() + tail.size()) - 2);
        if (bar >= kBarMin || parts.size() == 1) {
            std::string line = head;
            if (bar >= kBarMin) {
                const int filled = static_cast<int>(fraction * bar);
                line += "[" + std::string(filled, '=');
                // The arrow takes one cell of the unfilled part: half of 30 cells is 15 '=', the
                // '>' and 14 spaces. A full bar has no arrow.
                if (filled < bar) line += '>' + std::string(bar - filled - 1, ' ');
                line += "]";
                line += tail;
            } else {
                line += tail.substr(2);
            }
            if (static_cast<int>(line.size()) > room) line.resize(room > 0 ? room : 0);
            return line;
        }
        // The percentage is never removed, since the loop returns once it is the only part left.
        parts.pop_back();
    }
}

// A total of zero or less becomes 1, because draw_locked() divides by it.
Progress::Progress(double total, std::string unit, bool enabled)
    : total_(total > 0 ? total : 1), unit_(std::move(unit)), enabled_(enabled),
      start_(std::chrono::steady_clock::now()), last_draw_(start_)
{
}

// The flag is set under the mutex so the ticker cannot miss it between its test and its wait, and
// the mutex is released before the join because the ticker needs it to wake. An unfinished bar is
// erased; after finish() drawn_ is false and the final line stays.
Progress::~Progress()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

void Progress::update(double done)
{
    if (observer_) observer_(done, total_);
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = done;
    auto now = std::chrono::steady_clock::now();
    // A skipped redraw loses nothing: done_ is already stored and the next draw shows it.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    draw_locked(false);
}

void Progress::step(const std::string& name)
{
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = name;
    if (!stepped_) {
        stepped_ = true;
        ticker_ = std::thread([this] { tick(); });
    }
    draw_locked(false);
}

void Progress::tick()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        // Waiting releases the mutex, so updates get through. The elapsed time is tested again
        // afterwards because a wake may be early, or another call may just have drawn.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        if (!stopping_ && std::chrono::steady_clock::now() - last_draw_ >= std::chrono::milliseconds(250))
            draw_locked(false);
    }
}

void Progress::finish()
{
    if (observer_) observer_(total_, total_);
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        done_ = total_;
        step_.clear();
        draw_locked(true);
        std::fputc('\n', stderr);
        // Keeps the destructor from erasing the line just completed.
        drawn_ = false;
        // A run of frames ends with what was done and how fast; a single frame's bar says it.
        if (!stepped_ && total_ > 1) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
            ProgressView view;
            view.unit = unit_;
            view.rate = elapsed > 0 ? total_ / elapsed : 0;
            std::string summary =
                "trellion: " + std::to_string(std::llround(total_)) + " " + unit_ + " in " + duration_text(elapsed);
            if (view.rate > 0) summary += " (" + rate_text(view) + ")";
            std::fputs((summary + "\n").c_str(), stderr);
        }
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

// The caller must hold mutex_.
void Progress::draw_locked(bool last)
{
    const auto now = std::chrono::steady_clock::now();
    last_draw_ = now;
    const double elapsed = std::chrono::duration<double>(now - start_).count();
    ProgressView view;
    view.step = step_;
    view.fraction = done_ / total_;
    if (stepped_) {
        // Steps do not run at one rate: only the time spent is known.
        view.time = duration_text(elapsed);
    } else {
        // The small addition lets fractions that sum to just under a whole, such as
        // 0.9999999999999999, count as a finished unit.
        view.done = static_cast<int64_t>(std::floor(done_ + 1e-9));
        view.total = static_cast<int64_t>(std::llround(total_));
        view.unit = unit_;
        view.rate = elapsed > 0 ? done_ / elapsed : 0;
        // At 30 of 100 units after 6 seconds the rate is 5 and 70 / 5 = 14 seconds are left.
        const double left = view.rate > 0 ? (total_ - done_) / view.rate : -1;
        view.time = (last ? std::string("0:00") : duration_text(left)) + " left";
    }
    const std::string line = progress_line(view, terminal_columns());
    // The escape clears what a longer previous line left to the right.
    std::fputs(("\r" + line + "\033[K").c_str(), stderr);
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace trellion
