// `--threads N` caps the whole trellion process: its own workers and every library pool (the
// image library's and OpenEXR's, the decoder's, the scaler's, the encoder's). Measured on the
// real process: the CPU time the kernel charged to it over its wall time, for the whole run and
// for every quarter second of it (the threads at work at once, read from its CPU clock while it runs),
// and its threads, from /proc. These are not speed timings: a busy machine only lowers the
// ratios, never raises them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/images.h"

extern char** environ;

namespace {

using trellion_test::TempDir;

// Above N over the run: the moments one thread hands work over to another.
constexpr double kMargin = 0.35;
// Above N over a quarter second: a pool that works on for a thread that waits for it while
// another renders (OpenEXR's compression, x265's frame threads, SVT-AV1's stage threads).
constexpr double kWindowMargin = 1.0;
// Threads that live, beside a few per pool: the main one, a logging library's (loaded with the
// image library), the progress ticker's, the clip's stages.
constexpr int kFixedThreads = 8;
// Under the sanitizers every thread starts and ends many times slower, so the image library's
// first pool, made at the machine's core count and then shrunk to N, outlives the 100 ms that
// tell a lasting thread; there only the CPU time is held to N.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr int kThreadsPerCore = 6;

struct Usage {
    int status = -1;
    std::string err;
    double cpu = 0;          // seconds, user and system, of the process and all its threads
    double wall = 0;         // seconds, from start to exit
    int peak_threads = 0;    // most threads alive at once
    int peak_lasting = 0;    // most alive at once of those that live a tenth of a second or more
    double peak_window = 0;  // most cores busy over any quarter second: the threads at work at once
    double load() const { return wall > 0 ? cpu / wall : 0; }
};

// The ids of pid's threads now.
std::vector<long> thread_ids(pid_t pid)
{
    std::vector<long> ids;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return ids;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ids.push_back(std::atol(e->d_name));
    closedir(d);
    return ids;
}

// Runs the built trellion with args, its outputs into files, sampling its threads until it
// exits; the CPU time is the kernel's account of the child, from wait4.
Usage run_measured(const std::vector<std::string>& args)
{
    TempDir capture;
    const std::string out_path = capture.file("out"), err_path = capture.file("err");
    trellion_test::Launch launch;
    launch.argv = trellion_test::trellion_argv(args);
    launch.out = out_path;
    launch.err = err_path;
    const auto start = std::chrono::steady_clock::now();
    Usage u;
    pid_t pid = 0;
    try {
        pid = trellion_test::start_program(launch);
    } catch (const std::exception& e) {
        u.err = e.what();
        return u;
    }
    int status = 0;
    rusage ru{};
    clockid_t clock = 0;
    const bool clocked = clock_getcpuclockid(pid, &clock) == 0;
    auto cpu_now = [&] {
        timespec t{};
        return clocked && clock_gettime(clock, &t) == 0 ? double(t.tv_sec) + double(t.tv_nsec) / 1e9 : -1.0;
    };
    std::map<long, std::chrono::steady_clock::time_point> first_seen;
    auto window_start = std::chrono::steady_clock::now();
    double window_cpu = cpu_now();
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            u.err = "cannot wait for trellion";
            return u;
        }
        const auto now = std::chrono::steady_clock::now();
        const std::vector<long> ids = thread_ids(pid);
        int lasting = 0;
        for (long id : ids) {
            const auto seen = first_seen.emplace(id, now).first->second;
            lasting += now - seen >= std::chrono::milliseconds(100);
        }
        u.peak_threads = std::max(u.peak_threads, int(ids.size()));
        u.peak_lasting = std::max(u.peak_lasting, lasting);
        const double span = std::chrono::duration<double>(now - window_start).count();
        if (span >= 0.25) {
            const double cpu = cpu_now();
            if (cpu >= 0 && window_cpu >= 0) u.peak_window = std::max(u.peak_window, (cpu - window_cpu) / span);
            window_cpu = cpu;
            window_start = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    u.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    u.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    u.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    u.err = trellion_test::read_file(err_path);
    return u;
}

std::string describe(const Usage& u)
{
    char text[256];
    std::snprintf(text, sizeof text,
        "cpu %.2f s over %.2f s wall = %.2f cores, at most %.2f over a quarter second; threads: %d at most, "
        "%d of them lasting",
        u.cpu, u.wall, u.load(), u.peak_window, u.peak_threads, u.peak_lasting);
    return text;
}

// The cap every run is held to: N cores' CPU time over the whole run, at most one more over
// any quarter second of it; threads that last (not a pool's threads stopped as it is resized)
// in proportion to N, not to the machine's cores; and nothing on standard error with --quiet
// (the encoders' own notices included).
void expect_capped(const std::vector<std::string>& args, int n, const std::string& what, bool count_threads = true)
{
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--threads", std::to_string(n), "-y", "-q"});
    const Usage u = run_measured(run);
    ASSERT_EQ(u.status, 0) << what << ": " << u.err;
    EXPECT_EQ(u.err, "") << what;
    EXPECT_LE(u.load(), n + kMargin) << what << " --threads " << n << ": " << describe(u);
    EXPECT_LE(u.peak_window, n + kWindowMargin) << what << " --threads " << n << ": " << describe(u);
    if (count_threads && !kSanitized) {
        EXPECT_LE(u.peak_lasting, kFixedThreads + kThreadsPerCore * n)
            << what << " --threads " << n << ": " << describe(u);
    }
    std::printf("%s --threads %d: %s\n", what.c_str(), n, describe(u).c_str());
}

// A large still, so that reading, rendering and the writer's compression (OpenEXR's pool,
// TIFF's strips) all count.
TEST(ThreadCap, StillKeepsToN)
{
    TempDir dir;
    const std::string in = dir.file("in.png");
    trellion_test::write_test_image(in, 3000, 2000, 3, 8);
    for (const char* out : {"out.exr", "out.tif"})
        for (int n : {1, 2}) expect_capped({"render", in, dir.file(out)}, n, std::string("still to ") + out);
}

// Frames in flight at once, each read, rendered and written.
TEST(ThreadCap, SequenceKeepsToN)
{
    TempDir dir;
    for (int i = 1; i <= 8; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in.%04d.png", i);
        trellion_test::write_test_image(dir.file(name), 1200, 800, 3, 8);
    }
    for (const char* out : {"out.%04d.exr", "out.%04d.png"})
        for (int n : {1, 2})
            expect_capped({"render", dir.file("in.%04d.png"), dir.file(out), "--frames", "1-8"}, n,
                std::string("sequence to ") + out);
}

// Decoding, scaling, rendering and encoding at once.
TEST(ThreadCap, ClipKeepsToN)
{
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    trellion_test::make_clip(in, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 40, true, "640x360");
    // SVT-AV1 keeps dozens of threads per processor it is given, by design; its CPU time is
    // held to N all the same.
    const struct {
        const char* out;
        const char* codec;
        bool count_threads;
    } cases[] = {{"x264.mp4", "libx264", true}, {"x265.mp4", "libx265", true}, {"svt.mkv", "libsvtav1", false}};
    std::string missing;
    for (const auto& c : cases) {
        if (!trellion_test::has_encoder(c.codec)) {
            missing += std::string(missing.empty() ? "" : ", ") + c.codec;
            continue;
        }
        for (int n : {1, 2})
            expect_capped({"render", in, dir.file(c.out), "--codec", c.codec}, n, std::string("clip to ") + c.out,
                c.count_threads);
    }
    if (!missing.empty()) GTEST_SKIP() << "this FFmpeg has no " << missing << " encoder (the others were measured)";
}

}  // namespace
