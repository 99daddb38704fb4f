// `trellion farm` against a real one-node Slurm cluster: munged, slurmctld and slurmd started
// by this program in a temporary folder and stopped by their pids at the end, also when a test
// fails. Where the cluster cannot start (not root, packages missing) every test is skipped
// with the reason.
#include "tests/support/clips.h"

#include "host/video/video_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using trellion_test::clip_timecode;
using trellion_test::frame_timecode;
using trellion_test::make_clip;
using trellion_test::make_timecoded_clip;
using trellion_test::probe_clip;
using trellion_test::raw_frames;
using trellion_test::read_file;
using trellion_test::run_program;
using trellion_test::run_trellion;
using trellion_test::TempDir;
using trellion_test::write_file;
using Result = trellion_test::RunResult;

std::string g_cluster;  // the cluster's folder, empty when it is not up
std::string g_skip_reason;

void stop_cluster()
{
    if (g_cluster.empty()) return;
    run_program({"bash", CLUSTER_SCRIPT, "down", g_cluster});
    std::error_code ec;
    fs::remove_all(g_cluster, ec);
    g_cluster.clear();
}

// Brought up once for the whole program; stopped at its end however it ends (a failed
// assertion, an exception, a plain exit).
class Cluster : public ::testing::Environment {
public:
    void SetUp() override
    {
        char name[] = "/tmp/trellion-slurm-XXXXXX";
        if (!mkdtemp(name)) {
            g_skip_reason = "cannot make a temporary folder";
            return;
        }
        g_cluster = name;
        std::atexit(stop_cluster);
        const Result up = run_program({"bash", CLUSTER_SCRIPT, "up", g_cluster, "4"});
        if (up.status != 0) {
            g_skip_reason = up.err.empty() ? "the cluster did not start" : up.err;
            while (!g_skip_reason.empty() && g_skip_reason.back() == '\n') g_skip_reason.pop_back();
            std::error_code ec;
            fs::remove_all(g_cluster, ec);
            g_cluster.clear();
            return;
        }
        setenv("SLURM_CONF", (g_cluster + "/slurm.conf").c_str(), 1);
    }
    void TearDown() override { stop_cluster(); }
};
const auto* g_env = ::testing::AddGlobalTestEnvironment(new Cluster);

#define NEED_CLUSTER()                                                                                                 \
    do {                                                                                                               \
        if (g_cluster.empty()) GTEST_SKIP() << g_skip_reason;                                                          \
    } while (0)

std::string manifest_value(const std::string& job, const std::string& key)
{
    std::ifstream in(job + "/manifest");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + " ", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

// The ids of every job the folder's manifest says were queued.
std::vector<std::string> job_ids(const std::string& job)
{
    std::vector<std::string> ids;
    for (int n = 1; !manifest_value(job, "job-" + std::to_string(n)).empty(); ++n)
        ids.push_back(manifest_value(job, "job-" + std::to_string(n)));
    if (!manifest_value(job, "encode-job").empty()) ids.push_back(manifest_value(job, "encode-job"));
    return ids;
}

// Polls squeue until none of the jobs is left in the queue.
void wait_for(const std::vector<std::string>& ids, double seconds = 120)
{
    std::string list;
    for (const auto& id : ids) list += (list.empty() ? "" : ",") + id;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const Result q = run_program({"squeue", "--noheader", "--array", "--jobs=" + list, "--format=%i %T"});
        if (q.status != 0 || q.out.find_first_not_of(" \n") == std::string::npos) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    FAIL() << "jobs " << list << " still queued after " << seconds << " s";
}

void make_frames(const std::string& pattern, int frames, const std::string& size = "64x48")
{
    const Result r = run_program({FFMPEG_PROGRAM, "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc2=size=" + size + ":rate=24", "-frames:v", std::to_string(frames), "-start_number", "1", pattern});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string frame_name(const std::string& dir, const std::string& prefix, int n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d", n);
    return dir + "/" + prefix + "." + buf + ".png";
}

struct Stamp {
    ino_t ino = 0;
    int64_t mtime_ns = 0;
    bool operator==(const Stamp& o) const { return ino == o.ino && mtime_ns == o.mtime_ns; }
};
Stamp stamp(const std::string& path)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0) return {};
    return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// Names in a folder that are neither the expected frames nor the job folder: temporaries.
std::vector<std::string> strays(const std::string& dir, const std::regex& expected)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (!std::regex_match(name, expected)) found.push_back(name);
    }
    return found;
}

const std::vector<std::string> kLook = {"--contrast", "40", "--x-process-type", "Type1", "--dodge", "150"};

// The array's frames are the bytes of a local render of the same command; a preset is read
// once, when the job is queued; --dry-run queues nothing and says what it would queue.
TEST(Farm, ArrayFramesEqualLocalRender)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 30);
    fs::create_directories(dir.file("farm"));
    fs::create_directories(dir.file("local"));
    {
        std::ofstream(dir.file("look.preset")) << "lens-type = 2\nvignetting-amount = 180\n";
    }
    std::vector<std::string> submit = {"farm", "submit", dir.file("in.%04d.png"), dir.file("farm/out.%04d.png"),
        "--frames", "1-30", "--chunk", "7", "--preset", dir.file("look.preset"), "--cpus-per-task", "1"};
    submit.insert(submit.end(), kLook.begin(), kLook.end());

    std::vector<std::string> dry = submit;
    dry.insert(dry.end(), {"--dry-run", "--max-running", "2"});
    const Result d = run_trellion(dry);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("--array=0-4%2"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("--cpus-per-task=1"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("--threads \"$threads\""), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("--vignetting-amount 180"), std::string::npos) << d.out;  // written out as a value
    EXPECT_TRUE(fs::is_empty(dir.file("farm")));

    const Result s = run_trellion(submit);
    ASSERT_EQ(s.status, 0) << s.err;
    {
        std::ofstream(dir.file("look.preset")) << "lens-type = 1\n";
    }  // too late to change the job
    const std::string job = dir.file("farm/out.farm");
    wait_for(job_ids(job));

    std::vector<std::string> local = {"render", dir.file("in.%04d.png"), dir.file("local/out.%04d.png"), "--frames",
        "1-30", "--lens-type", "2", "--vignetting-amount", "180", "-q"};
    local.insert(local.end(), kLook.begin(), kLook.end());
    const Result l = run_trellion(local);
    ASSERT_EQ(l.status, 0) << l.err;
    for (int n = 1; n <= 30; ++n)
        EXPECT_TRUE(
            read_file(frame_name(dir.file("farm"), "out", n)) == read_file(frame_name(dir.file("local"), "out", n)))
            << "frame " << n;
    const Result st = run_trellion({"farm", "status", job});
    EXPECT_EQ(st.status, 0) << st.out << st.err;
    EXPECT_NE(st.out.find("complete: 30"), std::string::npos) << st.out;
    EXPECT_TRUE(strays(dir.file("farm"), std::regex(R"(out\.\d{4}\.png|out\.farm)")).empty());

    // The files decide, not the scheduler's word: a task that ended well without its frame on
    // disk (a node's broken set-up, a file lost since) leaves that frame missing.
    fs::remove(frame_name(dir.file("farm"), "out", 5));
    const Result lost = run_trellion({"farm", "status", job});
    EXPECT_EQ(lost.status, 3) << lost.out;
    EXPECT_NE(lost.out.find("missing 5: " + frame_name(dir.file("farm"), "out", 5)), std::string::npos) << lost.out;
    EXPECT_NE(lost.out.find("ended well but did not write it"), std::string::npos) << lost.out;

    // A second submit of the same outputs is refused before anything is queued.
    const Result again = run_trellion(submit);
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
}

// A missing input frame fails its task; status names the frame; the other frames are intact;
// resume after the frame is back renders only what is missing, never a complete frame again.
TEST(Farm, FailedTaskIsNamedAndResumeRendersOnlyWhatIsMissing)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 24);
    fs::create_directories(dir.file("out"));
    // Held in the queue until the input frame is gone: the submit itself checks the inputs.
    std::vector<std::string> submit = {"farm", "submit", dir.file("in.%04d.png"), dir.file("out/o.%04d.png"),
        "--frames", "1-24", "--chunk", "5", "--sbatch-arg=--hold", "--job-dir", dir.file("job")};
    submit.insert(submit.end(), kLook.begin(), kLook.end());
    const Result s = run_trellion(submit);
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string job = dir.file("job");
    fs::rename(dir.file("in.0013.png"), dir.file("kept.png"));
    ASSERT_EQ(run_program({"scontrol", "release", manifest_value(job, "job-1")}).status, 0);
    wait_for(job_ids(job));

    const Result st = run_trellion({"farm", "status", job});
    EXPECT_EQ(st.status, 3) << st.out << st.err;
    EXPECT_NE(st.out.find("failed 11-15"), std::string::npos) << st.out;
    EXPECT_NE(st.out.find("in.0013.png"), std::string::npos) << st.out;  // the reason names the input frame
    EXPECT_NE(st.out.find("complete: 19"), std::string::npos) << st.out;
    std::map<int, Stamp> before;
    for (int n = 1; n <= 24; ++n) {
        const bool in_failed_chunk = n >= 11 && n <= 15;
        EXPECT_EQ(fs::exists(frame_name(dir.file("out"), "o", n)), !in_failed_chunk) << n;
        if (!in_failed_chunk) before[n] = stamp(frame_name(dir.file("out"), "o", n));
    }
    EXPECT_TRUE(strays(dir.file("out"), std::regex(R"(o\.\d{4}\.png)")).empty());

    // Nothing is missing only for the scheduler: it has forgotten the job by now or soon, and
    // status and resume read the folder.
    fs::rename(dir.file("kept.png"), dir.file("in.0013.png"));
    const Result r = run_trellion({"farm", "resume", job});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(manifest_value(job, "ranges-2"), "11-15");
    // The job's sbatch arguments hold for its resubmissions too, --hold included.
    ASSERT_EQ(run_program({"scontrol", "release", manifest_value(job, "job-2")}).status, 0);
    wait_for(job_ids(job));
    const Result done = run_trellion({"farm", "status", job});
    EXPECT_EQ(done.status, 0) << done.out;
    for (const auto& [n, was] : before) EXPECT_TRUE(stamp(frame_name(dir.file("out"), "o", n)) == was) << "frame " << n;

    std::vector<std::string> local = {
        "render", dir.file("in.%04d.png"), dir.file("local.%04d.png"), "--frames", "1-24", "-q"};
    local.insert(local.end(), kLook.begin(), kLook.end());
    ASSERT_EQ(run_trellion(local).status, 0);
    for (int n = 1; n <= 24; ++n)
        EXPECT_TRUE(read_file(frame_name(dir.file("out"), "o", n)) == read_file(frame_name(dir.path(), "local", n)))
            << n;
    const Result nothing = run_trellion({"farm", "resume", job});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_NE(nothing.out.find("nothing to queue"), std::string::npos) << nothing.out;
}

// scancel in the middle of the render leaves complete frames and no temporary file.
TEST(Farm, CancelLeavesOnlyCompleteFrames)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 40, "1280x720");
    fs::create_directories(dir.file("out"));
    const Result s = run_trellion({"farm", "submit", dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames",
        "1-40", "--chunk", "20", "--cpus-per-task", "1", "--job-dir", dir.file("job")});
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string job = dir.file("job");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(frame_name(dir.file("out"), "o", 2)) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(run_program({"scancel", manifest_value(job, "job-1")}).status, 0);
    wait_for(job_ids(job));

    const Result st = run_trellion({"farm", "status", job});
    EXPECT_EQ(st.status, 3) << st.out;
    EXPECT_NE(st.out.find("cancelled"), std::string::npos) << st.out;
    EXPECT_TRUE(strays(dir.file("out"), std::regex(R"(o\.\d{4}\.png)")).empty());
    EXPECT_TRUE(strays(job + "/tasks", std::regex(R"(\d+\.\d+\.exit)")).empty());
    int present = 0;
    for (int n = 1; n <= 40; ++n) present += fs::exists(frame_name(dir.file("out"), "o", n)) ? 1 : 0;
    EXPECT_GT(present, 0);
    EXPECT_LT(present, 40) << "the render ended before the cancel; make the frames larger";

    // Every frame left is whole: resume completes the set and it equals a local render.
    ASSERT_EQ(run_trellion({"farm", "resume", job}).status, 0);
    wait_for(job_ids(job));
    EXPECT_EQ(run_trellion({"farm", "status", job}).status, 0);
    ASSERT_EQ(
        run_trellion({"render", dir.file("in.%04d.png"), dir.file("l.%04d.png"), "--frames", "1-40", "-q"}).status, 0);
    for (int n = 1; n <= 40; ++n)
        EXPECT_TRUE(read_file(frame_name(dir.file("out"), "o", n)) == read_file(frame_name(dir.path(), "l", n))) << n;
}

// A clip through the farm: the tasks render lossless frames, the encode job after them makes
// the clip with the local render's frames, sound, time stamps and tags. The input's key
// frames are 8 apart, so most tasks start between two of them.
TEST(Farm, ClipThroughTheFarmGivesTheLocalRendersFrames)
{
    NEED_CLUSTER();
    TempDir dir;
    const std::string in = dir.file("in.mp4");
    make_clip(in,
        {"-c:v", "libx264", "-g", "8", "-bf", "2", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc",
            "bt709"},
        30);
    const Result s = run_trellion({"farm", "submit", in, dir.file("farm.mkv"), "--chunk", "7", "--cpus-per-task", "1",
        "--contrast", "60", "--job-dir", dir.file("job")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("encode"), std::string::npos) << s.out;
    wait_for(job_ids(dir.file("job")));
    const Result st = run_trellion({"farm", "status", dir.file("job")});
    ASSERT_EQ(st.status, 0) << st.out;

    ASSERT_EQ(run_trellion({"render", in, dir.file("local.mkv"), "--contrast", "60", "-q"}).status, 0);
    EXPECT_TRUE(raw_frames(dir.file("farm.mkv"), "rgb24") == raw_frames(dir.file("local.mkv"), "rgb24"));
    const auto a = probe_clip(dir.file("farm.mkv")), b = probe_clip(dir.file("local.mkv"));
    EXPECT_EQ(a.video_frames, 30);
    ASSERT_EQ(a.streams.size(), b.streams.size());
    for (size_t i = 0; i < a.streams.size(); ++i) {
        EXPECT_EQ(a.streams[i].type, b.streams[i].type);
        EXPECT_EQ(a.streams[i].packets, b.streams[i].packets);
        EXPECT_EQ(a.streams[i].first_pts, b.streams[i].first_pts);
        EXPECT_EQ(a.streams[i].last_pts, b.streams[i].last_pts);
        if (a.streams[i].type == "audio") {
            EXPECT_EQ(a.streams[i].bytes_hash, b.streams[i].bytes_hash);
        }
    }
    EXPECT_EQ(a.matrix, b.matrix);
    EXPECT_EQ(a.primaries, b.primaries);
    EXPECT_EQ(a.transfer, b.transfer);
    EXPECT_EQ(a.range, b.range);

    // The frames of the same clip through the farm as a frame pattern, task by task.
    fs::create_directories(dir.file("png"));
    const Result p = run_trellion({"farm", "submit", in, dir.file("png/f.%04d.png"), "--frames", "3-26", "--chunk", "5",
        "--contrast", "60", "--job-dir", dir.file("job2")});
    ASSERT_EQ(p.status, 0) << p.err;
    wait_for(job_ids(dir.file("job2")));
    ASSERT_EQ(
        run_trellion({"render", in, dir.file("l.%04d.png"), "--frames", "3-26", "--contrast", "60", "-q"}).status, 0);
    for (int n = 3; n <= 26; ++n)
        EXPECT_TRUE(read_file(frame_name(dir.file("png"), "f", n)) == read_file(frame_name(dir.path(), "l", n))) << n;

    // And frames made into a clip through the farm, at a frame rate of their own, with a sound
    // file's track, which the encode job takes as a local render does.
    const std::string tone = dir.file("tone.wav");
    ASSERT_EQ(
        run_program({FFMPEG_PROGRAM, "-v", "error", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "2", tone})
            .status,
        0);
    const Result c =
        run_trellion({"farm", "submit", dir.file("png/f.%04d.png"), dir.file("made.mkv"), "--frames", "3-26", "--chunk",
            "6", "--fps", "30000/1001", "--dodge", "200", "--job-dir", dir.file("job3"), "--audio", tone});
    ASSERT_EQ(c.status, 0) << c.err;
    wait_for(job_ids(dir.file("job3")));
    EXPECT_EQ(run_trellion({"farm", "status", dir.file("job3")}).status, 0);
    ASSERT_EQ(run_trellion({"render", dir.file("png/f.%04d.png"), dir.file("made-local.mkv"), "--frames", "3-26",
                               "--fps", "30000/1001", "--dodge", "200", "-q", "--audio", tone})
                  .status,
        0);
    ASSERT_TRUE(probe_clip(dir.file("made.mkv")).first("audio"));
    EXPECT_TRUE(read_file(dir.file("made.mkv")) == read_file(dir.file("made-local.mkv")));
    EXPECT_TRUE(raw_frames(dir.file("made.mkv"), "rgb24") == raw_frames(dir.file("made-local.mkv"), "rgb24"));
}

// Every job this cluster holds, as squeue lists them.
std::string queued_jobs()
{
    return run_program({"squeue", "--noheader", "--array", "--format=%i %j"}).out;
}

// A name or value with a control character never reaches a job script: submit refuses it
// (exit 2) before it writes or queues anything. Before, a newline in the output name ended
// the script's header comment and its next line ran on every node.
TEST(FarmJobFiles, ControlCharactersAtSubmitAreRefusedAndRunNothing)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 4);
    fs::create_directories(dir.file("out"));
    const std::string owned = dir.file("OWNED");
    const std::vector<std::string> base = {
        "farm", "submit", dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames", "1-4", "--chunk", "2"};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* named;
    };
    const std::vector<Case> cases = {
        {"a newline in the output name",
            {"farm", "submit", dir.file("in.%04d.png"), dir.file("out/o\ntouch " + owned + "\n.%04d.png"), "--frames",
                "1-4"},
            "OUTPUT"},
        {"a newline in the input name",
            {"farm", "submit", dir.file("in\ntouch " + owned + "\n.%04d.png"), dir.file("out/o.%04d.png"), "--frames",
                "1-4"},
            "INPUT"},
        {"a newline in the job folder", {"--job-dir", dir.file("job\ntouch " + owned)}, "--job-dir"},
        {"a carriage return in the partition", {"--partition", "test\rtouch " + owned}, "--partition"},
        {"a tab in an sbatch argument", {"--sbatch-arg=--comment=a\tb"}, "--sbatch-arg"},
        {"an escape in the memory", {"--mem", "1G\x1b[2J"}, "--mem"},
    };
    const std::string before = queued_jobs();
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        if (args[0] != "farm") args.insert(args.begin(), base.begin(), base.end());
        const Result r = run_trellion(args);
        EXPECT_EQ(r.status, 2) << c.what << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("cannot hold control characters"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.what;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // time enough for a queued task to start
    EXPECT_EQ(queued_jobs(), before);
    EXPECT_FALSE(fs::exists(owned));
    // Nothing but the input frames and the empty output folder: no job folder anywhere.
    EXPECT_TRUE(strays(dir.path(), std::regex(R"(in\.\d{4}\.png|out)")).empty());
}

// A job folder to damage: frames 1-12 in chunks of 5, all rendered, then frames 3 and 11
// removed, so that a resume has work to queue.
std::string finished_job(const TempDir& dir)
{
    make_frames(dir.file("in.%04d.png"), 12);
    fs::create_directories(dir.file("out"));
    const Result s = run_trellion({"farm", "submit", dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames",
        "1-12", "--chunk", "5", "--contrast", "40", "--job-dir", dir.file("job")});
    EXPECT_EQ(s.status, 0) << s.err;
    wait_for(job_ids(dir.file("job")));
    fs::remove(frame_name(dir.file("out"), "o", 3));
    fs::remove(frame_name(dir.file("out"), "o", 11));
    return dir.file("job");
}

// The manifest read back strictly: a line added, repeated or damaged, or a range or chunk past
// the frames, makes status and resume fail (exit 1) naming the manifest's line, and resume
// queues nothing. Before, an added "render ..." line became the resumed tasks' command, a
// range past the frames wrote out of bounds in status, a chunk past them read out of bounds
// in resume, and bad frames were the usage error "--frames: ..." (exit 2).
TEST(FarmJobFiles, DamagedManifestFailsNamingTheLineAndRunsNothing)
{
    NEED_CLUSTER();
    TempDir dir;
    const std::string job = finished_job(dir);
    const std::string manifest = job + "/manifest";
    const std::string pristine = read_file(manifest);
    const std::string owned = dir.file("OWNED");
    const auto line_of = [&](const std::string& key) {
        std::istringstream in(pristine);
        std::string line;
        for (int n = 1; std::getline(in, line); ++n)
            if (line.rfind(key + " ", 0) == 0) return n;
        return 0;
    };
    const auto with_line = [&](const std::string& key, const std::string& by) {
        std::string t = pristine;
        const size_t at = t.find("\n" + key + " ") + 1;
        t.replace(at, t.find('\n', at) - at, by);
        return t;
    };
    const int lines = static_cast<int>(std::count(pristine.begin(), pristine.end(), '\n'));
    struct Case {
        const char* what;
        std::string text;
        int line;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"an injected command line", pristine + "render touch " + owned + "\n", lines + 1, "holds a command"},
        {"a repeated key", pristine + "trellion /bin/sh\n", lines + 1, "again"},
        {"an unknown key", pristine + "script touch " + owned + "\n", lines + 1, "not a manifest key"},
        {"a carriage return", with_line("input", "input " + dir.file("in.%04d.png") + "\r"), line_of("input"),
            "carriage return"},
        {"a range past the frames", with_line("ranges-1", "ranges-1 1-5 6-10 11-99999"), line_of("ranges-1"),
            "is not within the frames 1-12"},
        {"a chunk past the frames", with_line("chunks", "chunks 1-5 6-10 11-99999"), line_of("chunks"),
            "is not within the frames 1-12"},
        {"frames that are no range", with_line("frames", "frames 1-twelve"), line_of("frames"), "'frames' is not"},
        {"an option with a command", with_line("option-1", "option-1 $(touch " + owned + ")"), line_of("option-1"),
            "is not \"--name value\""},
    };
    for (const Case& c : cases) {
        write_file(manifest, c.text);
        const std::string at = manifest + ":" + std::to_string(c.line) + ": ";
        for (const char* command : {"status", "resume"}) {
            const Result r = run_trellion({"farm", command, job});
            EXPECT_EQ(r.status, 1) << c.what << ", " << command << ": " << r.out << r.err;
            EXPECT_NE(r.err.find(at), std::string::npos) << c.what << ", " << command << ": " << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ", " << command << ": " << r.err;
        }
        EXPECT_EQ(read_file(manifest), c.text) << c.what;  // resume wrote nothing
        EXPECT_FALSE(fs::exists(job + "/resume-2.sh")) << c.what;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_FALSE(fs::exists(owned));
    EXPECT_FALSE(fs::exists(frame_name(dir.file("out"), "o", 3)));

    // The same folder as written resumes, and its script's command is the one rebuilt from
    // the manifest's fields.
    write_file(manifest, pristine);
    const Result r = run_trellion({"farm", "resume", job});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(manifest_value(job, "ranges-2"), "3 11");
    wait_for(job_ids(job));
    EXPECT_EQ(run_trellion({"farm", "status", job}).status, 0);
    EXPECT_NE(read_file(job + "/resume-2.sh").find(" --contrast 40 "), std::string::npos);
}

// A squeue that fails for any reason but the scheduler's own "no such job" leaves the tasks
// unknown: status says so (exit 3), resume refuses (exit 1) naming the error and queues
// nothing. Before, every failure was taken for a job gone, and resume queued running tasks
// again. The controller unreachable is the real squeue with a configuration whose controller
// port has no one listening.
TEST(FarmScheduler, FailureToAnswerIsUnknownNeverGone)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 6);
    fs::create_directories(dir.file("out"));
    const Result s = run_trellion({"farm", "submit", dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames",
        "1-6", "--chunk", "3", "--sbatch-arg=--hold", "--job-dir", dir.file("job")});
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string job = dir.file("job");
    const std::string id = manifest_value(job, "job-1");

    std::string conf = read_file(g_cluster + "/slurm.conf");
    conf = std::regex_replace(conf, std::regex("SlurmctldPort=\\d+"), "SlurmctldPort=26999");
    conf = std::regex_replace(conf, std::regex("MessageTimeout=\\d+"), "MessageTimeout=1");
    write_file(dir.file("unreachable.conf"), conf);
    fs::create_directories(dir.file("bin"));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const auto fake_squeue = [&](const std::string& name, const std::string& body) {
        fs::create_directories(dir.file(name));
        write_file(dir.file(name + "/squeue"), "#!/bin/sh\n" + body + "\n");
        fs::permissions(dir.file(name + "/squeue"), fs::perms::owner_all);
        return "PATH=" + dir.file(name) + ":" + path;
    };
    struct Case {
        const char* what;
        std::string env;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"the controller unreachable", "SLURM_CONF=" + dir.file("unreachable.conf"),
            "Unable to contact slurm controller"},
        {"a timeout",
            fake_squeue("timeout", "echo 'slurm_load_jobs error: Socket timed out on send/recv operation' >&2; exit 1"),
            "Socket timed out"},
        {"killed", fake_squeue("killed", "kill -9 $$"), "squeue was killed"},
        {"an answer that is no queue", fake_squeue("garbled", "echo 'Lorem ipsum dolor'"), "Lorem ipsum"},
        {"no squeue at all", "PATH=" + dir.file("bin"), "cannot run squeue"},
    };
    for (const Case& c : cases) {
        const Result st = run_program({"env", c.env, TRELLION_EXE, "farm", "status", job});
        EXPECT_EQ(st.status, 3) << c.what << ": " << st.out << st.err;
        EXPECT_NE(st.out.find("unknown: 6"), std::string::npos) << c.what << ": " << st.out;
        EXPECT_NE(st.out.find("state: unknown"), std::string::npos) << c.what << ": " << st.out;
        EXPECT_NE(st.out.find(c.says), std::string::npos) << c.what << ": " << st.out;
        EXPECT_EQ(st.out.find("ended without finishing"), std::string::npos) << c.what << ": " << st.out;
        const Result re = run_program({"env", c.env, TRELLION_EXE, "farm", "resume", job});
        EXPECT_EQ(re.status, 1) << c.what << ": " << re.out << re.err;
        EXPECT_NE(re.err.find("cannot tell whether tasks of this job are still queued or running"), std::string::npos)
            << c.what << ": " << re.err;
        EXPECT_NE(re.err.find(c.says), std::string::npos) << c.what << ": " << re.err;
        EXPECT_TRUE(manifest_value(job, "job-2").empty()) << c.what;
        EXPECT_FALSE(fs::exists(job + "/resume-2.sh")) << c.what;
    }

    // The real scheduler's word: held in the queue, then gone once cancelled and forgotten;
    // only then does resume queue the frames again.
    const Result held = run_trellion({"farm", "status", job});
    EXPECT_EQ(held.status, 3);
    EXPECT_NE(held.out.find("queued: 6"), std::string::npos) << held.out;
    ASSERT_EQ(run_program({"scancel", id}).status, 0);
    wait_for({id});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (run_program({"squeue", "--noheader", "--jobs=" + id}).status == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Result gone = run_trellion({"farm", "status", job});
    EXPECT_NE(gone.out.find("missing: 6"), std::string::npos) << gone.out;
    const Result dry = run_trellion({"farm", "resume", job, "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    EXPECT_NE(dry.out.find("ranges=(1-3 4-6)"), std::string::npos) << dry.out;
}

// Submit asks the scheduler first (sbatch --test-only) and refuses what no node could ever run,
// writing nothing; when sbatch then fails all the same, what submit made and queued goes. The
// failing sbatch is the real one behind a wrapper that refuses the real submission (or only
// the encode job's, which waits for the array).
TEST(FarmSubmit, RefusesWhatNoNodeCanRunAndLeavesNothingWhenSbatchFails)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 4);
    make_clip(dir.file("in.mp4"), {"-c:v", "libx264"}, 4, false);
    fs::create_directories(dir.file("out"));
    const std::string sbatch = run_program({"sh", "-c", "command -v sbatch"}).out;
    ASSERT_FALSE(sbatch.empty());
    const std::string real = sbatch.substr(0, sbatch.find('\n'));
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const auto wrapper = [&](const std::string& name, const std::string& refuse_when) {
        fs::create_directories(dir.file(name));
        write_file(dir.file(name + "/sbatch"),
            "#!/bin/bash\n"
            "case \" $* \" in *' --test-only '*) exec " +
                real + " \"$@\" ;; " + refuse_when +
                ") echo 'sbatch: error: Batch job submission failed: Socket timed out on send/recv operation' >&2; "
                "exit 1 "
                ";; esac\nexec " +
                real + " \"$@\"\n");
        fs::permissions(dir.file(name + "/sbatch"), fs::perms::owner_all);
        return "PATH=" + dir.file(name) + ":" + path;
    };
    struct Case {
        const char* what;
        std::string env;
        std::vector<std::string> args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"more cores than the node has", "",
            {dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames", "1-4", "--cpus-per-task", "64"},
            "Requested node configuration is not available"},
        {"a partition there is not", "",
            {dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames", "1-4", "--partition", "nosuch"},
            "invalid partition"},
        {"sbatch failing", wrapper("refuse-all", "*"),
            {dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames", "1-4"}, "Socket timed out"},
        {"the encode job's sbatch failing", wrapper("refuse-encode", "*' --dependency='*"),
            {dir.file("in.mp4"), dir.file("out/o.mkv"), "--chunk", "2", "--sbatch-arg=--hold"}, "Socket timed out"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"env"};
        if (!c.env.empty()) args.push_back(c.env);
        args.insert(args.end(), {TRELLION_EXE, "farm", "submit"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"--job-dir", dir.file("job")});
        const Result r = run_program(args);
        EXPECT_EQ(r.status, 1) << c.what << ": " << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
        EXPECT_FALSE(fs::exists(dir.file("job"))) << c.what;
        EXPECT_TRUE(fs::is_empty(dir.file("out"))) << c.what;
        // What was queued before the failure was cancelled: no job of ours waits or runs.
        const std::string active =
            run_program({"squeue", "--noheader", "--array", "--states=PENDING,RUNNING", "--format=%i %j"}).out;
        EXPECT_EQ(active.find("trellion:"), std::string::npos) << c.what << ": " << active;
    }
}

// farm cancel cancels what is still queued or running and nothing else; status gives the
// scheduler's reason a queued task waits; resume may change the resources, checked as submit
// checks them.
TEST(FarmCancel, CancelsWhatIsQueuedAndResumeMayChangeResources)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 6);
    const Result s = run_trellion({"farm", "submit", dir.file("in.%04d.png"), dir.file("out/o.%04d.png"), "--frames",
        "1-6", "--chunk", "3", "--sbatch-arg=--hold", "--job-dir", dir.file("job")});
    ASSERT_EQ(s.status, 0) << s.err;
    const std::string job = dir.file("job");
    const std::string id = manifest_value(job, "job-1");
    const Result held = run_trellion({"farm", "status", job});
    EXPECT_EQ(held.status, 3);
    EXPECT_NE(held.out.find("task 0 of slurm job " + id + " waits: JobHeldUser"), std::string::npos) << held.out;

    const Result c = run_trellion({"farm", "cancel", job});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("cancelled slurm job " + id), std::string::npos) << c.out;
    wait_for({id});
    const Result st = run_trellion({"farm", "status", job});
    EXPECT_NE(st.out.find("missing: 6"), std::string::npos) << st.out;
    const Result again = run_trellion({"farm", "cancel", job});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.out.find("nothing to cancel"), std::string::npos) << again.out;

    const Result too_many = run_trellion({"farm", "resume", job, "--cpus-per-task", "64"});
    EXPECT_EQ(too_many.status, 1) << too_many.out;
    EXPECT_NE(too_many.err.find("Requested node configuration is not available"), std::string::npos) << too_many.err;
    EXPECT_TRUE(manifest_value(job, "job-2").empty());
    EXPECT_TRUE(manifest_value(job, "cpus-per-task").empty());
    const Result more = run_trellion({"farm", "resume", job, "--cpus-per-task", "2", "--time", "10:00"});
    ASSERT_EQ(more.status, 0) << more.err;
    EXPECT_EQ(manifest_value(job, "cpus-per-task"), "2");
    const std::string id2 = manifest_value(job, "job-2");
    const Result shown = run_program({"scontrol", "show", "job", id2});
    EXPECT_NE(shown.out.find("NumCPUs=2"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("TimeLimit=00:10:00"), std::string::npos) << shown.out;
    ASSERT_EQ(run_program({"scontrol", "release", id2}).status, 0);
    wait_for({id2});
    EXPECT_EQ(run_trellion({"farm", "status", job}).status, 0);
}

// Without --frames a pattern input's frames on disk are the job's, as in a render; the
// output's folders are made as a render makes them; a clip job's frames go once the clip is
// made, unless --keep-frames.
TEST(FarmSubmit, TakesTheFramesOnDiskMakesTheFoldersAndRemovesAClipsFrames)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 7);
    const Result s = run_trellion({"farm", "submit", dir.file("in.%04d.png"), dir.file("new/deeper/o.%04d.png"),
        "--chunk", "3", "--job-dir", dir.file("job")});
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.err.find("frames 1-7 found on disk"), std::string::npos) << s.err;
    wait_for(job_ids(dir.file("job")));
    const Result st = run_trellion({"farm", "status", dir.file("job")});
    EXPECT_EQ(st.status, 0) << st.out;
    EXPECT_NE(st.out.find("complete: 7"), std::string::npos) << st.out;

    fs::remove(dir.file("in.0004.png"));
    const Result gaps =
        run_trellion({"farm", "submit", dir.file("in.%04d.png"), dir.file("g/o.%04d.png"), "--dry-run"});
    EXPECT_EQ(gaps.status, 2) << gaps.out;
    EXPECT_NE(gaps.err.find("have gaps"), std::string::npos) << gaps.err;

    make_clip(dir.file("in.mp4"), {"-c:v", "libx264"}, 6, false);
    for (const bool keep : {false, true}) {
        const std::string name = keep ? "kept" : "removed";
        std::vector<std::string> args = {
            "farm", "submit", dir.file("in.mp4"), dir.file(name + ".mkv"), "--chunk", "4", "--job-dir", dir.file(name)};
        if (keep) args.push_back("--keep-frames");
        const Result c = run_trellion(args);
        ASSERT_EQ(c.status, 0) << c.err;
        wait_for(job_ids(dir.file(name)));
        const Result cs = run_trellion({"farm", "status", dir.file(name)});
        EXPECT_EQ(cs.status, 0) << name << ": " << cs.out;
        EXPECT_NE(cs.out.find("complete: 6"), std::string::npos) << name << ": " << cs.out;
        EXPECT_EQ(fs::exists(dir.file(name + "/frames")), keep) << name;
        EXPECT_EQ(
            run_trellion({"farm", "resume", dir.file(name)}).out.find("nothing to queue") != std::string::npos, true)
            << name;
    }
}

struct Forwarded {
    std::vector<std::string> args;          // after INPUT and OUTPUT
    const char* input;                      // "png": frames; "clip": a clip
    const char* output;                     // a frame pattern or a clip
    std::vector<std::string> task_words;    // in the tasks' command, in this order
    std::vector<std::string> encode_words;  // in the encode's command (a clip OUTPUT)
};

// The render options of a job reach the commands its scripts run: the image options the tasks',
// the clip's the encode's; a frame range's timecode is the job's first frame's in every task.
TEST(FarmSubmit, ForwardsTheRenderOptionsToItsTasksAndEncode)
{
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 4);
    make_clip(dir.file("in.mp4"), {"-c:v", "libx264"}, 30);
    const Forwarded cases[] = {
        {{"--layer", "data", "--alpha", "straight", "--max-memory", "512M"}, "png", "o.%04d.png",
            {"--layer data --alpha straight --max-memory 536870912"}, {}},
        {{"--output-colorspace", "linear"}, "png", "o.%04d.exr", {"--output-colorspace linear"}, {}},
        {{"--frames", "3-26", "--timecode", "01:00:00:00"}, "clip", "f.%04d.exr",
            {"--timecode 01:00:00:00 --timecode-at 3"}, {}},
        {{"--colorspace", "linear", "--output-colorspace", "Rec709", "--timecode", "10:00:00:00"}, "png", "c.mov",
            {"--colorspace linear --output-colorspace sRGB"}, {"--timecode 10:00:00:00 --output-colorspace Rec709"}},
        {{"--audio-codec", "aac"}, "clip", "c.mp4", {}, {"--audio-codec aac"}},
    };
    for (const Forwarded& c : cases) {
        SCOPED_TRACE(c.output);
        std::vector<std::string> args = {"farm", "submit",
            std::string(c.input) == "png" ? dir.file("in.%04d.png") : dir.file("in.mp4"), dir.file(c.output),
            "--dry-run", "--chunk", "5"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Result r = run_trellion(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const size_t encode = r.out.find("encode.sh");
        const std::string tasks = r.out.substr(0, encode),
                          encoding = encode == std::string::npos ? "" : r.out.substr(encode);
        for (const std::string& w : c.task_words) EXPECT_NE(tasks.find(w), std::string::npos) << w << "\n" << r.out;
        for (const std::string& w : c.encode_words)
            EXPECT_NE(encoding.find(w), std::string::npos) << w << "\n" << r.out;
        // What only the encode takes never reaches the tasks.
        EXPECT_EQ(tasks.find("--audio-codec"), std::string::npos) << r.out;
        if (encode != std::string::npos) {
            EXPECT_EQ(tasks.find("--timecode"), std::string::npos) << r.out;
        }
    }
    // Refused as a local render refuses them, before anything is written.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{dir.file("in.%04d.png"), dir.file("r.%04d.png"), "--audio-codec", "aac"}, "applies only to a video OUTPUT"},
        {{dir.file("in.%04d.png"), dir.file("r.mp4"), "--audio-codec", "aac"}, "frames have none"},
        {{dir.file("in.%04d.png"), dir.file("r.%04d.png"), "--timecode", "01:00:00:00"}, "--timecode applies"},
        {{dir.file("in.mp4"), dir.file("r.%04d.png"), "--timecode", "1:00:00:00"}, "HH:MM:SS:FF"},
        {{dir.file("in.%04d.png"), dir.file("r.%04d.png"), "--layer", "window"}, "--layer"},
        {{dir.file("in.%04d.png"), dir.file("r.%04d.png"), "--max-memory", "1M"}, "--max-memory"},
        {{dir.file("in.%04d.png"), dir.file("r.%04d.png"), "--output-colorspace", "NoSuchSpace"},
            "--output-colorspace"},
    };
    for (const auto& [words, says] : refused) {
        std::vector<std::string> args = {"farm", "submit"};
        args.insert(args.end(), words.begin(), words.end());
        args.push_back("--dry-run");
        const Result r = run_trellion(args);
        EXPECT_EQ(r.status, 2) << says << ": " << r.out;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    }
}

// On the cluster: each task of frames written from a clip gives its frames the timecode of the
// range's first frame plus their place in it, and the encode job gives a clip --timecode.
TEST(FarmClip, TimecodeOfARangeHoldsAcrossTasks)
{
    NEED_CLUSTER();
    if (run_program({"oiiotool", "--help"}).status == 127) GTEST_SKIP() << "oiiotool is not installed";
    TempDir dir;
    const std::string clip = dir.file("tc.mov");
    make_timecoded_clip(clip, 2);
    fs::create_directories(dir.file("exr"));
    const Result own = run_trellion({"farm", "submit", clip, dir.file("exr/e.%04d.exr"), "--frames", "10-29", "--chunk",
        "6", "--layer", "data", "--max-memory", "256M", "--job-dir", dir.file("job1")});
    ASSERT_EQ(own.status, 0) << own.err;
    const Result given = run_trellion({"farm", "submit", clip, dir.file("exr/g.%04d.exr"), "--frames", "10-29",
        "--chunk", "6", "--timecode", "02:00:00:00", "--job-dir", dir.file("job2")});
    ASSERT_EQ(given.status, 0) << given.err;
    const Result encoded = run_trellion({"farm", "submit", clip, dir.file("given.mov"), "--frames", "24-47", "--chunk",
        "8", "--timecode", "03:00:00:00", "--job-dir", dir.file("job3")});
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    for (const char* job : {"job1", "job2", "job3"}) wait_for(job_ids(dir.file(job)));
    for (const char* job : {"job1", "job2", "job3"})
        EXPECT_EQ(run_trellion({"farm", "status", dir.file(job)}).status, 0) << job;
    const std::pair<const char*, const char*> frames[] = {{"e.0010.exr", "01:00:00:10"}, {"e.0016.exr", "01:00:00:16"},
        {"e.0029.exr", "01:00:01:05"}, {"g.0010.exr", "02:00:00:00"}, {"g.0016.exr", "02:00:00:06"},
        {"g.0029.exr", "02:00:00:19"}};
    for (const auto& [file, timecode] : frames)
        EXPECT_EQ(frame_timecode(dir.file(std::string("exr/") + file)), timecode) << file;
    EXPECT_EQ(clip_timecode(dir.file("given.mov")), "03:00:00:00");
}

// A clip made by the farm from frames in another colour space, with a timecode and the other
// space written out, is the local render's, byte for byte: its tasks' frames are the look's
// sRGB and the encode converts, and both record the same look.
TEST(FarmClip, ColourSpacesAndTimecodeOfAClipAreTheLocalRenders)
{
    NEED_CLUSTER();
    TempDir dir;
    make_frames(dir.file("in.%04d.png"), 12);
    const std::vector<std::string> options = {"--frames", "1-12", "--colorspace", "linear", "--output-colorspace",
        "Rec709", "--timecode", "10:00:00:00", "--contrast", "30"};
    std::vector<std::string> farm = {"farm", "submit", dir.file("in.%04d.png"), dir.file("farm.mkv"), "--chunk", "5",
        "--cpus-per-task", "1", "--job-dir", dir.file("job")};
    farm.insert(farm.end(), options.begin(), options.end());
    const Result s = run_trellion(farm);
    ASSERT_EQ(s.status, 0) << s.err;
    wait_for(job_ids(dir.file("job")));
    EXPECT_EQ(run_trellion({"farm", "status", dir.file("job")}).status, 0);
    std::vector<std::string> local = {"render", dir.file("in.%04d.png"), dir.file("local.mkv"), "-q", "--threads", "1"};
    local.insert(local.end(), options.begin(), options.end());
    const Result l = run_trellion(local);
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(read_file(dir.file("farm.mkv")) == read_file(dir.file("local.mkv")));
    EXPECT_EQ(clip_timecode(dir.file("farm.mkv")), "10:00:00:00");
}

// A task of a clip decodes from the key frame before the last one at or before its range, not
// from the clip's start, and still numbers every frame as a decode from the start does.
TEST(FarmClip, TaskDecodesFromAKeyFrameBeforeItsRange)
{
    TempDir dir;
    for (const char* ext : {".mp4", ".mkv"}) {
        const std::string clip = dir.file(std::string("in") + ext);
        make_clip(clip, {"-c:v", "libx264", "-bf", "2", "-x264-params", "keyint=8:min-keyint=8:scenecut=0"}, 60, false);
        std::vector<int64_t> all, skipped;
        for (int64_t skip : {0, 37}) {
            trellion::video::VideoReader reader(clip);
            reader.skip_to(skip);
            AVFrame* picture = av_frame_alloc();
            AVPacket* packet = av_packet_alloc();
            std::vector<int64_t>& numbers = skip ? skipped : all;
            int64_t counted = 0;
            for (;;) {
                const auto item = reader.next(picture, packet);
                if (item == trellion::video::VideoReader::Item::End) break;
                if (item == trellion::video::VideoReader::Item::Packet) {
                    av_packet_unref(packet);
                    continue;
                }
                numbers.push_back(reader.counting() ? reader.number_of(picture->best_effort_timestamp) : counted++);
                av_frame_unref(picture);
            }
            av_frame_free(&picture);
            av_packet_free(&packet);
        }
        ASSERT_EQ(all.size(), 60u) << ext;
        ASSERT_EQ(skipped.size(), 36u) << ext;  // frames 24-59: key frames at 0, 8, ... 32
        for (size_t i = 0; i < skipped.size(); ++i) EXPECT_EQ(skipped[i], int64_t(24 + i)) << ext;
    }
}

// The node's size goes into slurm.conf as given: anything but a whole number is refused before
// a folder is made or a daemon started.
TEST(OneNodeClusterScript, RefusesSizesThatAreNotWholeNumbers)
{
    struct Case {
        const char* what;
        std::vector<std::string> size;
        const char* names;
    };
    const Case cases[] = {
        {"no cores", {"0"}, "CPUS"},
        {"a word for cores", {"four"}, "CPUS"},
        {"too many cores", {"10000"}, "CPUS"},
        {"a line in the cores", {"4\nPartitionName=x"}, "CPUS"},
        {"a unit on the memory", {"4", "16G"}, "MEMORY"},
        {"a negative memory", {"4", "-1"}, "MEMORY"},
        {"a setting after the memory", {"4", "1024 Weight=1"}, "MEMORY"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string cluster = dir.file("cluster");
        std::vector<std::string> argv = {"bash", CLUSTER_SCRIPT, "up", cluster};
        argv.insert(argv.end(), c.size.begin(), c.size.end());
        const Result r = run_program(argv);
        EXPECT_EQ(r.status, 2) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.names), std::string::npos) << c.what << "\n" << r.err;
        EXPECT_FALSE(fs::exists(cluster)) << c.what;
    }
}

// The node is as declared, whatever the machine has, with the partition the README's examples
// name; without a memory it has the machine's.
TEST(OneNodeClusterScript, DeclaresTheNodeAsGiven)
{
    NEED_CLUSTER();
    const Result r = run_program({"sinfo", "-h", "-N", "-o", "%c %m %P"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    long long kib = 0;
    while (meminfo >> key && key != "MemTotal:") meminfo.ignore(1 << 20, '\n');
    meminfo >> kib;
    EXPECT_EQ(r.out, "4 " + std::to_string(kib / 1024) + " render*\n");
}

}  // namespace
