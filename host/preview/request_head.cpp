/*
 * Decides from the bytes received so far whether a connection's next request is incomplete,
 * complete or refused, and writes the plain answer for a refusal. frame_request keeps no state:
 * the caller passes back the seen value it was given, so that a head arriving in pieces is not
 * searched from the start each time. Once the blank line is there, the header lines are checked
 * and the request's size follows from Content-Length. Whatever could be framed in two ways is
 * refused rather than interpreted.
 */
#include "host/preview/request_head.h"

#include "core/letter_case.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace trellion::preview {
namespace {

RequestFrame refused(int status, std::string reason)
{
    RequestFrame f;
    f.state = RequestFrame::State::Refused;
    f.status = status;
    f.reason = std::move(reason);
    return f;
}

bool token_char(char c)
{
    // The cast matters: isalnum is undefined for the negative values a plain char can have.
    return std::isalnum(static_cast<unsigned char>(c)) ||
        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

const char* status_text(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 408:
        return "Request Timeout";
    case 413:
        return "Payload Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

// A line end other than CR LF is read differently by different parsers: refused as soon as
// it arrives. scanned: the head, or as much of it as has come; from: where to start looking.
std::optional<RequestFrame> bad_line_end(std::string_view scanned, size_t from, bool whole)
{
    for (size_t i = from; i < scanned.size(); ++i) {
        if (scanned[i] == '\n' && (i == 0 || scanned[i - 1] != '\r')) return refused(400, "a line ends without CR LF");
        // A CR that is the last byte so far is not judged yet, as its LF may still come; once the
        // head is whole, the next check refuses it.
        if (scanned[i] == '\r' && i + 1 < scanned.size() && scanned[i + 1] != '\n')
            return refused(400, "a CR inside a line");
        if (scanned[i] == '\r' && i + 1 == scanned.size() && whole) return refused(400, "a CR inside a line");
        if (scanned[i] == '\0') return refused(400, "a NUL byte in the request head");
    }
    return std::nullopt;
}

}  // namespace

RequestFrame frame_request(std::string_view bytes, size_t seen)
{
    const std::string_view window = bytes.substr(0, kMaxHeadBytes);
    seen = std::min(seen, window.size());
    // Steps back three bytes because the blank line may be split between reads: if 100 bytes were
    // seen, ending in CR LF CR, the search from 97 finds it when the LF arrives.
    const size_t blank = window.find("\r\n\r\n", seen >= 3 ? seen - 3 : 0);
    if (blank == std::string_view::npos) {
        // Starts one byte back, since a CR that ended the last read can be judged only now.
        if (auto bad = bad_line_end(window, seen ? seen - 1 : 0, false)) return *bad;
        if (bytes.size() >= kMaxHeadBytes)
            return refused(431, "the request head is larger than " + std::to_string(kMaxHeadBytes / 1024) + " KB");
        RequestFrame more;
        more.seen = window.size();
        return more;
    }
    const std::string_view head = bytes.substr(0, blank + 2);  // each line with its CR LF
    if (auto bad = bad_line_end(head, seen ? std::min(seen, head.size()) - 1 : 0, true)) return *bad;
    size_t at = head.find("\r\n");
    // The bytes begin with CR LF, so the first line is empty.
    if (at == 0) return refused(400, "no request line");
    // No Host at all is left to the Host check, which names the address served.
    int hosts = 0, lengths = 0;
    size_t body = 0;
    // Each line in head ends with CR LF, so find succeeds; none is empty, as an empty one would
    // have been the blank line that ends the head. That is why front() below has a character to
    // read.
    for (size_t start = at + 2; start < head.size(); start = at + 2) {
        at = head.find("\r\n", start);
        const std::string_view line = head.substr(start, at - start);
        if (line.front() == ' ' || line.front() == '\t') return refused(400, "a folded header line");
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return refused(400, "a header line without a name");
        const std::string_view name = line.substr(0, colon);
        // This also refuses a space before the colon, as in "Host : x".
        for (char c : name)
            if (!token_char(c)) return refused(400, "a header name with a character names cannot hold");
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (equalIgnoringCase(name, "host")) {
            if (++hosts > 1) return refused(400, "more than one Host header");
        } else if (equalIgnoringCase(name, "transfer-encoding")) {
            // With this refused, Content-Length alone sets the body's size, and a request without
            // one has no body.
            return refused(501, "request bodies are taken with a Content-Length only");
        } else if (equalIgnoringCase(name, "content-length")) {
            if (++lengths > 1) return refused(400, "more than one Content-Length header");
            if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
                return refused(400, "Content-Length is not a whole number");
            // Nine digits at most keep stoul from overflowing. Leading zeros count as digits too.
            if (value.size() > 9) return refused(413, "the request body is too large");
            body = std::stoul(std::string(value));
            if (body > kMaxBodyBytes)
                return refused(413, "the request body is larger than " + std::to_string(kMaxBodyBytes / 1024) + " KB");
        }
    }
    // The 4 is the CR LF CR LF found at blank: with blank at 60 and a body of 20 the request is 84
    // bytes. If fewer have come, the caller gets 84 as size and need not ask again before then.
    const size_t total = blank + 4 + body;
    if (bytes.size() < total) {
        RequestFrame more;
        more.size = total;
        more.seen = 0;  // the head is read again whole, once the body is here
        return more;
    }
    RequestFrame f;
    f.state = RequestFrame::State::Complete;
    // Bytes after total belong to a following request and are left to the caller.
    f.size = total;
    return f;
}

std::string refusal_response(int status, const std::string& reason)
{
    // The line end is added first so that Content-Length counts it.
    const std::string body = reason + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + status_text(status) +
        "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n\r\n" + body;
}

}  // namespace trellion::preview
