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

}  // namespace trellion
