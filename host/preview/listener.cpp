/*
 * Turns the address given to --listen into one bound, listening, non-blocking socket. listen_on
 * resolves the name, refuses it if a result stands for every interface, and then tries the
 * candidates in order until one can be bound. The result is read back from the socket itself, so
 * the port, numeric address and loopback flag describe what was really bound. If none works, the
 * error names the last address tried and the system's reason for it.
 */
#include "host/preview/listener.h"

#include "host/errors.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace trellion::preview {
namespace {

// Connections the kernel holds for us before they are accepted; the kernel caps it at
// net.core.somaxconn.
constexpr int kBacklog = 1024;

// Anything but AF_INET is read as IPv6 here and in the helpers below, so callers must pass one of
// these two families.
bool is_unspecified(const sockaddr* a)
{
    if (a->sa_family == AF_INET) return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == htonl(INADDR_ANY);
    return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
}

bool is_loopback(const sockaddr* a)
{
    if (a->sa_family == AF_INET) return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    const in6_addr& six = reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&six)) return true;
    return IN6_IS_ADDR_V4MAPPED(&six) && six.s6_addr[12] == 127;
}

std::string numeric(const sockaddr* a, socklen_t size)
{
    char text[NI_MAXHOST] = {};
    if (getnameinfo(a, size, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return text;
}

void set_port(sockaddr* a, int port)
{
    if (a->sa_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(a)->sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(a)->sin6_port = htons(static_cast<uint16_t>(port));
}

std::string every_address_message(const std::string& address)
{
    return "--listen " + address +
        ": give the one address the page is to be reached at (every address cannot be checked against the Host "
        "header)";
}

}  // namespace

std::string host_text(const std::string& address, int port)
{
    const bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

ListenSocket listen_on(const std::string& address, int port)
{
    if (address.empty()) throw UsageError("--listen: an address is needed");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // For EAI_SYSTEM the real reason is in errno; the other codes have their own texts.
    if (const int e = getaddrinfo(address.c_str(), nullptr, &hints, &found); e != 0)
        throw Failure(
            "cannot listen on " + address + ": " + (e == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(e)));
    // IPv4 first, so that a name with both kinds of address is served at the same one everywhere.
    std::vector<const addrinfo*> candidates;
    for (int family : {AF_INET, AF_INET6})
        for (const addrinfo* a = found; a; a = a->ai_next)
            if (a->ai_family == family) candidates.push_back(a);
    // Checked over all candidates before a socket is opened, so one such address refuses the name
    // even if another could be bound. The candidates point into found, which is therefore freed
    // only when they are finished with.
    for (const addrinfo* a : candidates)
        if (is_unspecified(a->ai_addr)) {
            freeaddrinfo(found);
            throw UsageError(every_address_message(address));
        }
    std::string failure = "no address of the IPv4 or IPv6 kind";
    std::string tried = address;
    for (const addrinfo* a : candidates) {
        sockaddr_storage where{};
        std::memcpy(&where, a->ai_addr, a->ai_addrlen);
        const auto* sa = reinterpret_cast<sockaddr*>(&where);
        set_port(reinterpret_cast<sockaddr*>(&where), port);
        const std::string number = numeric(sa, a->ai_addrlen);
        tried = (number == address ? "" : address + " at ") + (port ? host_text(number, port) : number);
        const int fd = socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            failure = std::strerror(errno);
            continue;
        }
        // SO_REUSEADDR allows a restart on the port at once; SO_REUSEPORT is not set, so no
        // second server can take a share of the page's connections.
        int yes = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Keeps an IPv6 socket from taking IPv4 connections as well.
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
        if (bind(fd, sa, a->ai_addrlen) != 0 || ::listen(fd, kBacklog) != 0) {
            // Saved before close, which may change errno.
            failure = std::strerror(errno);
            close(fd);
            continue;
        }
        ListenSocket s;
        s.fd = fd;
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        // With port 0 the kernel picks the port, so it is known only after bind.
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &size);
        const auto* b = reinterpret_cast<const sockaddr*>(&bound);
        s.port = ntohs(b->sa_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(b)->sin_port
                                               : reinterpret_cast<const sockaddr_in6*>(b)->sin6_port);
        s.address = numeric(b, size);
        s.loopback = is_loopback(b);
        freeaddrinfo(found);
        return s;
    }
    freeaddrinfo(found);
    throw Failure("cannot listen on " + tried + ": " + failure);
}

}  // namespace trellion::preview
