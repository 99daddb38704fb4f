/*
 * Tells regular files from everything else and reads small ones whole. The check by path gives an
 * early refusal with a clear message, while the reader opens the file first and examines the
 * descriptor, so what it checked is what it reads. Both word their refusals through the same
 * helpers.
 */
#include "host/io/input_file.h"

#include "host/errors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace trellion {
namespace {

std::string kind_of(mode_t mode)
{
    if (S_ISREG(mode)) return "";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a pipe (FIFO)";
    if (S_ISSOCK(mode)) return "a socket";
    // Whatever is left, character and block devices among them, goes by this name.
    return "a device";
}

std::string named(const std::string& path, const std::string& what)
{
    return (what.empty() ? "" : what + " ") + path;
}

[[noreturn]] void refuse_kind(const std::string& path, const std::string& what, const std::string& kind)
{
    throw Failure(named(path, what) + ": is " + kind + ", not a regular file; only regular files are read");
}

}  // namespace

std::string not_regular_file(const std::string& path)
{
    struct stat st { };
    // stat follows symbolic links, so a link is judged by its target. Any failure of stat, not
    // just a missing file, gives "".
    if (stat(path.c_str(), &st) != 0) return "";
    return kind_of(st.st_mode);
}

void check_input_file(const std::string& path, const std::string& what)
{
    const std::string kind = not_regular_file(path);
    if (!kind.empty()) refuse_kind(path, what, kind);
}

std::string read_input_file(const std::string& path, const std::string& what, uint64_t max_bytes)
{
    // O_NONBLOCK: opening a pipe for reading would wait for a writer.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) throw Failure(named(path, what) + ": cannot read: " + std::strerror(errno));
    // Closes the descriptor on every way out, the throws included.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st { };
    if (fstat(fd, &st) != 0) throw Failure(named(path, what) + ": cannot read: " + std::strerror(errno));
    if (const std::string kind = kind_of(st.st_mode); !kind.empty()) refuse_kind(path, what, kind);
    const auto too_large = [&] {
        return Failure(named(path, what) + ": is larger than " + std::to_string(max_bytes) +
            " bytes, more than such a file may be");
    };
    if (static_cast<uint64_t>(st.st_size) > max_bytes) throw too_large();
    std::string text;
    text.resize(static_cast<size_t>(st.st_size) + 1);  // one more: a file that grew is noticed
    size_t got = 0;
    // A file of 10 bytes gets a buffer of 11: one read fills 10, the next returns 0 and ends the
    // loop. If the file grew and filled all 11, the buffer doubles to 22, but never beyond
    // max_bytes + 1, enough to notice one byte too many.
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        // A signal interrupted the read before any data came; it is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Failure(named(path, what) + ": cannot read: " + std::strerror(errno));
        if (n == 0) break;
        got += static_cast<size_t>(n);
        if (got > max_bytes) throw too_large();
        if (got == text.size()) text.resize(std::min<uint64_t>(max_bytes + 1, text.size() * 2));
    }
    text.resize(got);
    return text;
}

}  // namespace trellion
