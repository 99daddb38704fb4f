// `--threads N` caps the whole trellion process: its own workers and every library pool (the
// image library's and OpenEXR's, the decoder's, the scaler's, the encoder's). Measured on the
// real process: the CPU time the kernel charged to it over its wall time, for the whole run and
// for every 100 ms of it (the threads at work at once, read from its CPU clock while it runs),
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
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/clips.h"
#include "tests/support/images.h"

extern char** environ;

namespace {

using trellion_test::TempDir;

// Above N: the sampling's own imprecision and the moments a worker hands over to the next.
constexpr double kMargin = 0.35;

struct Usage {
    int status = -1;
    std::string err;
    double cpu = 0;        // seconds, user and system, of the process and all its threads
    double wall = 0;       // seconds, from start to exit
    int peak_threads = 0;    // most threads alive at once
    double peak_window = 0;  // most cores busy over any 100 ms: the threads at work at once
    double load() const { return wall > 0 ? cpu / wall : 0; }
};

// How many threads pid has now.
int count_threads(pid_t pid) {
    int alive = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (!d) return 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++alive;
    closedir(d);
    return alive;
}

// Runs the built trellion with args, its outputs into files, sampling its threads until it
// exits; the CPU time is the kernel's account of the child, from wait4.
Usage run_measured(const std::vector<std::string>& args) {
    TempDir capture;
    const std::string out_path = capture.file("out"), err_path = capture.file("err");
    std::vector<std::string> all = {TRELLION_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Usage u;
    if (rc != 0) {
        u.err = std::string("cannot start trellion: ") + std::strerror(rc);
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
    auto window_start = std::chrono::steady_clock::now();
    double window_cpu = cpu_now();
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &ru);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) {
            u.err = "cannot wait for trellion";
            return u;
        }
        u.peak_threads = std::max(u.peak_threads, count_threads(pid));
        const auto now = std::chrono::steady_clock::now();
        const double span = std::chrono::duration<double>(now - window_start).count();
        if (span >= 0.1) {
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

std::string describe(const Usage& u) {
    char text[256];
    std::snprintf(text, sizeof text, "cpu %.2f s over %.2f s wall = %.2f cores; at most %.2f over 100 ms; %d threads at most",
                  u.cpu, u.wall, u.load(), u.peak_window, u.peak_threads);
    return text;
}

// The cap every run is held to: N cores' CPU time over the whole run and over every 100 ms of
// it, and nothing on standard error with --quiet (the encoders' own notices included).
void expect_capped(const std::vector<std::string>& args, int n, const std::string& what) {
    std::vector<std::string> run = args;
    run.insert(run.end(), {"--threads", std::to_string(n), "-y", "-q"});
    const Usage u = run_measured(run);
    ASSERT_EQ(u.status, 0) << what << ": " << u.err;
    EXPECT_EQ(u.err, "") << what;
    EXPECT_LE(u.load(), n + kMargin) << what << " --threads " << n << ": " << describe(u);
    EXPECT_LE(u.peak_window, n + kMargin) << what << " --threads " << n << ": " << describe(u);
    std::printf("%s --threads %d: %s\n", what.c_str(), n, describe(u).c_str());
}

bool has_encoder(const std::string& name) {
    const trellion_test::RunResult r = trellion_test::run_program({FFMPEG_PROGRAM, "-hide_banner", "-h", "encoder=" + name});
    return r.status == 0 && r.out.find("Encoder " + name) != std::string::npos;
}

// A large still, so that reading, rendering and the writer's compression (OpenEXR's pool,
// TIFF's strips) all count.
TEST(ThreadCap, StillKeepsToN) {
    TempDir dir;
    const std::string in = dir.file("in.png");
    trellion_test::write_test_image(in, 3000, 2000, 3, 8);
    for (const char* out : {"out.exr", "out.tif"})
        for (int n : {1, 2}) expect_capped({"render", in, dir.file(out)}, n, std::string("still to ") + out);
}

// Frames in flight at once, each read, rendered and written.
TEST(ThreadCap, SequenceKeepsToN) {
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
TEST(ThreadCap, ClipKeepsToN) {
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    trellion_test::make_clip(in, {"-c:v", "libx264", "-pix_fmt", "yuv420p"}, 40, true, "640x360");
    const struct {
        const char* out;
        const char* codec;
    } cases[] = {{"x264.mp4", "libx264"}, {"x265.mp4", "libx265"}, {"svt.mkv", "libsvtav1"}};
    for (const auto& c : cases) {
        if (!has_encoder(c.codec)) {
            std::printf("skipped %s: this FFmpeg has no %s encoder\n", c.out, c.codec);
            continue;
        }
        for (int n : {1, 2})
            expect_capped({"render", in, dir.file(c.out), "--codec", c.codec}, n, std::string("clip to ") + c.out);
    }
}

}  // namespace
