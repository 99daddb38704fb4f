// trellion preview without a browser: the pictures it serves against trellion render, the
// latest-change-wins rule, and its defences (token, Host, Origin, paths, floods, Ctrl-C), all
// against the real binary serving on the loopback address.
#include "tests/support/images.h"
#include "tests/support/support.h"

#include "host/render/downsample.h"
#include "host/io/image_io.h"
#include "host/module/plugin_host.h"
#include "host/module/params.h"
#include "host/preview/preview.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using trellion_test::TempDir;

// A `trellion preview` child process, serving until stopped; its address read from its output.
class Server {
public:
    // err: a file for its standard error, else the test's own.
    explicit Server(const std::vector<std::string>& args, const std::string& err = "")
    {
        int out[2];
        // Both ends are closed when another program is run, so a child started elsewhere does not
        // keep a copy of the write end; such a copy would keep the read below from seeing the end
        // of the output.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        trellion_test::Launch launch;
        launch.argv = trellion_test::trellion_argv({"preview", "--no-open", "--threads", "4"});
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.in = "";
        launch.out_fd = out[1];
        launch.err = err;
        // The destructor does not run when the constructor throws, so the pipe has to be closed
        // here by hand.
        try {
            pid_ = trellion_test::start_program(launch);
        } catch (...) {
            close(out[0]);
            close(out[1]);
            throw;
        }
        // The child has its own copy of the write end. Were this one left open, a child that ended
        // without printing its address would leave the read below waiting forever, since the pipe
        // would still have a writer.
        close(out[1]);
        std::string text;
        char buffer[256];
        const std::regex address("http://127\\.0\\.0\\.1:([0-9]+)/\\?t=([0-9a-f]+)");
        std::smatch m;
        while (!std::regex_search(text, m, address)) {
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
        }
        close(out[0]);
        // Searched again because the loop may have ended without a match, for example when the
        // server refused its arguments. The groups in m point into text, which must not change
        // until both are copied out.
        if (!std::regex_search(text, m, address)) throw std::runtime_error("no address in: " + text);
        port = std::stoi(m[1]);
        token = m[2];
    }
    ~Server() { stop(SIGTERM); }

    // Ends it with signal; returns how it ended (wait status).
    int stop(int signal)
    {
        // A test may stop the server itself before the destructor does so again; the second call
        // returns the first status. Without this line it would call kill with -1, which signals
        // every process the user may signal.
        if (pid_ <= 0) return status_;
        kill(pid_, signal);
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return status_;
    }
    pid_t pid() const { return pid_; }

    httplib::Client client() const
    {
        httplib::Client c("127.0.0.1", port);
        c.set_read_timeout(60, 0);
        return c;
    }
    std::string with_token(const std::string& path) const
    {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "t=" + token;
    }

    int port = 0;
    std::string token;

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// Reads one line of the kernel's status of a process, in kB; field includes its colon. VmRSS is
// the memory resident now, VmHWM the highest it has been. stol skips the blanks before the number
// and stops at the unit. The result is -1 when the process is gone or the field is missing.
long resident_kb(pid_t pid, const char* field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field) + 1));
    return -1;
}

// The RGB samples of an 8-bit picture the server sent.
std::vector<uint16_t> rgb_of(const std::string& rgba)
{
    std::vector<uint16_t> out;
    // Every fourth byte is alpha, which the comparison leaves out. The cast matters where char is
    // signed: a sample of 200 would otherwise widen to 65480.
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3) out.push_back(static_cast<uint8_t>(rgba[i]));
    return out;
}

// Gives the samples in the same order as the overload above, row by row and red, green, blue, so
// that the two results can be compared with ==.
std::vector<uint16_t> rgb_of(const trellion_test::FileImage& image)
{
    std::vector<uint16_t> out;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c) out.push_back(image.at(x, y, c));
    return out;
}

TEST(Downsample, EachPixelIsTheRoundedMeanOfItsBlock)
{
    struct Case {
        int width, height, factor, bits;
    };
    // The sizes cover partial blocks at the right and bottom edges, a factor larger than the
    // picture and a factor of 1. For 7 by 5 at factor 2 the result is 4 by 3, and its last pixel
    // comes from a single source pixel.
    for (const Case c : {Case{7, 5, 2, 8}, Case{9, 4, 4, 16}, Case{3, 3, 8, 8}, Case{6, 6, 1, 16}, Case{1, 1, 4, 8}}) {
        trellion::Frame in;
        in.allocate(c.width, c.height, c.bits);
        const int top = c.bits == 16 ? 32768 : 255;
        for (int i = 0; i < c.width * c.height; ++i) {
            // Each channel gets its own multiplier, so that a mean taken from the wrong channel
            // shows. The order is alpha, red, green, blue, so the green compared below is v[2].
            const int v[4] = {
                (i * 37) % (top + 1), (i * 101 + 7) % (top + 1), (i * 13 + 1) % (top + 1), (i * 7) % (top + 1)};
            if (c.bits == 16)
                in.p16[i] = PF_Pixel16{uint16_t(v[0]), uint16_t(v[1]), uint16_t(v[2]), uint16_t(v[3])};
            else
                in.p8[i] = PF_Pixel{uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])};
        }
        trellion::Frame out;
        trellion::downsample_frame(in, c.factor, out);
        ASSERT_EQ(out.width, (c.width + c.factor - 1) / c.factor);
        ASSERT_EQ(out.height, (c.height + c.factor - 1) / c.factor);
        for (int oy = 0; oy < out.height; ++oy)
            for (int ox = 0; ox < out.width; ++ox) {
                // n counts the source pixels really inside the picture. A block cut off at the
                // edge is divided by its own size, not by the factor squared, or the edges would
                // darken.
                long sum = 0, n = 0;
                for (int y = oy * c.factor; y < std::min(c.height, (oy + 1) * c.factor); ++y)
                    for (int x = ox * c.factor; x < std::min(c.width, (ox + 1) * c.factor); ++x, ++n)
                        sum += c.bits == 16 ? in.p16[y * c.width + x].green : in.p8[y * c.width + x].green;
                const long want = (sum + n / 2) / n;  // half up
                const long got = c.bits == 16 ? out.p16[oy * out.width + ox].green : out.p8[oy * out.width + ox].green;
                EXPECT_EQ(got, want) << c.width << "x" << c.height << " /" << c.factor << " at " << ox << "," << oy;
            }
    }
}

// The session, in process: stale requests are dropped, and a region is the full render's part.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        trellion_test::write_test_image(dir.file("in.png"), 96, 64, 3, 8);
        plugin = trellion::load_plugin(TRELLION_MODULE);
        options.input = dir.file("in.png");
        session =
            std::make_unique<trellion::preview::Session>(*plugin, options, trellion::preview::open_frames(options));
    }
    // Members are destroyed in reverse order, so the session goes first, then the options and the
    // plug-in it was made from, and the folder last. Keep this order.
    TempDir dir;
    std::unique_ptr<trellion::Plugin> plugin;
    trellion::preview::PreviewOptions options;
    std::unique_ptr<trellion::preview::Session> session;
};

TEST_F(SessionTest, AnOlderRequestThanOneSeenIsDropped)
{
    using trellion::preview::Session;
    trellion::preview::View view;
    view.values = trellion::default_values(*plugin);
    trellion::preview::Picture picture;
    // 5 is now the newest number seen for the after picture, so 3 is dropped; 4 passes on the
    // other channel, which has seen none; and 6 passes because a stale request leaves the channel
    // usable.
    EXPECT_EQ(session->render(view, Session::kAfter, 5, picture), Session::Result::Shown);
    EXPECT_EQ(session->render(view, Session::kAfter, 3, picture), Session::Result::Stale);
    // Channels count separately.
    EXPECT_EQ(session->render(view, Session::kBefore, 4, picture), Session::Result::Shown);
    EXPECT_EQ(session->render(view, Session::kAfter, 6, picture), Session::Result::Shown);
}

TEST_F(SessionTest, RegionIsThatPartOfTheFullRender)
{
    using trellion::preview::Session;
    trellion::preview::View view;
    // A strong vignette: the corners differ from the centre.
    view.values = trellion::resolve_values(plugin->params, {{"vignetting-amount", "200"}});
    trellion::preview::Picture full, part;
    ASSERT_EQ(session->render(view, Session::kAfter, 1, full), Session::Result::Shown);
    // Left, top, right, bottom, with right and bottom outside the region: 60 - 10 = 50 wide and 49
    // - 5 = 44 high. Pixel 0,0 of the part is therefore pixel 10,5 of the full picture.
    view.region = FxRect{10, 5, 60, 49};
    ASSERT_EQ(session->render(view, Session::kRegion, 1, part), Session::Result::Shown);
    ASSERT_EQ(part.width, 50);
    ASSERT_EQ(part.height, 44);
    // The strong vignette gives the comparison its force: an effect centred on the region instead
    // of the whole picture would put the changed corners elsewhere.
    for (int y = 0; y < part.height; ++y)
        for (int x = 0; x < part.width * 4; ++x)
            ASSERT_EQ(part.rgba[(y * part.width) * 4 + x], full.rgba[((y + 5) * full.width + 10) * 4 + x])
                << x << "," << y;
}

TEST(PreviewServer, PicturesAreTrellionRenderAtThatDownsampling)
{
    TempDir dir;
    // Neither side divides by 2 or 4, so edge blocks are partial in the downsampled cases: at 4
    // the picture is 76 by 51.
    trellion_test::write_test_image(dir.file("in.png"), 301, 203, 3, 8);
    Server server({dir.file("in.png")});
    auto client = server.client();
    struct Case {
        int res;
        std::vector<std::string> look;  // option, value
    };
    for (const Case& c : {Case{1, {}}, Case{2, {"vignetting-amount", "160"}},
             Case{4, {"x-process-type", "Vintage", "dodge", "200.5"}}}) {
        // Each case sends sequence number 1 to the same server and expects a picture: a number
        // equal to the newest seen is not older, so it is not dropped.
        std::string query = "/api/picture?seq=1&res=" + std::to_string(c.res);
        std::vector<std::string> args = {
            "render", dir.file("in.png"), dir.file("want.png"), "-y", "-q", "--downsample", std::to_string(c.res)};
        for (size_t i = 0; i < c.look.size(); i += 2) {
            query += "&" + c.look[i] + "=" + c.look[i + 1];
            args.push_back("--" + c.look[i]);
            args.push_back(c.look[i + 1]);
        }
        auto res = client.Get(server.with_token(query));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
        ASSERT_EQ(trellion_test::run_trellion(args).status, 0);
        const trellion_test::FileImage want = trellion_test::read_file_image(dir.file("want.png"));
        EXPECT_EQ(res->get_header_value("X-Width"), std::to_string(want.width));
        EXPECT_EQ(res->get_header_value("X-Height"), std::to_string(want.height));
        EXPECT_TRUE(rgb_of(res->body) == rgb_of(want)) << "res " << c.res;
    }
}

TEST(PreviewServer, EveryRequestNeedsTheToken)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    Server server({dir.file("in.png")});
    auto client = server.client();
    // As long as the real token, so that a check of the length alone would let it through and fail
    // the test. The third request sends the real token less its first character, in the header
    // instead of the query.
    const std::string wrong(server.token.size(), '0');
    for (const std::string path :
        {"/", "/preview.js", "/api/info", "/api/picture?seq=1", "/api/preset", "/api/stats"}) {
        auto none = client.Get(path);
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 401) << path;
        auto bad = client.Get(path + std::string(path.find('?') == std::string::npos ? "?" : "&") + "t=" + wrong);
        EXPECT_EQ(bad->status, 401) << path;
        auto shorter = client.Get(path, {{"X-Trellion-Token", server.token.substr(1)}});
        EXPECT_EQ(shorter->status, 401) << path;
        // With the token the same path answers 200, which shows that the refusals above came from
        // the token and not from an unknown path.
        auto good = client.Get(server.with_token(path));
        EXPECT_EQ(good->status, 200) << path;
    }
    // The Origin is the page's own, so the missing token alone has to stop this request; the
    // folder listing shows that no file was written.
    auto post = client.Post("/api/output", {{"Origin", "http://127.0.0.1:" + std::to_string(server.port)}},
        "output=" + dir.file("x.png"), "application/x-www-form-urlencoded");
    EXPECT_EQ(post->status, 401);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});
}

TEST(PreviewServer, ForeignHostAndOriginAreRefused)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    Server server({dir.file("in.png")});
    auto client = server.client();
    const std::string port = std::to_string(server.port);
    // The Host has to match in name and port: a port left out, a wrong port and another address of
    // the loopback network are refused along with a foreign name.
    for (const std::string& host :
        std::vector<std::string>{"evil.example:" + port, "127.0.0.1", "127.0.0.1:1", "127.0.0.2:" + port, ""}) {
        auto res = client.Get(server.with_token("/api/info"), {{"Host", host}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 421) << host;
    }
    EXPECT_EQ(client.Get(server.with_token("/api/info"), {{"Host", "localhost:" + port}})->status, 200);

    const std::string body = "output=" + dir.file("out.png");
    // The scheme and port of the Origin count as well as its host. An empty entry sends no header,
    // since a POST without an Origin is refused too.
    for (const std::string& origin : std::vector<std::string>{
             "http://evil.example", "http://127.0.0.1:1", "null", "https://127.0.0.1:" + port, ""}) {
        httplib::Headers headers;
        if (!origin.empty()) headers.emplace("Origin", origin);
        auto res = client.Post(server.with_token("/api/output"), headers, body, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 403) << "Origin: " << origin;
    }
    // A read with a foreign Origin is refused, though the read with the localhost name above
    // succeeds without one: the header may be missing on a GET, but not wrong.
    auto read = client.Get(server.with_token("/api/info"), {{"Origin", "http://evil.example"}});
    EXPECT_EQ(read->status, 403);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});

    // From the page's own origin the render is made, and an existing file is not replaced
    // unless asked.
    const httplib::Headers own = {{"Origin", "http://127.0.0.1:" + port}};
    auto made =
        client.Post(server.with_token("/api/output"), own, body + "&dodge=180", "application/x-www-form-urlencoded");
    ASSERT_EQ(made->status, 200) << made->body;
    // The POST answers before the render is finished, so its state is polled, for at least 4 s in
    // all (200 times 20 ms). If it is still not done by then, the comparison of the files below
    // fails.
    for (int i = 0; i < 200; ++i) {
        if (client.Get(server.with_token("/api/output"))->body.find("\"done\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(trellion_test::run_trellion({"render", dir.file("in.png"), dir.file("want.png"), "-q", "--dodge", "180"})
                  .status,
        0);
    EXPECT_EQ(trellion_test::read_file(dir.file("out.png")), trellion_test::read_file(dir.file("want.png")));
    // This body lacks dodge=180, so had the file been replaced, it would no longer equal want.png.
    auto again = client.Post(server.with_token("/api/output"), own, body, "application/x-www-form-urlencoded");
    EXPECT_EQ(again->status, 409);
    EXPECT_NE(again->body.find("exists"), std::string::npos);
    EXPECT_EQ(trellion_test::read_file(dir.file("out.png")), trellion_test::read_file(dir.file("want.png")));
}

TEST(PreviewServer, NoRequestReachesAFile)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    trellion_test::write_file(dir.file("secret.txt"), "the secret words\n");
    Server server({dir.file("in.png")});
    const std::string secret = dir.file("secret.txt");
    // Dot segments plain and percent-encoded, absolute paths, an encoded zero byte and the input
    // picture itself. Each request carries a valid token, so the refusal has to come from the
    // path.
    const std::string paths[] = {"/../secret.txt", "/..%2fsecret.txt", "/%2e%2e/%2e%2e/etc/passwd", "/" + secret,
        "//" + secret, "/preview.js/../../secret.txt", "/api/../../../etc/passwd", "/%2F" + secret.substr(1),
        "/index.html%00.js", "/./preview.js/..", "/etc/passwd", "/api/info/../../secret.txt", "/in.png",
        "/" + dir.file("in.png")};
    // Raw request lines, so that no client tidies the path first.
    for (const std::string& path : paths) {
        httplib::Client client("127.0.0.1", server.port);
        auto res = client.Get(server.with_token(path));
        ASSERT_TRUE(res) << path;
        EXPECT_NE(res->status, 200) << path;
        EXPECT_EQ(res->body.find("secret words"), std::string::npos) << path;
        EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
    }
    // Parameters naming files are values to parse, never paths.
    auto client = server.client();
    auto res = client.Get(server.with_token("/api/picture?seq=1&frame=../../etc/passwd"));
    EXPECT_EQ(res->status, 400);
    res = client.Get(server.with_token("/api/preset?dodge=" + secret));
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(res->body.find("secret words"), std::string::npos);
}

TEST(PreviewServer, AFloodOfChangesKeepsRendersAndMemoryBounded)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 1000, 750, 3, 8);
    Server server({dir.file("in.png")});
    {
        auto client = server.client();
        // A first full picture lets the server make its lasting allocations before memory is
        // measured, so that settled is a fair base.
        ASSERT_EQ(client.Get(server.with_token("/api/picture?seq=1&res=1"))->status, 200);
    }
    const long settled = resident_kb(server.pid(), "VmRSS:");
    // Shared by all senders and continued from the 1 used above. The numbers are unique, but
    // threads may overtake each other, so a request can arrive after a newer one.
    std::atomic<uint64_t> seq{1};
    std::atomic<int> shown{0}, failed{0};
    // 20 clients at once, each sending changes as fast as it is answered.
    auto flood = [&] {
        std::vector<std::thread> senders;
        for (int t = 0; t < 20; ++t)
            senders.emplace_back([&, t] {
                httplib::Client client("127.0.0.1", server.port);
                client.set_read_timeout(300, 0);
                for (int i = 0; i < 10; ++i) {
                    const uint64_t n = ++seq;
                    auto res = client.Get(server.with_token(
                        "/api/picture?res=1&seq=" + std::to_string(n) + "&dodge=" + std::to_string((n * 7 + t) % 255)));
                    // 204 and 503 count as answers, not failures: under a flood a change may go
                    // without a picture, but each request has to be answered.
                    if (!res || (res->status != 200 && res->status != 204 && res->status != 503))
                        ++failed;
                    else if (res->status == 200)
                        ++shown;
                }
            });
        for (auto& s : senders) s.join();
    };
    flood();
    const long first_peak = resident_kb(server.pid(), "VmHWM:");
    flood();
    // VmHWM does not fall again, so the difference between the two peaks is what the second flood
    // added to the first. The same amount of work done again should add little if nothing piles
    // up.
    const long second_peak = resident_kb(server.pid(), "VmHWM:");
    EXPECT_EQ(failed.load(), 0);
    EXPECT_GT(shown.load(), 0);
    auto client = server.client();
    const std::string stats = client.Get(server.with_token("/api/stats"))->body;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(stats, m, std::regex("\"inFlightMax\":([0-9]+),\"waitingMax\":([0-9]+)"))) << stats;
    EXPECT_EQ(std::stoi(m[1]), 1) << stats;
    EXPECT_LE(std::stoi(m[2]), trellion::preview::Session::kMaxWaiting + 6) << stats;
#if !TRELLION_SANITIZED
    // 400 pictures of 3 MB were asked for; twice as many changes take no more memory, and only
    // a few pictures are held at a time. (Under the sanitizers freed memory is held back in a
    // quarantine of its own size, so memory is measured without them.)
    EXPECT_LT(second_peak - first_peak, 32 * 1024)
        << "first " << first_peak << " kB, then " << second_peak << " kB; " << stats;
    // One picture is 1000 * 750 * 4 bytes, or 3 MB, so holding on to the 200 that a single flood
    // asks for would take about 600 MB, far past this limit of 96 MB.
    EXPECT_LT(second_peak - settled, 96 * 1024) << "settled " << settled << " kB, peak " << second_peak << " kB";
#else
    (void)settled;
    (void)first_peak;
    (void)second_peak;
#endif
}

TEST(PreviewServer, CtrlCLeavesNothingBehind)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 2400, 1800, 3, 8);
    Server server({dir.file("in.png")});
    auto client = server.client();
    const std::string port = std::to_string(server.port);
    auto res = client.Post(server.with_token("/api/output"), {{"Origin", "http://127.0.0.1:" + port}},
        "output=" + dir.file("out.tif"), "application/x-www-form-urlencoded");
    ASSERT_EQ(res->status, 200) << res->body;
    const int status = server.stop(SIGINT);
    EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0));
    // Either the render was complete or nothing of it is left; the port is free again.
    for (const auto& name : dir.list()) EXPECT_TRUE(name == "in.png" || name == "out.tif") << name;
    httplib::Client after("127.0.0.1", server.port);
    after.set_connection_timeout(1, 0);
    EXPECT_FALSE(after.Get("/"));
}

TEST(PreviewServer, ClipFramesAreScrubbed)
{
    TempDir dir;
    // A short lossless clip made by FFmpeg: each frame differs.
    const std::string clip = dir.file("clip.mkv");
    if (trellion_test::run_program(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=0.5", "-c:v", "ffv1",
                "-pix_fmt", "rgb24", "-y", clip})
            .status != 0)
        GTEST_SKIP() << "ffmpeg could not make a clip";
    Server server({clip});
    auto client = server.client();
    // Half a second at 10 frames a second is 5 frames, counted from 0 to 4.
    EXPECT_NE(client.Get(server.with_token("/api/info"))->body.find("\"frames\":5"), std::string::npos);
    std::vector<std::string> pictures;
    // Frames are asked for back and forth, while the sequence numbers rise from 10 to 13, so that
    // none is dropped as stale.
    for (int frame : {3, 1, 4, 0}) {
        auto res = client.Get(server.with_token(
            "/api/picture?seq=" + std::to_string(10 + pictures.size()) + "&frame=" + std::to_string(frame)));
        ASSERT_EQ(res->status, 200) << res->body;
        ASSERT_EQ(trellion_test::run_trellion({"render", clip, dir.file("f%d.png"), "-y", "-q", "--frames",
                                                  std::to_string(frame) + "-" + std::to_string(frame)})
                      .status,
            0);
        const auto want = trellion_test::read_file_image(dir.file("f" + std::to_string(frame) + ".png"));
        EXPECT_TRUE(rgb_of(res->body) == rgb_of(want)) << "frame " << frame;
        pictures.push_back(res->body);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_EQ(client.Get(server.with_token("/api/picture?seq=99&frame=5"))->status, 400);
}

}  // namespace

namespace {

TEST(PreviewCommand, RefusalsBeforeServing)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"preview", dir.file("in.png"), "--no-open", "--listen", "0.0.0.0"}, 2, "one address"},
        {{"preview", dir.file("in.png"), "--no-open", "--listen", "::"}, 2, "one address"},
        {{"preview", dir.file("in.png"), "--no-open", "--dodge", "300"}, 2, "--dodge"},
        {{"preview", dir.file("missing.png"), "--no-open"}, 1, "missing.png"},
        {{"preview", dir.file("in.png"), "--no-open", "--frames", "1-2"}, 2, "--frames"},
        {{"preview", dir.file("in.%04d.png"), "--no-open"}, 2, "--frames"},
        {{"preview", dir.file("in.png"), "--no-open", "--port", "0"}, 2, "--port"},
        {{"render", dir.file("in.png"), dir.file("o.mkv"), "--downsample", "2"}, 2, "--downsample"},
    };
    for (const Case& c : cases) {
        // Waits for the program to end, so each case relies on the refusal coming before the
        // server starts; a command that began to serve would hold up the test.
        const auto r = trellion_test::run_trellion(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[1] << " " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.png"});
}

// The frames on disk are found as render finds them; the slider takes one run of them.
TEST(PreviewCommand, FramesOnDiskWithGapsAreRefused)
{
    TempDir dir;
    for (int n : {1, 2, 4}) trellion_test::write_test_image(dir.file("g." + std::to_string(n) + ".png"), 16, 16, 3, 8);
    const auto r = trellion_test::run_trellion({"preview", dir.file("g.%d.png"), "--no-open"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(
        r.err.find("g.%d.png: the frames on disk (1-2,4) have gaps; the frame slider takes one run"), std::string::npos)
        << r.err;
}

TEST(PreviewCommand, ATakenPortIsAFailure)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    Server first({dir.file("in.png")});
    const auto r =
        trellion_test::run_trellion({"preview", dir.file("in.png"), "--no-open", "--port", std::to_string(first.port)});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot listen"), std::string::npos) << r.err;
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// A raw connection to the server on the loopback address, so that a test can send what no
// HTTP client would. Connects without waiting; ready() says whether it is established.
class Raw {
public:
    explicit Raw(int port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // EINPROGRESS is the usual result on a non-blocking socket, and ready() later learns the
        // outcome. After another error fd_ is -1, which the methods report as not ready, not sent
        // or nothing received.
        if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Raw()
    {
        if (fd_ >= 0) close(fd_);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;

    bool ready(int ms) const
    {
        // The socket becomes writable when the attempt to connect ends, well or badly; SO_ERROR
        // tells which, 0 meaning connected. Reading it also clears it, so a second call no longer
        // sees the same error.
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        return fd_ >= 0 && poll(&p, 1, ms) == 1 && getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
            error == 0;
    }
    // Whether the kernel completed the connection at all, even if the server has closed it since.
    bool was_established(int ms) const
    {
        pollfd p{fd_, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (fd_ < 0 || poll(&p, 1, ms) != 1 || getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return false;
        // A reset or a broken pipe comes after the connection was made; a refused attempt gives
        // ECONNREFUSED instead and counts as not established.
        return error == 0 || error == ECONNRESET || error == EPIPE;
    }
    bool send_text(const std::string& text) const
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. A partly sent text counts as failed, as nothing sends
        // the rest.
        return fd_ >= 0 && ready(1000) &&
            send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    // What the server sent, up to ms from now or until it closed the connection.
    std::string receive(int ms, bool until_closed = false)
    {
        // One deadline for the whole answer: left shrinks with each pass, so a server that
        // trickles bytes cannot stretch the wait.
        const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
        std::string got;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) return got;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) != 1) return got;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            // poll has said there is something to read, so 0 means the server closed the
            // connection and -1 in practice that it was reset; both count as closed.
            if (n <= 0) {
                closed_ = true;
                return got;
            }
            got.append(buffer, static_cast<size_t>(n));
            // Without until_closed the blank line after the head is enough, so the body may be
            // missing or cut short in the result.
            if (!until_closed && got.find("\r\n\r\n") != std::string::npos) return got;
        }
    }
    // Whether the server has closed it (or answered and closed it); does not wait.
    bool closed()
    {
        // Gives the server up to 10 ms to show the end of the connection and throws away what it
        // sent, so a test that wants the answer must call receive first. Once seen, the close is
        // remembered.
        if (!closed_) receive(10, true);
        return closed_;
    }

private:
    int fd_ = -1;
    bool closed_ = false;
};

std::string status_of(const std::string& answer)
{
    // "HTTP/1.1 " is 9 characters long and the status takes the next 3, hence at least 12.
    // Anything else gives "none", which reads well in a failed comparison.
    return answer.size() >= 12 && answer.compare(0, 9, "HTTP/1.1 ") == 0 ? answer.substr(9, 3) : "none";
}

// A real request while the flood goes on: answered at all within a few seconds (it would
// take a fraction of one) rather than timed.
std::string real_request(const Server& server)
{
    // A new client means a new connection, which the server has to take up beside those already
    // open. A failure comes back as text rather than as an assertion, so the caller's comparison
    // shows what went wrong.
    httplib::Client client("127.0.0.1", server.port);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    auto res = client.Get(server.with_token("/api/info"));
    return res ? std::to_string(res->status) : "no answer: " + httplib::to_string(res.error());
}

TEST(PreviewServer, SlowClientsHoldNoWorker)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    Server server({dir.file("in.png")});
    // Twice as many connections as workers, each sending its request head a byte a second:
    // each byte alone would reset a timeout per read.
    const std::string head =
        "GET /api/info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\nX-Slow: ";
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 24; ++i) slow.push_back(std::make_unique<Raw>(server.port));
    const Clock::time_point start = Clock::now();
    std::string answered;
    // Index of the next character of the head. The head is over 50 characters long, so at about
    // one a second it is still unfinished when the loop gives up at 16 s.
    size_t sent = 0;
    bool all_cut = false;
    // Stops by itself: the whole request's deadline is 10 s; the test ends by 16 s.
    while (Clock::now() - start < std::chrono::seconds(16)) {
        // The result of sending is ignored, because connections the server has cut are still in
        // the list.
        for (auto& c : slow) c->send_text(std::string(1, sent < head.size() ? head[sent] : 'x'));
        ++sent;
        if (answered.empty() && Clock::now() - start >= std::chrono::seconds(2)) answered = real_request(server);
        // all_of stops at the first connection still open, and closes already seen are remembered,
        // so this check adds little to the 1 s sleep of each round.
        all_cut = std::all_of(slow.begin(), slow.end(), [](auto& c) { return c->closed(); });
        if (!answered.empty() && all_cut) break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    EXPECT_EQ(answered, "200") << "a real request among slow clients";
    EXPECT_TRUE(all_cut) << "a request head still arriving after its deadline";
    EXPECT_EQ(real_request(server), "200");
}

TEST(PreviewServer, IdleConnectionsHoldNoWorker)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    Server server({dir.file("in.png")});
    struct Case {
        int idle;
        std::string sent;  // by each idle connection
    };
    // More idle connections than the server has slots, silent or with half a head.
    for (const Case& c : {Case{500, ""}, Case{300, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"}}) {
        std::vector<std::unique_ptr<Raw>> idle;
        for (int i = 0; i < c.idle; ++i) {
            idle.push_back(std::make_unique<Raw>(server.port));
            if (!c.sent.empty()) idle.back()->send_text(c.sent);
        }
        int established = 0;
        // Counts without waiting. A connection the server has already dropped still counts, since
        // the question is whether the load reached it at all; with few connections made, the
        // request below would prove little.
        for (auto& r : idle) established += r->was_established(0);
        EXPECT_GT(established, c.idle / 2) << "the kernel took few connections; the listen backlog is small";
        EXPECT_EQ(real_request(server), "200") << c.idle << " idle connections";
    }
}

TEST(PreviewServer, AmbiguousRequestsAreRefused)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    Server server({dir.file("in.png")});
    const std::string good = "Host: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
    const std::string line = "GET " + server.with_token("/api/info") + " HTTP/1.1\r\n";
    struct Case {
        std::string request;
        std::string status;
    };
    // The first case is the control: it is answered 200, so the other GET requests are refused for
    // the lines they add. A second Host is refused in either order, also when it repeats the first
    // or its name is in lower case. The POST announces 100000 bytes and sends none, so it has to
    // be refused from its head alone.
    const std::vector<Case> cases = {
        {line + good + "\r\n", "200"},
        {line + good + "Host: evil.example\r\n\r\n", "400"},
        {line + "Host: evil.example\r\n" + good + "\r\n", "400"},
        {line + good + good + "\r\n", "400"},
        {line + good + "host: 127.0.0.1\r\n\r\n", "400"},
        {line + good + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nxx", "400"},
        {line + good + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "501"},
        {line + good + "X-A: 1\r\n folded\r\n\r\n", "400"},
        {line + good + "X-A: 1\n\r\n", "400"},
        {line + good + "X-A: " + std::string(20000, 'a') + "\r\n\r\n", "431"},
        {"POST /api/output HTTP/1.1\r\n" + good + "Content-Length: 100000\r\n\r\n", "413"},
    };
    for (const Case& c : cases) {
        Raw raw(server.port);
        ASSERT_TRUE(raw.send_text(c.request));
        EXPECT_EQ(status_of(raw.receive(5000)), c.status) << c.request.substr(line.size(), 200);
    }
}

TEST(PreviewServer, RenderToTheInputIsRefusedBeforeAnyJob)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 32, 24, 3, 8);
    // A hard link is the same file under another name, so comparing paths as text, even after
    // tidying them, would not recognise it.
    ASSERT_EQ(link(dir.file("in.png").c_str(), dir.file("same.png").c_str()), 0);
    const std::string before = trellion_test::read_file(dir.file("in.png"));
    Server server({dir.file("in.png")});
    auto client = server.client();
    const httplib::Headers own = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port)}};
    for (const std::string& output : {dir.file("in.png"), dir.path() + "/./in.png", dir.file("same.png")}) {
        // overwrite=1 rules out the refusal for an existing file (409), leaving the input as the
        // reason.
        auto res = client.Post(
            server.with_token("/api/output"), own, "overwrite=1&output=" + output, "application/x-www-form-urlencoded");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << output << ": " << res->body;
        EXPECT_NE(res->body.find("is the input"), std::string::npos) << res->body;
        EXPECT_NE(client.Get(server.with_token("/api/output"))->body.find("\"idle\""), std::string::npos);
    }
    EXPECT_EQ(trellion_test::read_file(dir.file("in.png")), before);
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"in.png", "same.png"}));
}

TEST(PreviewCommand, LocalhostIsTheLoopback)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    Server server({dir.file("in.png"), "--listen", "localhost"}, dir.file("err.txt"));
    EXPECT_EQ(trellion_test::read_file(dir.file("err.txt")), "");
    auto client = server.client();
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        auto res = client.Get(server.with_token("/api/info"), {{"Host", host + ":" + std::to_string(server.port)}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200) << host;
    }
}

TEST(PreviewCommand, AnAddressThatCannotBeBoundSaysWhy)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    struct Case {
        std::string address;
        std::string says;
    };
    // 192.0.2.1 is reserved for documentation: no machine has it.
    for (const Case& c : {Case{"192.0.2.1", std::strerror(EADDRNOTAVAIL)}, Case{"no-such-host.invalid", ""}}) {
        const auto r = trellion_test::run_trellion({"preview", dir.file("in.png"), "--no-open", "--listen", c.address});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("cannot listen on " + c.address), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("no free port"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

TEST(PreviewServer, TheIconIsAskedForWithoutTheToken)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    Server server({dir.file("in.png")});
    auto client = server.client();
    // Browsers ask for this path by themselves, without the token that the page's own requests
    // carry.
    auto icon = client.Get("/favicon.ico");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 204);
    EXPECT_EQ(icon->body, "");
    // Only the icon: the Host is still checked, and every other path still needs the token.
    EXPECT_EQ(client.Get("/favicon.ico", {{"Host", "evil.example:" + std::to_string(server.port)}})->status, 421);
    EXPECT_EQ(client.Get("/favicon.icon")->status, 401);
    EXPECT_EQ(client.Get("/api/favicon.ico")->status, 401);
}

TEST(PreviewServer, APatternWithoutFramesTakesTheFramesOnDisk)
{
    TempDir dir;
    // The width is 40 plus the frame number, so the width of a picture tells which file was read.
    for (int n : {5, 6, 7})
        trellion_test::write_test_image(dir.file("f." + std::to_string(n) + ".png"), 40 + n, 30, 3, 8);
    Server server({dir.file("f.%d.png")});
    auto client = server.client();
    const std::string info = client.Get(server.with_token("/api/info"))->body;
    EXPECT_NE(info.find("\"frames\":3,\"firstFrame\":5"), std::string::npos) << info;
    // frame counts from 0 within the run, not from the number in the file name: 1 is the second
    // file, f.6.png.
    auto res = client.Get(server.with_token("/api/picture?seq=1&frame=1"));
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("X-Width"), "46");  // frame 6

    // Frames with a gap between them cannot be one slider.
    trellion_test::write_test_image(dir.file("g.1.png"), 16, 16, 3, 8);
    trellion_test::write_test_image(dir.file("g.3.png"), 16, 16, 3, 8);
    const auto r = trellion_test::run_trellion({"preview", dir.file("g.%d.png"), "--no-open"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("gaps"), std::string::npos) << r.err;
}

TEST(PreviewServer, AClipFrameIsDecodedFromTheKeyFrameBeforeIt)
{
    TempDir dir;
    // Key frames every 10 frames, with B-frames: frames are decoded out of order.
    const std::string clip = dir.file("clip.mkv");
    if (trellion_test::run_program(
            {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=96x64:rate=10:duration=4", "-c:v", "mpeg4",
                "-g", "10", "-bf", "2", "-q:v", "2", "-y", clip})
            .status != 0)
        GTEST_SKIP() << "ffmpeg could not make a clip with mpeg4";
    Server server({clip});
    auto client = server.client();
    // 4 s at 10 frames a second make 40 frames, with key frames at 0, 10, 20 and 30. Were the four
    // frames below each decoded from the clip's start, that would take 38, 13, 16 and 34 pictures,
    // 101 in all and past the limit of 80 at the end.
    ASSERT_NE(client.Get(server.with_token("/api/info"))->body.find("\"frames\":40"), std::string::npos);
    auto decoded = [&] {
        std::smatch m;
        const std::string stats = client.Get(server.with_token("/api/stats"))->body;
        return std::regex_search(stats, m, std::regex("\"decoded\":([0-9]+)")) ? std::stoi(m[1]) : -1;
    };
    const int opening = decoded();  // the first frame, read before the page is offered
    ASSERT_GT(opening, 0) << "the server counts no decoded picture";
    int seq = 1;
    // Far ahead, back, a little ahead: each as render --frames N-N makes it.
    for (int frame : {37, 12, 15, 33}) {
        auto res = client.Get(
            server.with_token("/api/picture?seq=" + std::to_string(seq++) + "&frame=" + std::to_string(frame)));
        ASSERT_EQ(res->status, 200) << res->body;
        ASSERT_EQ(trellion_test::run_trellion({"render", clip, dir.file("f%d.png"), "-y", "-q", "--frames",
                                                  std::to_string(frame) + "-" + std::to_string(frame)})
                      .status,
            0);
        const auto want = trellion_test::read_file_image(dir.file("f" + std::to_string(frame) + ".png"));
        EXPECT_TRUE(rgb_of(res->body) == rgb_of(want)) << "frame " << frame;
        // From key frame 30, frame 37 takes about 8 pictures; from the start it would take 38, so
        // a limit of 20 tells the two apart. Checked right after the first request, while the
        // count holds no other frame's work.
        if (frame == 37) {
            EXPECT_LT(decoded() - opening, 20) << "frame 37 decoded from the clip's start";
        }
    }
    // From frame 33 on, decoding starts at key frame 20 or 30, never at 0.
    EXPECT_LT(decoded() - opening, 4 * 20);
}

}  // namespace

namespace {

TEST(PreviewServer, PresetsAreLoadedByNameOrFromTheirText)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    Server server({dir.file("in.png")});
    auto client = server.client();
    const std::string list = client.Get(server.with_token("/api/presets"))->body;
    EXPECT_NE(list.find("\"toy-camera\""), std::string::npos) << list;
    EXPECT_EQ(list.find(".preset"), std::string::npos) << list;

    auto shipped = client.Get(server.with_token("/api/preset-look?name=toy-camera"));
    ASSERT_EQ(shipped->status, 200) << shipped->body;
    // The shipped file's options, and every other one at its default.
    for (const std::string pair : {"\"dodge\":\"200\"", "\"lens-type\":\"F.Zuiko\"", "\"color\":\"0\""})
        EXPECT_NE(shipped->body.find(pair), std::string::npos) << pair << " in " << shipped->body;

    const httplib::Headers own = {{"Origin", "http://127.0.0.1:" + std::to_string(server.port)}};
    struct Case {
        std::string path, body;
        int status;
        std::string says;
    };
    // A name has to match a listed one: with the extension added or a path in front it is not
    // found. With file=, the preset is the request body and the name is used in messages, so a bad
    // second line is reported as mine.preset:2. A request with neither gives the defaults.
    const std::vector<Case> cases = {
        {"/api/preset-look?name=toy-camera.preset", "", 404, "no preset"},
        {"/api/preset-look?name=../presets/toy-camera", "", 404, "no preset"},
        {"/api/preset-look?name=", "", 404, "no preset"},
        {"/api/preset-look?file=mine.preset", "dodge = 31\n", 200, "\"dodge\":\"31\""},
        {"/api/preset-look?file=mine.preset", "dodge = 31\nnot a line\n", 400, "mine.preset:2"},
        {"/api/preset-look?file=mine.preset", "dodge = 300\n", 400, "dodge"},
        {"/api/preset-look?file=mine.preset", "wobble = 3\n", 400, "wobble"},
        {"/api/preset-look", "", 200, "\"dodge\":\"129\""},
    };
    for (const Case& c : cases) {
        // The lookups by name are sent as GET, the rest as POST. The status is part of the
        // condition because the last case has neither a body nor file= and still has to be a POST.
        auto res = c.body.empty() && c.path.find("file=") == std::string::npos && c.status == 404
            ? client.Get(server.with_token(c.path))
            : client.Post(server.with_token(c.path), own, c.body, "text/plain");
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path << " " << c.body << ": " << res->body;
        EXPECT_NE(res->body.find(c.says), std::string::npos) << c.path << " " << c.body << ": " << res->body;
    }
}

}  // namespace

namespace {

TEST(PreviewServer, RequestsSentTogetherAreAnsweredInTurn)
{
    TempDir dir;
    trellion_test::write_test_image(dir.file("in.png"), 16, 16, 3, 8);
    Server server({dir.file("in.png")});
    const std::string get = "GET " + server.with_token("/api/stats") +
        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port) + "\r\n";
    // A raw socket, because an ordinary client waits for each answer before it sends the next
    // request.
    Raw raw(server.port);
    // Three on one connection in one write, the last closing it: three answers, then the end.
    ASSERT_TRUE(raw.send_text(get + "\r\n" + get + "\r\n" + get + "Connection: close\r\n\r\n"));
    // Reads until the server closes the connection; stopping at the first blank line could end
    // with the first answer.
    const std::string answers = raw.receive(10000, true);
    EXPECT_TRUE(raw.closed());
    size_t count = 0;
    for (size_t at = 0; (at = answers.find("HTTP/1.1 200 OK\r\n", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, 3u) << answers;
}

}  // namespace
