// "Did you mean": the known word closest to a mistyped one.
#pragma once

#include <string>
#include <vector>

namespace trellion {

// Edits (insertions, deletions, substitutions and swaps of two neighbours) from a to b.
int edit_distance(const std::string& a, const std::string& b);

// The candidate closest to word, if it is close enough to be what was meant (a third of its
// letters at most, at least one edit); empty otherwise. Ties go to the first listed.
std::string closest_word(const std::string& word, const std::vector<std::string>& candidates);

// What a mistyped option or command may have meant: the closest candidate as above, else the
// candidates that begin with about the word (one edit from it: "--vignette" gives
// --vignetting-radius and --vignetting-amount), at most three. A short option ("-Q") is only
// matched by its other letter case ("-q"): one letter off is another option, not a typo.
std::vector<std::string> suggestions(const std::string& word, const std::vector<std::string>& candidates);

// ""; "; did you mean X?"; "; did you mean X or Y?"; "; did you mean X, Y or Z?".
std::string did_you_mean_text(const std::vector<std::string>& suggested);

}  // namespace trellion
