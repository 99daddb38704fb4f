/*
 * Quotes words for a POSIX shell and joins them with single spaces.
 */
#include "host/text/shell_words.h"

namespace trellion {

std::string shell_quote(const std::string& word)
{
    // An empty word becomes '', or it would vanish from the line.
    if (!word.empty() &&
        word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-+=/.,:%@") ==
            std::string::npos)
        return word;
    std::string q = "'";
    // Single quotes allow no escape inside, so it's becomes 'it'\''s'.
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string shell_words(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& a : argv) line += (line.empty() ? "" : " ") + shell_quote(a);
    return line;
}

}  // namespace trellion
