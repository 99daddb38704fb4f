// Where one HTTP request ends in the bytes a connection has sent, found before any worker
// sees them: the head up to its blank line and the body its Content-Length gives. What makes
// the framing ambiguous (two Host or Content-Length headers, a chunked body, folded lines) or
// too large is refused here, so the HTTP library only ever parses one whole, bounded request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellion::preview {

constexpr size_t kMaxHeadBytes = 16 * 1024;
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct RequestFrame {
    enum class State { Incomplete, Complete, Refused };
    State state = State::Incomplete;
    size_t size = 0;  // Complete: head and body; Incomplete: the same once the head is whole, else 0
    size_t seen = 0;  // Incomplete: what to pass as seen with more bytes
    int status = 0;   // Refused: the HTTP status to answer
    std::string reason;
};

// bytes: what the connection sent so far, from the start of a request. seen: the seen of an
// earlier Incomplete result for a start of these bytes, so that a head arriving a byte at a
// time is scanned once; the result is the same as with 0.
RequestFrame frame_request(std::string_view bytes, size_t seen = 0);

// The whole answer to a refused request, closing the connection.
std::string refusal_response(int status, const std::string& reason);

}  // namespace trellion::preview
