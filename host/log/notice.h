// The lines trellion writes for people on standard error while it works: notices, and warnings,
// which are notices that begin "warning: ". --quiet silences them, and the progress bar with
// them; errors are reported by the caller whatever --quiet says.
#pragma once

#include <string>

namespace trellion {

// --quiet for the whole process: notices and progress stay silent.
void set_quiet(bool quiet);

// Whether set_quiet() last said quiet.
bool is_quiet();

// A line for people on standard error ("trellion: ..."), unless quiet.
void notice(const std::string& message);

}  // namespace trellion
