// The preview's listening socket, made by us rather than by the HTTP library so that the
// address is resolved (a name such as localhost is its addresses), the backlog is a real
// one, and a failure says what the system said.
#pragma once

#include <string>

namespace trellion::preview {

struct ListenSocket {
    int fd = -1;
    int port = 0;
    std::string address;  // numeric, as bound
    bool loopback = false;
};

// Binds address (a name or a numeric address; port 0: a free one) and listens. UsageError
// for an address that stands for every interface; Failure, with the system's reason, for
// one that cannot be resolved or bound.
ListenSocket listen_on(const std::string& address, int port);

// "address:port", with an IPv6 address in brackets.
std::string host_text(const std::string& address, int port);

}  // namespace trellion::preview
