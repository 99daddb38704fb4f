// The preview's routes: the checks every request passes, the page, and one function per
// request the page makes.
#include "host/preview/routes.h"

#include "host/errors.h"
#include "host/io/safe_output.h"
#include "host/module/params.h"
#include "host/module/preset.h"
#include "host/preview/assets.h"
#include "host/preview/request_head.h"
#include "host/text/json_writer.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace trellion::preview {
namespace {

// Bounds what one region request can ask for: at four bytes a pixel, 16 * 1024 * 1024 pixels make
// an answer of 64 MiB.
constexpr int64_t kMaxRegionPixels = 16 * 1024 * 1024;
constexpr const char* kPresetSuffix = ".preset";
// Used both for the count the library is given and in answer(), which ends the connection at that
// request, so a change here moves the two together.
constexpr int kMaxRequestsPerConnection = 1000;

// Compares in constant time, so a token cannot be guessed a character at a time.
bool same_secret(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    // The differing bits of each pair are gathered in d and looked at once, after the last byte:
    // equal bytes XOR to 0, and one difference anywhere leaves d nonzero. The length check has to
    // come first, since the loop indexes b by the size of a.
    unsigned char d = 0;
    for (size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

void send_text(httplib::Response& res, int status, const std::string& text)
{
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

// The look a request asks for: its query's look options over the look the page started with.
std::vector<ParamValue> requested_values(const Session& session, const httplib::Request& req)
{
    std::map<std::string, std::string> given;
    std::set<std::string> known;
    // The query also carries keys of the routes themselves, such as t, frame or seq; the test
    // against known keeps those from being taken for options of the look.
    for (const auto& p : session.plugin().params) known.insert(option_name(p.name));
    for (const auto& [key, value] : req.params) {
        // A key given twice keeps its last value, as each assignment replaces the one before.
        if (known.count(key)) given[key] = value;
    }
    return resolve_values(session.plugin().params, given);
}

// Reads a whole number between lo and hi, both included. A missing key gives fallback, which is
// not checked against the range, while a key that is there but empty is an error. The UsageError
// thrown becomes a 400 in guarded().
int64_t int_param(const httplib::Request& req, const std::string& key, int64_t fallback, int64_t lo, int64_t hi)
{
    if (!req.has_param(key)) return fallback;
    const std::string text = req.get_param_value(key);
    // Digits only, so a sign, a space or a decimal point is refused. At most 18 of them keep
    // std::stoll from overflowing: 999999999999999999 is still below the int64_t limit of about
    // 9.22e18. For seq, whose hi is INT64_MAX, this is the tighter bound.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError(key + ": \"" + text + "\" is not a whole number");
    const int64_t v = std::stoll(text);
    if (v < lo || v > hi)
        throw UsageError(key + ": " + text + " is outside " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

// A parameter as the page builds its control.
void param_json(JsonWriter& out, const ParamInfo& p, const ParamValue& value)
{
    out.begin_object().key("name").string(p.name).key("option").string(option_name(p.name));
    out.key("kind").string(p.type == FX_PARAM_POPUP ? "popup" : "slider");
    // Values go out as the text value_text() makes, the form in which add_look() hands them to a
    // render.
    out.key("default").string(value_text(p, default_value(p))).key("value").string(value_text(p, value));
    const ParamHelp help = param_help(p);  // for the controls' tooltips
    out.key("help").string(help.text);
    if (p.type == FX_PARAM_POPUP) {
        out.key("choices").begin_array();
        for (const std::string& choice : p.choices) out.string(choice);
        out.end().key("choiceHelp").begin_array();
        // help.choices is read by the index of p.choices, so param_help() has to give an entry for
        // each choice, in the same order.
        for (size_t c = 0; c < p.choices.size(); ++c) out.string(help.choices[c]);
        out.end();
    } else {
        out.key("min").string(number_text(p.slider.valid_min)).key("max").string(number_text(p.slider.valid_max));
        out.key("sliderMin").string(number_text(p.slider.slider_min));
        out.key("sliderMax").string(number_text(p.slider.slider_max));
        out.key("precision").number(p.slider.precision);
    }
    out.end();
}

std::string info_json(const Session& session, const std::string& output)
{
    const Plugin& plugin = session.plugin();
    const PreviewOptions& options = session.options();
    // The starting values come from the options the preview was started with, while the defaults
    // param_json() writes beside them are the plug-in's own. start[i] is paired with params[i], so
    // resolve_values() must keep the parameters' order.
    const std::vector<ParamValue> start = resolve_values(plugin.params, options.given);
    const FrameHeader h = session.frames().header();
    JsonWriter out;
    out.begin_object().key("input").string(options.input).key("width").number(h.width);
    out.key("height").number(h.height).key("bits").number(session.bits());
    out.key("frames").number(session.frames().count()).key("firstFrame").number(session.frames().first_number());
    out.key("output").string(output).key("params").begin_array();
    for (size_t i = 0; i < plugin.params.size(); ++i) param_json(out, plugin.params[i], start[i]);
    return out.end().end().text();
}

// The whole look a preset gives (over the defaults) as the page sets its controls.
std::string preset_look_json(const Plugin& plugin, const std::string& text, const std::string& file)
{
    // Starts empty, so nothing of the page's present look survives: a parameter the preset leaves
    // out takes what resolve_values() gives for an absent option. The answer therefore lists every
    // parameter, not just those the preset names.
    std::map<std::string, std::string> given;
    apply_preset(plugin.params, parse_preset(text, file), given);
    const std::vector<ParamValue> values = resolve_values(plugin.params, given);
    JsonWriter out;
    out.begin_object().key("values").begin_object();
    for (size_t i = 0; i < plugin.params.size(); ++i)
        out.key(option_name(plugin.params[i].name)).string(value_text(plugin.params[i], values[i]));
    return out.end().end().text();
}

// One request, already read whole, as the HTTP library reads a connection; its answer
// written to the client's socket.
class ExchangeStream : public httplib::Stream {
public:
    // Only refers to the exchange, which must outlive the stream; answer() keeps the stream on its
    // stack for one request.
    explicit ExchangeStream(Exchange& exchange) : e_(exchange) { }
    bool is_readable() const override { return read_ < e_.request.size(); }
    bool is_writable() const override { return !failed_; }
    ssize_t read(char* ptr, size_t size) override
    {
        // Hands out what is left and does not wait on the socket. With 100 bytes left and a size
        // of 4096, n is 100, and the next call returns 0, which the library takes as the end of
        // the input.
        const size_t n = std::min(size, e_.request.size() - read_);
        std::memcpy(ptr, e_.request.data() + read_, n);
        read_ += n;
        return static_cast<ssize_t>(n);
    }
    ssize_t write(const char* ptr, size_t size) override
    {
        // One failed write is final. The client has then lost part of the answer, and later bytes
        // would arrive out of place even if the socket took them.
        if (failed_ || !e_.write(ptr, size)) {
            failed_ = true;
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        ip = e_.peer_ip;
        port = e_.peer_port;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        ip = e_.local_ip;
        port = e_.local_port;
    }
    socket_t socket() const override { return e_.fd; }

    // False if the library stopped before the end of the request. answer() then gives up the
    // connection, so that the rest is not taken for part of a next request.
    bool read_whole() const { return read_ == e_.request.size(); }
    bool failed() const { return failed_; }

private:
    Exchange& e_;
    size_t read_ = 0;
    bool failed_ = false;
};

// The look a request asks for, as the options of a render to a file.
void add_look(const Plugin& plugin, const std::vector<ParamValue>& values, RenderOptions& render)
{
    // Parameters at their default are written out too, so the render to a file states the whole
    // look.
    for (size_t i = 0; i < plugin.params.size(); ++i)
        render.given[option_name(plugin.params[i].name)] = value_text(plugin.params[i], values[i]);
}

// Refuses, before any job, an output that is one of the files read.
void check_not_input(const RenderJob& planned, const std::string& input)
{
    // Files are compared by what file_id() finds for them, not by the text of their paths, so two
    // spellings of one path can still match. A path for which it returns false is passed over, as
    // with an output that is not on disk yet.
    std::vector<FileId> read;
    FileId id;
    if (file_id(input, id)) read.push_back(id);
    for (const auto& path : planned.inputs)
        if (file_id(path, id)) read.push_back(id);
    for (const auto& path : planned.outputs)
        if (file_id(path, id) && std::find(read.begin(), read.end(), id) != read.end())
            throw UsageError(path + ": the output is the input; choose another output file");
}

// The first of a render's outputs already on disk, or "".
std::string existing_output(const RenderJob& planned)
{
    for (const auto& path : planned.outputs) {
        // Only whether file_id() succeeds matters here; the id itself is not used.
        FileId id;
        if (file_id(path, id)) return path;
    }
    return "";
}

// What the page asks to see in a picture request, and the channel its number counts in.
View requested_view(const Session& session, const httplib::Request& req, Session::Channel& channel)
{
    View view;
    view.values = requested_values(session, req);
    // Counts from 0 within the frames previewed, not in the numbers of the clip or pattern: with
    // --frames 100-149 the page asks for frame 0 to see number 100.
    view.frame = int_param(req, "frame", 0, 0, session.frames().count() - 1);
    view.downsample = static_cast<int>(int_param(req, "res", 1, 1, 8));
    const std::string kind = req.has_param("view") ? req.get_param_value("view") : "after";
    if (kind != "after" && kind != "before") throw UsageError("view: after or before");
    view.before = kind == "before";
    channel = view.before ? Session::kBefore : Session::kAfter;
    // x alone decides whether a region is meant. Without it y, w and h are ignored; with it they
    // fall back to 0, 1 and 1.
    if (req.has_param("x")) {
        const FrameHeader h = session.frames().header();
        FxRect r;
        r.left = static_cast<int32_t>(int_param(req, "x", 0, 0, h.width - 1));
        r.top = static_cast<int32_t>(int_param(req, "y", 0, 0, h.height - 1));
        // right and bottom are exclusive, and the limit is what remains beside left, so the region
        // stays inside the frame: 1920 wide with x=1900 allows w from 1 to 20.
        r.right = r.left + static_cast<int32_t>(int_param(req, "w", 1, 1, h.width - r.left));
        r.bottom = r.top + static_cast<int32_t>(int_param(req, "h", 1, 1, h.height - r.top));
        // Multiplied as int64_t, because the product of two 32-bit sides can overflow.
        if (int64_t(r.right - r.left) * (r.bottom - r.top) > kMaxRegionPixels) throw UsageError("region too large");
        view.region = r;
        channel = Session::kRegion;
        // A region of the input counts in the same channel as a whole input picture, so the newer
        // of the two supersedes the other. Only a rendered region has a channel of its own.
        if (view.before) channel = Session::kBefore;
    }
    return view;
}

// A route's answer to a request it refuses: 400 for a bad request, 500 for a failure.
httplib::Server::Handler guarded(Routes* routes, Routes::Handle handle)
{
    // The UsageError clause must stay first, as handlers are tried in order and the general one
    // answers 500. routes is a bare pointer, so the Routes object has to stay in place as long as
    // its handlers can run.
    return [routes, handle](const httplib::Request& req, httplib::Response& res) {
        try {
            (routes->*handle)(req, res);
        } catch (const UsageError& e) {
            send_text(res, 400, e.what());
        } catch (const std::exception& e) {
            send_text(res, 500, e.what());
        }
    };
}

}  // namespace

// Refers to session, which must outlive this object, and keeps its own token, hosts and callbacks.
// hosts must not be empty, since check_request() names its first entry in a refusal. Nothing is
// listened on here: requests come in through answer().
Routes::Routes(int listen_fd, Session& session, std::string token, std::set<std::string> hosts, StartOutput start,
    std::function<std::string()> output_status)
    : session_(session), token_(std::move(token)), hosts_(std::move(hosts)),
      default_output_(suggested_output(session.options().input)), start_(std::move(start)),
      output_status_(std::move(output_status))
{
    // Requests are framed, and their bodies bounded, before they come here; this bound is the
    // library's own, kept equal.
    set_payload_max_length(kMaxBodyBytes);
    // What the answers' Keep-Alive header says: the wait for the next request is the
    // connections' deadline for a whole request.
    set_keep_alive_timeout(10);
    set_keep_alive_max_count(kMaxRequestsPerConnection);
    // Set by hand because the library's own bind and listen calls, which would fill it in, are not
    // used.
    svr_sock_ = listen_fd;
    add_routes();
}

bool Routes::answer(Exchange& exchange)
{
    ExchangeStream stream(exchange);
    bool closed = false;
    // Worked out beforehand so that the library can announce the close in its answer. With 999
    // requests answered before, 999 + 1 reaches the limit of 1000 and this one is the last.
    const bool last = exchange.answered_before + 1 >= kMaxRequestsPerConnection;
    const bool ok = process_request(stream, last, closed, [](httplib::Request&) {});
    // Each of these alone ends the connection. Request bytes left unread or an answer cut short
    // would leave the two sides out of step, so that a next request could not be told from the
    // remains of this one.
    return ok && !last && !closed && stream.read_whole() && !stream.failed();
}

void Routes::add_routes()
{
    // Runs ahead of every route, the page's included, so the handlers rely on host, token and
    // origin having been checked.
    set_pre_routing_handler(
        [this](const httplib::Request& req, httplib::Response& res) { return check_request(req, res); });
    add_page();
    struct Route {
        bool post;
        const char* path;
        Handle handle;
    };
    // A path may stand here twice, once for GET and once for POST. A new request needs just a line
    // in this table, and the loop below gives it the error answers of guarded().
    static const Route kRoutes[] = {
        {false, "/api/info", &Routes::info},
        {false, "/api/picture", &Routes::picture},
        {false, "/api/preset", &Routes::preset},
        {false, "/api/presets", &Routes::presets},
        // A shipped preset by name, or one the page uploads (its text the body), as a whole look.
        {false, "/api/preset-look", &Routes::shipped_preset_look},
        {true, "/api/preset-look", &Routes::uploaded_preset_look},
        {false, "/api/command", &Routes::command},
        {true, "/api/output", &Routes::start_output},
        {false, "/api/output", &Routes::output},
        {false, "/api/stats", &Routes::stats},
    };
    for (const Route& route : kRoutes) {
        if (route.post)
            Post(route.path, guarded(this, route.handle));
        else
            Get(route.path, guarded(this, route.handle));
    }
}

httplib::Server::HandlerResponse Routes::check_request(const httplib::Request& req, httplib::Response& res) const
{
    // Set before the first check, so that the refusals below carry these headers too.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    // Counted first, because get_header_value() gives one value only: with two Host headers the
    // next check would judge one and overlook the other.
    if (req.headers.count("Host") > 1) {
        send_text(res, 400, "a request names one Host");
        return HandlerResponse::Handled;
    }
    const std::string host = req.get_header_value("Host");
    // The match is exact, port included. A request without Host reads as an empty string, which is
    // not among the values run_preview() puts in hosts_.
    if (!hosts_.count(host)) {
        send_text(res, 421, "this server answers only at " + *hosts_.begin());
        return HandlerResponse::Handled;
    }
    // A browser asks for the icon without the page's token; the page has none.
    if (req.path == "/favicon.ico" && (req.method == "GET" || req.method == "HEAD")) {
        res.status = 204;
        return HandlerResponse::Handled;
    }
    // The header is looked at only when t is absent or empty, so a wrong t is refused even beside
    // a right header.
    std::string given = req.get_param_value("t");
    if (given.empty()) given = req.get_header_value("X-Trellion-Token");
    if (!same_secret(given, token_)) {
        send_text(res, 401, "the address printed by trellion preview carries the access token");
        return HandlerResponse::Handled;
    }
    const std::string origin = req.get_header_value("Origin");
    // A request that changes something must name this origin, so a POST without Origin gets 403. A
    // GET or HEAD may leave it out, but if it is there it must match. The comparison uses the host
    // just checked, so a page opened at localhost posts to localhost.
    const bool changes = req.method != "GET" && req.method != "HEAD";
    if ((changes && origin != "http://" + host) || (!origin.empty() && origin != "http://" + host)) {
        send_text(res, 403, "requests from another site are refused");
        return HandlerResponse::Handled;
    }
    return HandlerResponse::Unhandled;
}

void Routes::add_page()
{
    for (const Asset& asset : assets()) {
        const std::string path = asset.name == "index.html" ? "/" : "/" + asset.name;
        // asset is captured by reference, so the elements assets() gives must live as long as
        // these routes.
        Get(path, [&asset, this](const httplib::Request&, httplib::Response& res) {
            std::string body(asset.data, asset.size);
            if (asset.name == "index.html") {
                // 9 is the length of __TOKEN__. Each search starts from the front again, and the
                // loop ends because the token holds only hex digits and cannot bring the marker
                // back.
                for (size_t at; (at = body.find("__TOKEN__")) != std::string::npos;) body.replace(at, 9, token_);
                res.set_header("Content-Security-Policy",
                    "default-src 'self'; img-src 'self' blob: data:; connect-src 'self'; "
                    "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
            }
            res.set_content(body, asset.type);
        });
    }
}

void Routes::info(const httplib::Request&, httplib::Response& res)
{
    res.set_content(info_json(session_, default_output_), "application/json");
}

void Routes::picture(const httplib::Request& req, httplib::Response& res)
{
    Session::Channel channel = Session::kAfter;
    const View view = requested_view(session_, req, channel);
    // Numbers the requests of a channel. Left out it is 0, which Session::render() finds older
    // than any higher number the channel has seen.
    const uint64_t seq = static_cast<uint64_t>(int_param(req, "seq", 0, 0, INT64_MAX));
    auto picture = std::make_shared<Picture>();
    const Session::Result result = session_.render(view, channel, seq, *picture);
    // Set before the outcome is looked at, so the page can match a 204 or a 503 to its request as
    // well.
    res.set_header("X-Seq", std::to_string(seq));
    if (result == Session::Result::Stale) {
        res.status = 204;
        return;
    }
    if (result == Session::Result::Busy) {
        send_text(res, 503, "too many renders waiting");
        return;
    }
    // The body is bare RGBA bytes with no header of their own, so the size travels beside them;
    // width * height * 4 is the body's length.
    res.set_header("X-Width", std::to_string(picture->width));
    res.set_header("X-Height", std::to_string(picture->height));
    // Sent from the picture itself, not a copy: a full-resolution one is tens of megabytes.
    res.set_content_provider(picture->rgba.size(), "application/octet-stream",
        [picture](size_t offset, size_t length, httplib::DataSink& sink) {
            // The library calls this while it writes the answer, after this method has returned;
            // the shared pointer captured by value keeps the pixels alive until then. offset is
            // where the piece it asks for begins.
            return sink.write(reinterpret_cast<const char*>(picture->rgba.data()) + offset, length);
        });
}

void Routes::preset(const httplib::Request& req, httplib::Response& res)
{
    const auto values = requested_values(session_, req);
    res.set_header("Content-Disposition", "attachment; filename=\"look.preset\"");
    res.set_content(preset_text(session_.plugin().params, values), "text/plain; charset=utf-8");
}

void Routes::presets(const httplib::Request&, httplib::Response& res)
{
    JsonWriter out;
    out.begin_object().key("presets").begin_array();
    // The suffix is cut by its length without a look at the name, so each preset listed must end
    // in it: warm.preset goes out as warm, and shipped_preset_look() adds the suffix again.
    for (const Asset& preset : shipped_presets())
        out.string(preset.name.substr(0, preset.name.size() - std::strlen(kPresetSuffix)));
    res.set_content(out.end().end().text(), "application/json");
}

void Routes::shipped_preset_look(const httplib::Request& req, httplib::Response& res)
{
    // The name is only compared with those of the built-in presets; no file is opened by it.
    const std::string name = req.get_param_value("name") + kPresetSuffix;
    for (const Asset& preset : shipped_presets())
        if (preset.name == name) {
            res.set_content(
                preset_look_json(session_.plugin(), std::string(preset.data, preset.size), name), "application/json");
            return;
        }
    send_text(res, 404, "no preset of that name is shipped");
}

void Routes::uploaded_preset_look(const httplib::Request& req, httplib::Response& res)
{
    std::string file = req.has_param("file") ? req.get_param_value("file") : "";
    // The name is only a label handed to parse_preset() with the text, so an unsuitable one is
    // replaced, not refused. The length 3 is needed: as a plain C string the set would end at its
    // leading \0 and be empty.
    if (file.empty() || file.size() > 200 || file.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
        file = "the preset";
    res.set_content(preset_look_json(session_.plugin(), req.body, file), "application/json");
}

void Routes::command(const httplib::Request& req, httplib::Response& res)
{
    const auto values = requested_values(session_, req);
    std::string output = req.has_param("output") ? req.get_param_value("output") : default_output_;
    if (output.empty()) output = default_output_;
    res.set_content(render_command(session_.plugin(), session_.options(), values, output), "text/plain; charset=utf-8");
}

void Routes::start_output(const httplib::Request& req, httplib::Response& res)
{
    RenderOptions render;
    render.input = session_.options().input;
    render.output = req.get_param_value("output");
    if (render.output.empty()) throw UsageError("name the output file");
    render.frames = session_.options().frames;
    render.threads = session_.options().threads;
    render.bits = session_.options().bits;
    render.max_pixels = session_.options().max_pixels;
    render.overwrite = req.get_param_value("overwrite") == "1";
    add_look(session_.plugin(), requested_values(session_, req), render);
    // The plan and both checks of the output come before start_, so a refused request leaves no
    // job behind.
    const RenderJob planned = plan_render(render);  // checks the output against the input's kind
    check_not_input(planned, session_.options().input);
    // With overwrite=1 the disk is not looked at. Two refusals share the status 409: this one has
    // a JSON body naming the file found, while a job already running is answered in plain text.
    if (const std::string existing = render.overwrite ? "" : existing_output(planned); !existing.empty()) {
        res.status = 409;
        JsonWriter out;
        res.set_content(out.begin_object().key("exists").string(existing).end().text(), "application/json");
        return;
    }
    // Returns as soon as the job is taken or refused. The render goes on in a thread of its own,
    // and GET /api/output tells how far it is.
    if (!start_(render)) {
        send_text(res, 409, "a render to a file is running");
        return;
    }
    res.set_content(output_status_(), "application/json");
}

void Routes::output(const httplib::Request&, httplib::Response& res)
{
    res.set_content(output_status_(), "application/json");
}

void Routes::stats(const httplib::Request&, httplib::Response& res)
{
    const Session::Stats s = session_.stats();
    JsonWriter out;
    out.begin_object().key("inFlightMax").number(s.in_flight_max).key("waitingMax").number(s.waiting_max);
    out.key("rendered").number(s.rendered).key("dropped").number(s.dropped).key("refused").number(s.refused);
    out.key("decoded").number(s.decoded);
    res.set_content(out.end().text(), "application/json");
}

}  // namespace trellion::preview
