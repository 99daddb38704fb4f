// An OpenColorIO configuration ($OCIO) is outside input: it and every file it names are
// checked before the library builds anything from them.
#pragma once

#include <cstdint>
#include <string>

namespace trellion {

// The limits of a configuration: its own text, each LUT or grade file it names, and how deeply
// its colour spaces, looks and transforms may refer to one another.
constexpr uint64_t kMaxColourConfigBytes = 4ull << 20;
constexpr uint64_t kMaxColourFileBytes = 64ull << 20;
constexpr int kMaxColourReferenceDepth = 64;

// Refuses (Failure, naming `path` as "$OCIO PATH") a configuration that is not a regular file
// within its limit or cannot be read; that OpenColorIO cannot parse or finds invalid (with the
// library's own message); that names a LUT which is a pipe, a device or larger than its limit;
// or whose colour spaces, looks, view and named transforms refer to one another in a cycle,
// which the library would follow until the stack ends.
void check_colour_config(const std::string& path);

// OpenColorIO's message on one line, with no control code of the file it may quote.
std::string one_line(std::string text);

}  // namespace trellion
