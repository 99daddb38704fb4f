/*
 * Finds likely meanings for a mistyped word by counting edits, and words them as a question.
 * suggestions tries the closest whole word first and falls back to candidates that begin like the
 * word.
 */
#include "host/options/suggest.h"

#include "core/letter_case.h"

#include <algorithm>

namespace trellion {

// d[i][j] is the distance between the first i letters of a and the first j of b. Swapping two
// neighbours costs one edit, so "lnes" is 1 from "lens", not 2.
int edit_distance(const std::string& a, const std::string& b)
{
    const size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const int cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[n][m];
}

std::string closest_word(const std::string& word, const std::vector<std::string>& candidates)
{
    // A third of the word may be wrong, at least one letter: 9 letters allow 3 edits. Starting
    // best_distance one above the limit makes anything further off lose, and ties keep the earlier
    // candidate.
    const int limit = std::max<int>(1, static_cast<int>(word.size()) / 3);
    std::string best;
    int best_distance = limit + 1;
    for (const auto& c : candidates) {
        const int distance = edit_distance(word, c);
        if (distance < best_distance) {
            best = c;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

bool is_short_option(const std::string& word)
{
    return word.size() == 2 && word[0] == '-' && word[1] != '-';
}

}  // namespace

std::vector<std::string> suggestions(const std::string& word, const std::vector<std::string>& candidates)
{
    // One edit turns any short option into any other with the same dash, so only a difference in
    // case is suggested.
    if (is_short_option(word)) {
        for (const auto& c : candidates)
            if (c != word && equalIgnoringCase(c, word)) return {c};
        return {};
    }
    std::vector<std::string> longer;
    for (const auto& c : candidates) longer.push_back(c);
    if (const std::string best = closest_word(word, longer); !best.empty()) return {best};
    // A word of a few letters begins too many names to say which.
    std::vector<std::string> found;
    const size_t letters = word.size() - (word.rfind("--", 0) == 0 ? 2 : 0);
    if (letters < 4) return found;
    for (const auto& c : candidates) {
        if (c.size() <= word.size() || is_short_option(c)) continue;
        // Comparing equally long beginnings lets an unfinished word match a much longer option,
        // with one slip allowed.
        if (edit_distance(word, c.substr(0, word.size())) <= 1) found.push_back(c);
        if (found.size() == 3) break;
    }
    return found;
}

std::string did_you_mean_text(const std::vector<std::string>& suggested)
{
    if (suggested.empty()) return "";
    std::string text = "; did you mean ";
    for (size_t i = 0; i < suggested.size(); ++i) {
        // Three suggestions read "a, b or c".
        if (i > 0) text += i + 1 == suggested.size() ? " or " : ", ";
        text += suggested[i];
    }
    return text + "?";
}

}  // namespace trellion
