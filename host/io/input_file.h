// The one check of every file the program opens by name to read (images, clips, --audio,
// presets, modules, colour configurations and the LUTs they name): only a regular file is
// read. A pipe blocks its reader, a device such as /dev/zero never ends, and a folder is no file.
#pragma once

#include <cstdint>
#include <string>

namespace trellion {

// What an existing path is when it is not a regular file ("a folder", "a pipe (FIFO)", "a
// device", "a socket"); "" for a regular file or none at all.
std::string not_regular_file(const std::string& path);

// Refuses (Failure, naming the file, after `what` when given: "--audio") an input that exists
// but is not a regular file, before anything opens it. A missing file is left to the caller's
// own message.
void check_input_file(const std::string& path, const std::string& what = "");

// The whole of a small file: refused (Failure, naming it as check_input_file does) when it is
// not a regular file, cannot be read, or holds more than max_bytes. The file is opened without
// blocking and checked as opened, so a pipe put in its place after a check is refused too.
std::string read_input_file(const std::string& path, const std::string& what, uint64_t max_bytes);

}  // namespace trellion
