// Writing outputs so that nothing is lost: a temporary file beside the output, renamed into
// place only when complete; overwrite and same-file checks; cleanup on SIGINT and SIGTERM.
#pragma once

#include "host/io/input_file.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace trellion {

// Identity of an existing file by device and inode.
struct FileId {
    unsigned long long dev = 0, ino = 0;
    bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
bool file_id(const std::string& path, FileId& id);  // false if it does not exist

// Refuses (Failure) an existing output unless overwrite, an existing output that is not a
// regular file even with overwrite, an output that is one of the inputs (UsageError), and an
// output folder that is missing or not writable (Failure).
void check_output(const std::string& output, const std::vector<FileId>& inputs, bool overwrite);

// A temporary file beside final_path, removed on destruction, on SIGINT / SIGTERM and on
// any error unless commit() renamed it into place.
class TempOutput {
public:
    explicit TempOutput(const std::string& final_path);
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    const std::string& path() const { return temp_; }
    const std::string& final_path() const { return final_; }
    // Puts the finished temporary in place so that it survives a crash: the file is synced,
    // renamed to final_path, and the folder synced, so that the name is on the disk too.
    // Refuses (Failure) if final_path appeared meanwhile and !overwrite.
    void commit(bool overwrite);

private:
    std::string final_;
    std::string temp_;
    int slot_ = -1;
    bool committed_ = false;
};

// The one way every output is made: `write` fills the temporary file whose name it is given
// (it exists, empty), then the temporary is committed as TempOutput::commit says. Nothing is
// left behind if `write` throws.
void write_output(const std::string& path, bool overwrite, const std::function<void(const std::string& temp)>& write);

// write_output() for a text file (presets, tables, farm files); an executable one is a script.
void write_text_output(const std::string& path, const std::string& text, bool overwrite, bool executable = false);

// A text file beside no input (a preset, a table): check_output() with no inputs, then
// write_text_output().
void write_text_file(const std::string& path, const std::string& text, bool overwrite);

// Runs `create`, a library's own opening of a temporary file by name (libtiff, FFmpeg's file
// output), where the signal handlers wait for it: its open creates the file again if a handler
// removed it meanwhile, and the file would outlive the process. Interrupted once a stop was
// asked. Returns what `create` returned.
bool create_by_name(const std::function<bool()>& create);

// Installs the SIGINT / SIGTERM handlers: they remove every live temporary file, set the stop
// flag and then end the process as the signal would. Also removes them if a library calls exit().
void install_signal_cleanup();

// A function the handlers call, after removing the temporaries and before the process ends,
// to tell the user what was kept; it must be async-signal-safe. Null: none.
void set_interrupt_report(void (*report)());

// Set once SIGINT or SIGTERM arrived.
const std::atomic<bool>& stop_requested();

}  // namespace trellion
