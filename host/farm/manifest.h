// A farm job's manifest: what was asked and what was queued when, one "key value" a line.
// Anyone who can write the job folder can edit it, so it is read as untrusted input: every
// line must be a key this program writes, once, with a value of that key's form, and every
// range must lie within the job's frames. The task commands are never kept in it; they are
// rebuilt from its fields each time a script is written.
#pragma once

#include "host/options/sequence.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace trellion::farm {

// A manifest larger than this is not one this program wrote.
constexpr size_t kMaxManifestBytes = 16u << 20;

// The position of the first control character (a byte below 0x20, or 0x7f) in text, or npos.
// None may reach a job script or the manifest: a newline there would start a command.
size_t control_character(const std::string& text);
// "a newline", "a tab", "the control character 0x1b".
std::string control_character_name(char c);
// text with every control character written as \n, \t or \xHH, for messages.
std::string visible(const std::string& text);

class Manifest {
public:
    // The manifest of a job folder. Failure, naming the file and the line, for anything that
    // is not a manifest this program writes.
    static Manifest load(const std::string& dir);
    // text read as the manifest at path (named in messages).
    static Manifest parse(const std::string& text, const std::string& path);

    std::string get(const std::string& key) const;  // empty when absent
    // Failure for a key this program does not write or a value with a control character.
    void set(const std::string& key, const std::string& value);
    std::string text() const;
    // Replaced whole through a temporary file, so that a reader never sees half of it; what
    // it writes is first read back as load() reads it.
    void save() const;
    const std::string& dir() const { return dir_; }
    void set_dir(const std::string& dir) { dir_ = dir; }

    // The fields, checked by parse().
    FrameRange frames() const;
    std::vector<FrameRange> chunks() const;
    std::vector<FrameRange> ranges(int submission) const;  // of ranges-N
    int submissions() const;                               // how many job-N lines there are
    int64_t number(const std::string& key) const;          // 0 when absent
    // The words of the numbered lines "PREFIX-1 --name value", ... in order.
    std::vector<std::string> option_words(const std::string& prefix) const;
    std::vector<std::string> numbered(const std::string& prefix) const;

private:
    struct Entry {
        std::string key;
        std::string value;
        size_t line = 0;  // in the file read; 0 for one set since
    };
    const Entry* find(const std::string& key) const;
    void check(const std::string& path) const;

    std::string dir_;
    std::vector<Entry> entries_;  // in the order written
    std::map<std::string, size_t> index_;
};

// The render command of the array's tasks and the clip's encode command, as lines of a bash
// script: every word from the manifest quoted, the task's range and cores from variables.
std::string render_command(const Manifest& m);
std::string encode_command(const Manifest& m);

}  // namespace trellion::farm
