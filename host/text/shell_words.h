// Words and command lines as a POSIX shell reads them back: the farm's job scripts, the
// commands the farm prints and the render command the preview page shows, quoted one way.
#pragma once

#include <string>
#include <vector>

namespace trellion {

// word as one shell word: as it is when it holds only letters, digits and _-+=/.,:%@ (none of
// which the shell treats specially anywhere in a word), else in single quotes.
std::string shell_quote(const std::string& word);

// argv as one line a POSIX shell reads back as the same words.
std::string shell_words(const std::vector<std::string>& argv);

}  // namespace trellion
