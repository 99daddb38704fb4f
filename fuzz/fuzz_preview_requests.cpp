// The preview's request handling, from the bytes a connection sends to the answer: the
// framing, the library's parse, the Host, token and Origin checks, the route dispatch and the
// parameters each route reads (looks, frames, regions, output names). Any bytes give one
// well-formed HTTP answer or a refusal, never a crash or undefined behaviour; an answer
// without the token is never a success but the icon's empty one; a render to a file is never started without it;
// the framing of bytes that arrive in pieces is that of the same bytes at once; and the JSON
// the page reads is well-formed. Renders to files are only recorded, never run.
#include "host/errors.h"
#include "host/io/frame.h"
#include "host/io/image_io.h"
#include "host/module/plugin_host.h"
#include "host/preview/request_head.h"
#include "host/preview/routes.h"
#include "fuzz/fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

using namespace trellion;
using namespace trellion::preview;

namespace {

const std::string kToken = "0123456789abcdef0123456789abcdef";
const std::string kHost = "127.0.0.1:8123";

std::unique_ptr<Plugin> g_plugin;
std::unique_ptr<Session> g_session;
std::unique_ptr<Routes> g_routes;
int g_started = 0;
std::string g_folder;

void remove_input()
{
    std::remove((g_folder + "/in.png").c_str());
    rmdir(g_folder.c_str());
}

// A JSON value, as the page's parser would take it; advances at.
bool json_value(const std::string& s, size_t& at, int depth);

void skip_space(const std::string& s, size_t& at)
{
    while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '\r' || s[at] == '\t')) ++at;
}

bool json_string(const std::string& s, size_t& at)
{
    if (at >= s.size() || s[at] != '"') return false;
    for (++at; at < s.size(); ++at) {
        const unsigned char c = static_cast<unsigned char>(s[at]);
        if (c == '"') return ++at, true;
        if (c < 0x20) return false;
        if (c != '\\') continue;
        if (++at >= s.size()) return false;
        if (s[at] == 'u') {
            for (int i = 0; i < 4; ++i)
                if (++at >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[at]))) return false;
        } else if (std::string("\"\\/bfnrt").find(s[at]) == std::string::npos) {
            return false;
        }
    }
    return false;
}

bool json_value(const std::string& s, size_t& at, int depth)
{
    if (depth > 16) return false;
    skip_space(s, at);
    if (at >= s.size()) return false;
    const char c = s[at];
    if (c == '"') return json_string(s, at);
    if (c == '{' || c == '[') {
        const char close = c == '{' ? '}' : ']';
        ++at;
        skip_space(s, at);
        if (at < s.size() && s[at] == close) return ++at, true;
        for (;;) {
            if (c == '{') {
                skip_space(s, at);
                if (!json_string(s, at)) return false;
                skip_space(s, at);
                if (at >= s.size() || s[at++] != ':') return false;
            }
            if (!json_value(s, at, depth + 1)) return false;
            skip_space(s, at);
            if (at >= s.size()) return false;
            if (s[at] == close) return ++at, true;
            if (s[at++] != ',') return false;
        }
    }
    const size_t start = at;
    while (at < s.size() && std::string("+-.0123456789eEtruefalsn").find(s[at]) != std::string::npos) ++at;
    const std::string word = s.substr(start, at - start);
    if (word == "true" || word == "false" || word == "null") return true;
    if (word.empty()) return false;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return end == word.c_str() + word.size() && word.find_first_of("tfn") == std::string::npos;
}

bool is_json(const std::string& s)
{
    size_t at = 0;
    if (!json_value(s, at, 0)) return false;
    skip_space(s, at);
    return at == s.size();
}

// The request's framing whole, then as pieces of the sizes the fuzzer gives.
RequestFrame framed(const std::string& bytes, FuzzInput& in)
{
    const RequestFrame whole = frame_request(bytes);
    size_t seen = 0, wanted = 0;
    RequestFrame step;
    for (size_t have = 0; have < bytes.size();) {
        have = std::min(bytes.size(), have + 1 + in.byte() % 64);
        if (have < wanted) continue;
        step = frame_request(std::string_view(bytes).substr(0, have), seen);
        if (step.state != RequestFrame::State::Incomplete) break;
        seen = step.seen;
        wanted = step.size;
    }
    if (!bytes.empty()) {
        FUZZ_CHECK(step.state == whole.state);
        FUZZ_CHECK(step.state != RequestFrame::State::Complete || step.size == whole.size);
        FUZZ_CHECK(step.state != RequestFrame::State::Refused || step.status == whole.status);
    }
    if (whole.state == RequestFrame::State::Complete) FUZZ_CHECK(whole.size <= bytes.size());
    if (whole.state == RequestFrame::State::Complete) FUZZ_CHECK(whole.size <= kMaxHeadBytes + 4 + kMaxBodyBytes);
    return whole;
}

void answer(const std::string& bytes, FuzzInput& in)
{
    const RequestFrame frame = framed(bytes, in);
    if (frame.state != RequestFrame::State::Complete) return;
    const std::string request = bytes.substr(0, frame.size);
    std::string written;
    Exchange exchange{request, "127.0.0.1", 40000, "127.0.0.1", 8123, -1,
        [&](const char* data, size_t size) {
            written.append(data, size);
            return true;
        },
        in.byte() % 2 ? 0 : 999};
    const int started = g_started;
    g_routes->answer(exchange);
    FUZZ_CHECK(written.compare(0, 9, "HTTP/1.1 ") == 0 && written.size() >= 12);
    const int status = std::atoi(written.substr(9, 3).c_str());
    FUZZ_CHECK(status >= 100 && status <= 599);
    const bool has_token = request.find(kToken) != std::string::npos;
    if (!has_token) FUZZ_CHECK(g_started == started);
    const size_t head_end = written.find("\r\n\r\n");
    FUZZ_CHECK(head_end != std::string::npos);
    const std::string head = written.substr(0, head_end);
    // Without the token nothing is disclosed: the only success is the icon's empty answer.
    if (!has_token) FUZZ_CHECK(status >= 300 || status == 100 || (status == 204 && written.size() == head_end + 4));
    if (status == 200 && request.compare(0, 4, "GET ") == 0 &&
        head.find("Content-Type: application/json") != std::string::npos)
        FUZZ_CHECK(is_json(written.substr(head_end + 4)));
}

// Text for a query or a body: mostly the routes' own names and values, so that the fuzzer
// reaches past the parameter checks.
std::string query(FuzzInput& in)
{
    static const char* keys[] = {"t", "seq", "frame", "res", "view", "x", "y", "w", "h", "output", "overwrite", "dodge",
        "vignetting-amount", "x-process-type", "lens-type", "brightness", "name", "file"};
    static const char* values[] = {"0", "1", "2", "8", "9", "-1", "23", "999999999999999999999", "after", "before",
        "Vintage", "1.5", "nan", "%00", "%2e%2e%2f", "/tmp", "a%20b", "", "toy-camera", "dodge%20%3D%2031%0A"};
    std::string q;
    for (int n = in.byte() % 6; n > 0 && !in.empty(); --n) {
        if (!q.empty()) q += '&';
        const uint8_t k = in.byte();
        q += keys[k % std::size(keys)];
        q += '=';
        const uint8_t v = in.byte();
        if (k == 0)
            q += kToken;
        else if (v < 200)
            q += values[v % std::size(values)];
        else
            for (int i = v % 8; i > 0; --i) q += static_cast<char>(in.byte());
    }
    return q;
}

std::string built_request(FuzzInput& in)
{
    static const char* methods[] = {"GET", "POST", "HEAD", "PUT", "OPTIONS", "DELETE"};
    static const char* paths[] = {"/", "/preview.js", "/preview.css", "/api/info", "/api/picture", "/api/preset",
        "/api/command", "/api/output", "/api/stats", "/favicon.ico", "/api/../api/info", "/api/presets",
        "/api/preset-look"};
    const uint8_t how = in.byte();
    std::string r = methods[how % std::size(methods)];
    r += ' ';
    r += paths[in.byte() % std::size(paths)];
    const std::string q = query(in);
    if (!q.empty()) r += "?" + q;
    r += " HTTP/1.1\r\nHost: " + kHost + "\r\n";
    if (how & 0x10) r += "X-Trellion-Token: " + kToken + "\r\n";
    if (how & 0x20) r += "Origin: http://" + kHost + "\r\n";
    if (how & 0x40) r += "Connection: close\r\n";
    const std::string body = (how & 0x80) ? query(in) : "";
    if (!body.empty())
        r += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n";
    r += "\r\n" + body;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    try {
        g_plugin = load_plugin(default_plugin_path());
        char folder[] = "/tmp/trellion-fuzz-preview-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        g_folder = folder;
        std::atexit(remove_input);
        PreviewOptions options;
        options.input = std::string(folder) + "/in.png";
        Frame frame;
        frame.allocate(24, 16, 8);
        for (int i = 0; i < 24 * 16; ++i)
            frame.p8[i] =
                PF_Pixel{255, static_cast<uint8_t>(i), static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 3)};
        const std::vector<unsigned char> png = write_image_bytes("png", options.input, frame);
        FILE* file = std::fopen(options.input.c_str(), "wb");
        if (!file || std::fwrite(png.data(), 1, png.size(), file) != png.size() || std::fclose(file) != 0)
            throw std::runtime_error("cannot write " + options.input);
        g_session = std::make_unique<Session>(*g_plugin, options, open_frames(options));
        // The library checks the socket served only to know that it still runs.
        const int served = open("/dev/null", O_RDONLY | O_CLOEXEC);
        g_routes = std::make_unique<Routes>(
            served, *g_session, kToken, std::set<std::string>{kHost},
            [](const RenderOptions&) { return ++g_started % 2 == 1; },
            [] { return std::string("{\"state\":\"idle\",\"fraction\":0.0000,\"output\":\"\",\"message\":\"\"}"); });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fuzz_preview_requests: cannot set up: %s\n", e.what());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    const uint8_t mode = in.byte();
    if (mode % 2 == 0) {
        // The bytes as they are, after the lead byte and the piece sizes' seed.
        const std::string bytes(reinterpret_cast<const char*>(data) + 1, size ? size - 1 : 0);
        FuzzInput pieces(data, size);
        answer(bytes, pieces);
    } else {
        const std::string request = built_request(in);
        answer(request, in);
    }
    return 0;
}
