// The preview's connections, held so that no client can keep the page from being served:
// one thread reads every connection's request, each within a deadline for the whole of it,
// and only a complete request is handed to a worker. A slow or idle client holds a slot,
// never a worker; there are many more slots than workers, a cap per peer address, and when
// they are full the connection that has sent least, longest ago, makes way.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace trellion::preview {

struct ConnectionLimits {
    int workers = 12;
    int slots = 256;
    int per_peer = 128;
    std::chrono::milliseconds request_deadline{10000};  // from connecting, or the last answer, to a whole request
    std::chrono::milliseconds write_deadline{60000};    // for the whole of one answer
};

// How a worker answers one request: request holds exactly one request, head and body.
// Writes go through write(); the answer returns whether the connection may serve another.
struct Exchange {
    const std::string& request;
    std::string peer_ip;
    int peer_port = 0;
    std::string local_ip;
    int local_port = 0;
    int fd = -1;
    // Writes all of size bytes before the answer's deadline; false if the peer is gone or slow.
    std::function<bool(const char* data, size_t size)> write;
    int answered_before = 0;  // requests of this connection answered before this one
};
using Answer = std::function<bool(Exchange& exchange)>;

// Serves connections accepted on listen_fd for ever.
[[noreturn]] void serve_connections(int listen_fd, const ConnectionLimits& limits, const Answer& answer);

}  // namespace trellion::preview
