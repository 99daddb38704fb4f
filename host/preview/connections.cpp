/*
 * One loop thread reads and closes the sockets while a fixed set of detached workers produce the
 * answers. The loop polls the connections no worker has, appends what arrives to their buffers and
 * lets frame_request decide whether a whole request is there. If so, the connection is marked busy
 * and queued in ready_. A worker answers it, writing to the socket directly, puts it in done_ and
 * wakes the loop through an eventfd. The loop then closes the connection or listens to it again.
 * mutex_ covers just the two queues; the connection table is touched by the loop alone.
 */
#include "host/preview/connections.h"

#include "host/preview/request_head.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace trellion::preview {
namespace {

using Clock = std::chrono::steady_clock;

// The table holds these by unique_ptr, so the raw pointers in the queues stay valid while the map
// changes. During a busy spell the worker uses request, keep and answered, and the loop leaves
// them alone until take_back.
struct Connection {
    int fd = -1;
    std::string peer_ip, local_ip;
    int peer_port = 0, local_port = 0;
    std::string buffer;       // received, not yet handed to a worker
    size_t seen = 0;          // for the framing: how far buffer was looked at
    size_t wanted = 0;        // once the head is here: the size of the whole request
    std::string request;      // the one a worker has
    Clock::time_point since;  // connected, or last answered: the request's deadline counts from here
    bool busy = false;        // with a worker: neither read nor closed by the loop
    bool keep = false;        // the worker's verdict
    int answered = 0;         // requests answered on it
};

// NI_NUMERICHOST avoids a reverse name lookup, which could block the loop thread. A family other
// than AF_INET is read as IPv6.
void address_of(const sockaddr_storage& a, socklen_t size, std::string& ip, int& port)
{
    char text[NI_MAXHOST] = {};
    getnameinfo(reinterpret_cast<const sockaddr*>(&a), size, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
    ip = text;
    port = ntohs(a.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in&>(a).sin_port
                                        : reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
}

// Writes all of data to a non-blocking socket by deadline.
bool write_all(int fd, const char* data, size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, writing to a peer that has gone would raise SIGPIPE, which by
        // default ends the process.
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        // One wait lasts a second at most: with 2500 ms left it polls for up to 1000 ms, then
        // tries send again. A timeout or a signal also just leads back to send.
        if (poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) < 0 && errno != EINTR) return false;
    }
    return true;
}

class Loop {
public:
    Loop(int listen_fd, const ConnectionLimits& limits, const Answer& answer)
        : listen_fd_(listen_fd), limits_(limits), answer_(answer)
    {
        wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
        // Members are initialised before the constructor's body runs, so the workers find the
        // mutex and queues ready, and wake_fd_ is already open.
        for (int i = 0; i < limits_.workers; ++i) std::thread([this] { work(); }).detach();
    }

    [[noreturn]] void run()
    {
        std::vector<pollfd> polled;
        for (;;) {
            const Clock::time_point now = Clock::now();
            polled.clear();
            polled.push_back({wake_fd_, POLLIN, 0});
            // poll ignores an entry whose descriptor is -1, so a pause in accepting keeps the
            // indexes: 0 wakes, 1 listens, connections start at 2.
            polled.push_back({now >= accept_paused_until_ ? listen_fd_ : -1, POLLIN, 0});
            Clock::time_point next = now + std::chrono::seconds(1);
            for (const auto& [fd, c] : connections_) {
                if (c->busy) continue;
                polled.push_back({fd, POLLIN, 0});
                next = std::min(next, c->since + limits_.request_deadline);
            }
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
            // The cast drops fractions of a millisecond, so one is added: 250.7 ms becomes 251,
            // not 250, and the loop does not spin just before a deadline.
            if (poll(polled.data(), polled.size(), static_cast<int>(std::clamp<long long>(wait + 1, 0, 1000))) < 0) {
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "poll");
            }
            if (polled[0].revents) take_back();
            for (size_t i = 2; i < polled.size(); ++i)
                if (polled[i].revents) read_from(polled[i].fd);
            // Accepting follows the reads because make_room may close a polled connection, and the
            // kernel may give its number to a new one that this poll's results do not describe.
            if (polled[1].revents) accept_new();
            expire();
        }
    }

private:
    void work()
    {
        for (;;) {
            Connection* c = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_cv_.wait(lock, [&] { return !ready_.empty(); });
                c = ready_.front();
                ready_.pop_front();
            }
            // Counted from when a worker picks the request up, and shared by all writes of the
            // answer, so the time spent producing it counts too.
            const Clock::time_point deadline = Clock::now() + limits_.write_deadline;
            // The exchange refers to c->request rather than copying it, so that string must stay
            // until answer_ has returned. The first request on a connection gets an
            // answered_before of 0.
            Exchange exchange{c->request, c->peer_ip, c->peer_port, c->local_ip, c->local_port, c->fd,
                [fd = c->fd, deadline](const char* data, size_t size) { return write_all(fd, data, size, deadline); },
                c->answered++};
            bool keep = false;
            // An exception leaving a thread's function would end the process; here it costs just
            // this connection.
            try {
                keep = answer_(exchange);
            } catch (...) {
                keep = false;
            }
            c->keep = keep;
            // Swapping with an empty string gives the memory back, which clear() need not do.
            std::string().swap(c->request);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // From here the loop may destroy the connection, so the worker must not touch c
                // again.
                done_.push_back(c);
            }
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
        }
    }

    void take_back()
    {
        uint64_t count = 0;
        // The eventfd is emptied before the list is taken. The other way round, a worker finishing
        // in between could have its wake-up swallowed while its connection stayed in done_.
        [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
        std::vector<Connection*> done;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The lock is held for the swap alone; hand_on below locks mutex_ itself and would
            // deadlock otherwise.
            done.swap(done_);
        }
        for (Connection* c : done) {
            c->busy = false;
            if (!c->keep) {
                close_connection(c->fd);
                continue;
            }
            c->since = Clock::now();
            // These bytes have already left the socket, so poll would not report them again.
            if (!c->buffer.empty()) hand_on(*c);  // a request sent before the answer
        }
    }

    void accept_new()
    {
        // At most 64 a round, so that a burst of new connections does not hold up the reads and
        // deadlines of the others.
        for (int i = 0; i < 64; ++i) {
            sockaddr_storage peer{};
            socklen_t size = sizeof peer;
            const int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                // Out of descriptors or memory, the connection stays in the backlog and poll would
                // report it again at once; the pause keeps the loop from spinning.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    accept_paused_until_ = Clock::now() + std::chrono::milliseconds(100);
                return;  // EAGAIN: none left; anything else concerns that one connection only
            }
            auto c = std::make_unique<Connection>();
            c->fd = fd;
            address_of(peer, size, c->peer_ip, c->peer_port);
            sockaddr_storage local{};
            socklen_t local_size = sizeof local;
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size);
            address_of(local, local_size, c->local_ip, c->local_port);
            c->since = Clock::now();
            if (!make_room(c->peer_ip)) {
                close(fd);
                continue;
            }
            // Paired with the decrement in close_connection; a connection turned away above was
            // never counted, so it is closed directly.
            ++per_peer_[c->peer_ip];
            connections_[fd] = std::move(c);
        }
    }

    // Frees a slot for a new connection from peer if the slots, or that peer's, are full: the
    // waiting connection that has sent least, longest ago, is closed.
    bool make_room(const std::string& peer)
    {
        const auto counted = per_peer_.find(peer);
        const bool peer_full = counted != per_peer_.end() && counted->second >= limits_.per_peer;
        // With the default limits, a peer holding 128 connections must give up one of its own even
        // if the other 128 slots are free.
        if (!peer_full && static_cast<int>(connections_.size()) < limits_.slots) return true;
        Connection* victim = nullptr;
        for (const auto& [fd, c] : connections_) {
            if (c->busy || (peer_full && c->peer_ip != peer)) continue;
            if (!victim || c->buffer.size() < victim->buffer.size() ||
                (c->buffer.size() == victim->buffer.size() && c->since < victim->since))
                victim = c.get();
        }
        // Each connection that could make way is with a worker, so the new one is turned away.
        if (!victim) return false;
        close_connection(victim->fd);
        return true;
    }

    void read_from(int fd)
    {
        auto it = connections_.find(fd);
        if (it == connections_.end() || it->second->busy) return;
        Connection& c = *it->second;
        char chunk[16384];
        // The inner min keeps the unsigned subtraction from wrapping round when the buffer is
        // already at the limit.
        const size_t room = kMaxHeadBytes + kMaxBodyBytes - std::min(c.buffer.size(), kMaxHeadBytes + kMaxBodyBytes);
        // At least one byte is asked for, since a recv of length 0 returns 0 and would look like a
        // peer that has closed.
        const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, std::max<size_t>(room, 1)), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {
            close_connection(fd);
            return;
        }
        c.buffer.append(chunk, static_cast<size_t>(n));
        hand_on(c);
    }

    // A whole request goes to a worker; a refused one is answered here and the connection closed.
    void hand_on(Connection& c)
    {
        if (c.buffer.size() < c.wanted) return;  // a body still coming
        const RequestFrame frame = frame_request(c.buffer, c.seen);
        if (frame.state == RequestFrame::State::Incomplete) {
            c.seen = frame.seen;
            c.wanted = frame.size;
            return;
        }
        if (frame.state == RequestFrame::State::Refused) {
            refuse(c, frame.status, frame.reason);
            return;
        }
        // Later bytes stay for the next request: of 700 buffered with a frame of 500, 200 wait
        // until the answer is done.
        c.request = c.buffer.substr(0, frame.size);
        c.buffer.erase(0, frame.size);
        // Both described the request just cut off; kept, they would make the framing skip the
        // start of the next one.
        c.seen = c.wanted = 0;
        c.busy = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.push_back(&c);
        }
        ready_cv_.notify_one();
    }

    void expire()
    {
        const Clock::time_point now = Clock::now();
        // Gathered first, because closing erases from connections_ and would invalidate the
        // iterator of the loop over it.
        std::vector<Connection*> late;
        for (const auto& [fd, c] : connections_)
            if (!c->busy && now >= c->since + limits_.request_deadline) late.push_back(c.get());
        for (Connection* c : late) {
            if (c->buffer.empty())
                close_connection(c->fd);  // an idle connection kept open
            else
                refuse(*c, 408, "the request did not arrive in time");
        }
    }

    // The answer goes out if the socket takes it at once; the loop never waits on a client.
    void refuse(Connection& c, int status, const std::string& reason)
    {
        const std::string text = refusal_response(status, reason);
        [[maybe_unused]] ssize_t n = send(c.fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(c.fd, SHUT_WR);
        close_connection(c.fd);
    }

    // Destroys the Connection, so callers must not use their reference or pointer afterwards.
    // Peers with no connection left are erased, so per_peer_ does not grow with each address seen.
    void close_connection(int fd)
    {
        auto it = connections_.find(fd);
        if (it == connections_.end()) return;
        if (--per_peer_[it->second->peer_ip] <= 0) per_peer_.erase(it->second->peer_ip);
        close(fd);
        connections_.erase(it);
    }

    const int listen_fd_;
    const ConnectionLimits limits_;
    const Answer answer_;
    int wake_fd_ = -1;
    Clock::time_point accept_paused_until_{};
    std::map<int, std::unique_ptr<Connection>> connections_;
    std::map<std::string, int> per_peer_;
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    std::deque<Connection*> ready_;
    std::vector<Connection*> done_;
};

}  // namespace

// listen_fd must be non-blocking: accept_new accepts until the system says there are none left,
// and a blocking socket would stop the loop there.
void serve_connections(int listen_fd, const ConnectionLimits& limits, const Answer& answer)
{
    Loop loop(listen_fd, limits, answer);
    loop.run();
}

}  // namespace trellion::preview
