// The file an image is written to, every write of it checked.
#pragma once

#include <OpenImageIO/filesystem.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace trellion::image_io {

namespace OIIO = OIIO_NAMESPACE;

// The output file, written through the writer's I/O proxy where it takes one, so that a
// write the file system refuses (full, read-only) is noticed even when the writer ignores it.
// Some writers read back what they have written (libtiff rereads its directories), which a
// write-mode IOFile refuses, so reads are served here from the same, read-write, file.
class CheckedFile : public OIIO::Filesystem::IOFile {
public:
    explicit CheckedFile(FILE* file) : IOFile(file, Write) { }
    size_t write(const void* buf, size_t size) override
    {
        // C streams need a positioning call between reading and writing.
        if (after_read_) {
            after_read_ = false;
            if (fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0) return note(0, size);
        }
        return note(IOFile::write(buf, size), size);
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override
    {
        return note(IOFile::pwrite(buf, size, offset), size);
    }
    size_t read(void* buf, size_t size) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        after_read_ = true;
        if (fseeko(m_file, static_cast<off_t>(m_pos), SEEK_SET) != 0) return 0;
        const size_t done = std::fread(buf, 1, size, m_file);
        m_pos += static_cast<int64_t>(done);
        return done;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::fflush(m_file);
        const ssize_t done = ::pread(fileno(m_file), buf, size, static_cast<off_t>(offset));
        return done > 0 ? static_cast<size_t>(done) : 0;
    }
    int error = 0;

private:
    bool after_read_ = false;

    size_t note(size_t done, size_t size)
    {
        if (done != size && error == 0) error = errno != 0 ? errno : EIO;
        return done;
    }
};

}  // namespace trellion::image_io
