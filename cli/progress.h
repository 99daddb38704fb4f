// The progress bar on standard error: done, rate and time left. Shown only on a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace trellion {

// True when standard error is a terminal and quiet is not set.
bool progress_wanted(bool quiet);

class Progress {
public:
    // total units (frames), unit name for the rate ("frames"); disabled: does nothing.
    Progress(double total, std::string unit, bool enabled);
    ~Progress();
    // done units so far, fractions allowed; redraws at most a few times a second.
    void update(double done);
    void finish();
    // Also tells observer (done, total) of every update, shown or not, e.g. for a page.
    void observe(std::function<void(double done, double total)> observer) { observer_ = std::move(observer); }

private:
    void draw(double done, bool last);
    double total_;
    std::string unit_;
    bool enabled_;
    bool drawn_ = false;
    std::function<void(double, double)> observer_;
    std::chrono::steady_clock::time_point start_, last_draw_;
};

// "1:02:03" or "2:03".
std::string duration_text(double seconds);

}  // namespace trellion
