#include "host/io/safe_output.h"

#include "host/errors.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace trellion {
namespace {

// The longest file name (not path) the file systems Linux runs on take.
constexpr size_t kNameMax = NAME_MAX;

// The live temporary files, kept where a signal handler can read them without locks or
// allocation: a slot's path is written before it is marked live.
constexpr int kSlots = 64;
struct Slot {
    std::atomic<bool> taken{false};
    std::atomic<bool> live{false};
    char path[PATH_MAX];
    char final_path[PATH_MAX];
};
Slot g_slots[kSlots];
std::atomic<bool> g_stop{false};
std::atomic<void (*)()> g_interrupt_report{nullptr};
std::atomic<unsigned> g_counter{0};

// Temporary files being created right now, each on a thread that holds SIGINT and SIGTERM
// back while it creates one.
std::atomic<int> g_creating{0};

void on_signal(int signal_number)
{
    g_stop.store(true);
    // A file another thread is creating is waited for and removed with the rest; once the
    // stop is set no thread starts creating one.
    while (g_creating.load() != 0) { }
    for (Slot& s : g_slots)
        if (s.live.load()) unlink(s.path);
    if (void (*report)() = g_interrupt_report.load()) report();
    // End as the signal would, so that the caller sees how the process ended.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// A library that ends the program itself (libjpeg on a failed write calls exit) skips every
// destructor; whatever temporary file is still live goes here.
void on_exit()
{
    for (Slot& s : g_slots)
        if (s.live.load()) {
            unlink(s.path);
            std::fprintf(
                stderr, "trellion: %s: the image library gave up writing it; nothing was kept\n", s.final_path);
        }
}

int take_slot(const std::string& path, const std::string& final_path)
{
    if (path.size() >= PATH_MAX || final_path.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (g_slots[i].taken.compare_exchange_strong(expected, true)) {
            std::memcpy(g_slots[i].path, path.c_str(), path.size() + 1);
            std::memcpy(g_slots[i].final_path, final_path.c_str(), final_path.size() + 1);
            g_slots[i].live.store(true);
            return i;
        }
    }
    return -1;
}

void free_slot(int i)
{
    if (i < 0) return;
    g_slots[i].live.store(false);
    g_slots[i].taken.store(false);
}

std::string folder_of(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string reason()
{
    return std::strerror(errno);
}

// fsync of the file or folder at path; false with errno set on failure. A file system that
// cannot sync (EINVAL: a pipe, some FUSE mounts) counts as synced.
bool sync_path(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

// A file being created on this thread: counted in g_creating, which the handler waits for,
// with the signals held back on this thread so that the handler never waits for its own.
class Creating {
public:
    Creating()
    {
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals, &old_);
        g_creating.fetch_add(1);
    }
    ~Creating()
    {
        const int error = errno;
        g_creating.fetch_sub(1);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
        errno = error;
    }
    Creating(const Creating&) = delete;
    Creating& operator=(const Creating&) = delete;

private:
    sigset_t old_;
};

// Creates path, or sets errno: EINTR when a stop was asked.
int create_exclusive(const std::string& path)
{
    Creating creating;
    if (g_stop.load()) {
        errno = EINTR;
        return -1;
    }
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}

}  // namespace

bool file_id(const std::string& path, FileId& id)
{
    struct stat st { };
    if (stat(path.c_str(), &st) != 0) return false;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return true;
}

void check_output(const std::string& output, const std::vector<FileId>& inputs, bool overwrite)
{
    FileId id;
    if (file_id(output, id)) {
        for (const FileId& in : inputs)
            if (in == id) throw UsageError(output + ": the output is the input; choose another output file");
        struct stat st { };
        if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) throw Failure(output + ": is a folder");
        // A rename would put a file where a device or a pipe was, whatever -y says.
        if (!S_ISREG(st.st_mode))
            throw Failure(output + ": is not a regular file (a device or a pipe); it is never replaced");
        if (!overwrite) throw Failure(output + ": already exists; use -y to replace it");
    }
    const std::string folder = folder_of(output);
    struct stat st { };
    if (stat(folder.c_str(), &st) != 0) throw Failure(output + ": cannot write to folder " + folder + ": " + reason());
    if (!S_ISDIR(st.st_mode)) throw Failure(output + ": " + folder + " is not a folder");
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw Failure(output + ": cannot write to folder " + folder + ": " + reason());
}

TempOutput::TempOutput(const std::string& final_path) : final_(final_path)
{
    const std::string folder = folder_of(final_path);
    const size_t slash = final_path.rfind('/');
    const std::string base = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    // The temporary keeps the output's extension: writers pick the format from it.
    const size_t dot = base.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : base.substr(dot);
    for (int attempt = 0;; ++attempt) {
        const std::string suffix = ".trellion-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++) + ext;
        // A legal output name leaves no room for the suffix: the stem is shortened (on a
        // character boundary) so that the temporary's name stays within the file system's limit.
        std::string short_stem = stem;
        const size_t room = suffix.size() + 1 < kNameMax ? kNameMax - suffix.size() - 1 : 0;
        if (short_stem.size() > room) {
            size_t cut = room;
            while (cut > 0 && (static_cast<unsigned char>(short_stem[cut]) & 0xC0) == 0x80) --cut;
            short_stem.resize(cut);
        }
        std::string candidate = (slash == std::string::npos ? std::string() : folder + "/") + "." + short_stem + suffix;
        slot_ = take_slot(candidate, final_path);
        if (slot_ < 0) throw Failure(final_path + ": too many outputs in progress");
        int fd = create_exclusive(candidate);
        if (fd >= 0) {
            close(fd);
            temp_ = candidate;
            return;
        }
        const int error = errno;
        free_slot(slot_);
        slot_ = -1;
        if (error == EINTR && g_stop.load()) throw Interrupted();
        if (error != EEXIST || attempt > 100)
            throw Failure(final_path + ": cannot write to folder " + folder + ": " + std::strerror(error));
    }
}

TempOutput::~TempOutput()
{
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    free_slot(slot_);
}

bool create_by_name(const std::function<bool()>& create)
{
    Creating creating;
    if (g_stop.load()) throw Interrupted();
    return create();
}

void TempOutput::commit(bool overwrite)
{
    // The data reaches the disk before the name does: after a crash the output is either the
    // old file or the whole new one, never a name for a file whose blocks were not written.
    if (!sync_path(temp_, O_RDONLY)) throw Failure(final_ + ": cannot write: " + reason());
    int result;
    if (overwrite) {
        result = rename(temp_.c_str(), final_.c_str());
    } else {
        result = renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, final_.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: check, then rename.
            FileId id;
            if (file_id(final_, id)) {
                errno = EEXIST;
                result = -1;
            } else {
                result = rename(temp_.c_str(), final_.c_str());
            }
        }
    }
    if (result != 0) {
        if (errno == EEXIST) throw Failure(final_ + ": already exists; use -y to replace it");
        throw Failure(final_ + ": cannot move the finished file into place: " + reason());
    }
    committed_ = true;
    // The rename is an entry of the folder; it lasts once the folder is synced.
    if (!sync_path(folder_of(final_), O_RDONLY | O_DIRECTORY))
        throw Failure(final_ + ": cannot write the folder's entry for it: " + reason());
}

void write_output(const std::string& path, bool overwrite, const std::function<void(const std::string& temp)>& write)
{
    TempOutput temp(path);
    write(temp.path());
    temp.commit(overwrite);
}

void write_text_output(const std::string& path, const std::string& text, bool overwrite, bool executable)
{
    write_output(path, overwrite, [&](const std::string& temp) {
        // The temporary exists already; opened without creating it, one that an interrupt has
        // just removed is not brought back.
        const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        std::FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!file) {
            const int error = errno;
            if (fd >= 0) close(fd);
            throw Failure(path + ": cannot write: " + std::strerror(error));
        }
        const bool written =
            std::fwrite(text.data(), 1, text.size(), file) == text.size() && (!executable || fchmod(fd, 0755) == 0);
        const int saved = errno;
        if (std::fclose(file) != 0 || !written)
            throw Failure(path + ": cannot write: " + std::strerror(written ? errno : saved));
    });
}

void write_text_file(const std::string& path, const std::string& text, bool overwrite)
{
    check_output(path, {}, overwrite);
    write_text_output(path, text, overwrite);
}

void install_signal_cleanup()
{
    static bool once = false;
    if (!once) std::atexit(on_exit);
    once = true;
    struct sigaction action { };
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // A signal ignored at start stays ignored (a background job of a non-interactive shell
    // starts with SIGINT ignored, and nohup-like launchers ignore others), as other tools do.
    for (int signal_number : {SIGINT, SIGTERM}) {
        struct sigaction old { };
        if (sigaction(signal_number, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(signal_number, &action, nullptr);
    }
}

void set_interrupt_report(void (*report)())
{
    g_interrupt_report.store(report);
}

const std::atomic<bool>& stop_requested()
{
    return g_stop;
}

}  // namespace trellion
