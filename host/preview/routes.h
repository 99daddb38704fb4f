// The preview's requests and their answers, apart from the connections they come on: a
// token in every request, the Host header checked against the address served (a page of
// another site that rebinds its name to this address is refused), state-changing requests
// only from the page's own origin, and nothing served but the embedded page and the renders
// of the one input.
#pragma once

#include "host/preview/connections.h"
#include "host/preview/preview.h"

#include <httplib.h>

#include <functional>
#include <set>
#include <string>

namespace trellion::preview {

// Starts a render to a file; false if one is running.
using StartOutput = std::function<bool(const RenderOptions& options)>;

class Routes : public httplib::Server {
public:
    // hosts: the Host header values the page is reached at. listen_fd: the socket served,
    // which the library's writers of long answers check to know that the server still runs.
    Routes(int listen_fd, Session& session, std::string token, std::set<std::string> hosts, StartOutput start,
        std::function<std::string()> output_status);

    // Answers the one request of exchange; true if the connection may serve another.
    bool answer(Exchange& exchange);

    // A route: answers one kind of request.
    using Handle = void (Routes::*)(const httplib::Request& req, httplib::Response& res);

private:
    void add_routes();
    void add_page();
    // Every request's checks (Host, token, origin) and the headers of every answer.
    HandlerResponse check_request(const httplib::Request& req, httplib::Response& res) const;

    void info(const httplib::Request& req, httplib::Response& res);
    void picture(const httplib::Request& req, httplib::Response& res);
    void preset(const httplib::Request& req, httplib::Response& res);
    void presets(const httplib::Request& req, httplib::Response& res);
    void shipped_preset_look(const httplib::Request& req, httplib::Response& res);
    void uploaded_preset_look(const httplib::Request& req, httplib::Response& res);
    void command(const httplib::Request& req, httplib::Response& res);
    void start_output(const httplib::Request& req, httplib::Response& res);
    void output(const httplib::Request& req, httplib::Response& res);
    void stats(const httplib::Request& req, httplib::Response& res);

    Session& session_;
    const std::string token_;
    const std::set<std::string> hosts_;
    const std::string default_output_;
    StartOutput start_;
    std::function<std::string()> output_status_;
};

}  // namespace trellion::preview
