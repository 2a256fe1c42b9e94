#include "engine/ByteSource.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

class MemorySource final : public ByteSource
{
public:
    explicit MemorySource(const QByteArray& bytes) : m_bytes(bytes) {}
    qint64 size() const override { return m_bytes.size(); }
    qint64 readAt(qint64 pos, void* dst, qint64 len) override
    {
        if (pos < 0 || len < 0)
            return -1;
        if (pos >= m_bytes.size())
            return 0;
        const qint64 n = std::min(len, m_bytes.size() - pos);
        std::memcpy(dst, m_bytes.constData() + pos, size_t(n));
        return n;
    }
    std::unique_ptr<ByteSource> duplicate() const override
    {
        return std::make_unique<MemorySource>(m_bytes);
    }

private:
    QByteArray m_bytes; // shared with the caller, never copied
};

// An open file, closed once no source reads it any more.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { ::close(m_fd); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int fd() const { return m_fd; }

private:
    const int m_fd;
};

// Walking an AVI means many small reads of chunk headers close together, and a few large
// reads of frame data: the small ones go through a window, the large ones straight through.
class FileSource final : public ByteSource
{
public:
    static constexpr qint64 WindowSize = 64 * 1024;

    FileSource(std::shared_ptr<const FileDescriptor> file, qint64 size)
        : m_file(std::move(file)), m_size(size)
    {
    }

    qint64 size() const override { return m_size; }
    std::unique_ptr<ByteSource> duplicate() const override
    {
        return std::make_unique<FileSource>(m_file, m_size);
    }
    qint64 readAt(qint64 pos, void* dst, qint64 len) override
    {
        if (pos < 0 || len < 0)
            return -1;
        if (pos >= m_size || len == 0)
            return 0;
        len = std::min(len, m_size - pos);
        auto* out = static_cast<char*>(dst);
        if (len >= WindowSize / 2)
            return readFully(pos, out, len);
        if (pos < m_windowPos || pos + len > m_windowPos + qint64(m_window.size())) {
            m_window.resize(size_t(WindowSize));
            const qint64 got = readFully(pos, m_window.data(), WindowSize);
            if (got < 0) {
                m_window.clear();
                return -1;
            }
            m_window.resize(size_t(got));
            m_windowPos = pos;
        }
        const qint64 n = std::min(len, m_windowPos + qint64(m_window.size()) - pos);
        if (n <= 0)
            return 0;
        std::memcpy(out, m_window.data() + (pos - m_windowPos), size_t(n));
        return n;
    }

private:
    qint64 readFully(qint64 pos, char* out, qint64 len)
    {
        qint64 done = 0;
        while (done < len) {
            const ssize_t n =
                ::pread(m_file->fd(), out + done, size_t(len - done), off_t(pos + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }

    const std::shared_ptr<const FileDescriptor> m_file; // shared with the duplicates
    const qint64 m_size;
    std::vector<char> m_window;
    qint64 m_windowPos = 0;
};

} // namespace

std::unique_ptr<ByteSource> ByteSource::openFile(const QString& path, QString* whyNot)
{
    return openFileName(QFile::encodeName(path), whyNot);
}

std::unique_ptr<ByteSource> ByteSource::openFileName(const QByteArray& fileName, QString* whyNot)
{
    auto fail = [whyNot](const QString& reason) {
        if (whyNot)
            *whyNot = reason;
        return nullptr;
    };
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer. The file's type is
    // known only once it is open.
    const int fd = ::open(fileName.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return fail(QStringLiteral("not found"));
        if (error == EACCES || error == EPERM)
            return fail(QStringLiteral("not readable"));
        return fail(QString::fromLocal8Bit(std::strerror(error)));
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("not a regular file"));
    }
    // Reads of a regular file never block for long; take the flag back all the same.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return std::make_unique<FileSource>(std::make_shared<const FileDescriptor>(fd),
                                        qint64(st.st_size));
}

std::unique_ptr<ByteSource> ByteSource::fromBytes(const QByteArray& bytes)
{
    return std::make_unique<MemorySource>(bytes);
}

} // namespace engine
