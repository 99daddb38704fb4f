// The progress bar trellion draws on standard error while it works (shown only on a terminal,
// silenced by --quiet as notices are), and the line an interrupted sequence ends with.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <functional>
#include <string>
#include <thread>

namespace trellion {

// True when standard error is a terminal and neither quiet nor --quiet is set.
bool progress_wanted(bool quiet);

// The width of the terminal on standard error, else $COLUMNS, else 80.
int terminal_columns();

// One state of the bar, as drawn.
struct ProgressView {
    std::string step;     // what is going on ("reading"), or empty
    double fraction = 0;  // of the whole work, 0..1
    int64_t done = 0;     // whole units done, with total; no count shown when total is 0
    int64_t total = 0;
    std::string unit;  // "frames"
    double rate = 0;   // units a second, 0: not known yet
    std::string time;  // "0:12 left", "0:03"
};

// The line for a terminal this many columns wide: never as wide as the terminal (so that it
// does not wrap), the bar narrowed and the less useful parts dropped to fit.
std::string progress_line(const ProgressView& view, int columns);

class Progress {
public:
    // total units (frames), unit name for the count and rate; disabled: does nothing. With
    // steps (a single large frame), the bar moves through named steps and shows the time
    // spent instead of a count.
    Progress(double total, std::string unit, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    // done units so far, fractions allowed; redraws at most a few times a second.
    void update(double done);
    // Names what is going on now; done keeps counting through the steps.
    void step(const std::string& name);
    void finish();
    // Also tells observer (done, total) of every update, shown or not, e.g. for a page.
    void observe(std::function<void(double done, double total)> observer) { observer_ = std::move(observer); }

private:
    void draw_locked(bool last);
    void tick();
    double total_;
    std::string unit_;
    bool enabled_;
    bool drawn_ = false;
    bool stepped_ = false;
    bool stopping_ = false;
    double done_ = 0;
    std::string step_;
    std::function<void(double, double)> observer_;
    std::chrono::steady_clock::time_point start_, last_draw_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;  // keeps the time moving while a step reports nothing (a write)
};

// The output frames of a sequence on disk so far (kept from an earlier run and written by
// this one) of its total, for the line an interrupt prints: how many are kept, and that
// --skip-existing renders the rest. Installs that report on the first call.
void note_frames_on_disk(int64_t on_disk, int64_t total);

// The interrupt's line, "trellion: interrupted: 37 of 100 output frames are on disk ...":
// async-signal-safe (formatted by hand into a fixed buffer, written with write(2)).
void report_interrupted_sequence();

// "1:02:03" or "2:03".
std::string duration_text(double seconds);

}  // namespace trellion
