/*
 * Turns OpenImageIO's errors into one-line reasons and prints a warning once for each kind. Both
 * failure_reason overloads ask the object first and fall back on the library's global error.
 */
#include "host/io/image_errors.h"

#include "host/log/notice.h"

#include <mutex>
#include <set>

namespace trellion::image_io {

namespace OIIO = OIIO_NAMESPACE;

void warn_once(const std::string& kind, const std::string& text)
{
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    // Only kind is remembered, so a different text under a known kind is not printed.
    if (said.insert(kind).second) notice("warning: " + text);
}

std::string trimmed(std::string e)
{
    while (!e.empty() && (e.back() == '\n' || e.back() == ' ')) e.pop_back();
    // "a\nb" becomes "a; b"; the replacement holds no newline, so the search moves on.
    for (size_t i = e.find('\n'); i != std::string::npos; i = e.find('\n', i)) e.replace(i, 1, "; ");
    return e;
}

std::string oiio_reason(const std::string& fallback)
{
    std::string e = trimmed(OIIO::geterror());
    return e.empty() ? fallback : e;
}

std::string failure_reason(OIIO::ImageInput& in)
{
    std::string reason = trimmed(in.geterror());
    in.close();
    in.geterror();
    // Fetched even when the reader gave a reason, so that the global error is cleared too.
    const std::string global = oiio_reason("unknown error");
    return reason.empty() ? global : reason;
}

std::string failure_reason(OIIO::ImageOutput& out)
{
    std::string reason = trimmed(out.geterror());
    return reason.empty() ? oiio_reason("unknown error") : reason;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string s;
    for (const auto& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

}  // namespace trellion::image_io
