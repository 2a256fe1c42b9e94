/*
 * Serves bytes by absolute position from a file or from memory, behind one interface. The two
 * factories at the end choose the source, and a file that can't be opened gives a null pointer.
 * Both sources answer -1 for a negative position or length, 0 at or past the end, and otherwise
 * the number of bytes copied, which may be fewer than asked for.
 */
#include "player/ByteSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace player {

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
        // Cuts a read at the end: with 10 bytes, 5 asked for at position 8 give 2.
        const qint64 n = std::min(len, m_bytes.size() - pos);
        std::memcpy(dst, m_bytes.constData() + pos, size_t(n));
        return n;
    }

private:
    QByteArray m_bytes; // shared with the caller, never copied
};

// Walking an AVI means many small reads of chunk headers close together, and a few large
// reads of frame data: the small ones go through a window, the large ones straight through.
class FileSource final : public ByteSource
{
public:
    static constexpr qint64 WindowSize = 64 * 1024;

    bool open(const QString& path)
    {
        m_file.setFileName(path);
        if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
            return false;
        // Taken once at opening; every later read is bounded by this size.
        m_size = m_file.size();
        return true;
    }
    qint64 size() const override { return m_size; }
    qint64 readAt(qint64 pos, void* dst, qint64 len) override
    {
        if (pos < 0 || len < 0)
            return -1;
        if (pos >= m_size || len == 0)
            return 0;
        len = std::min(len, m_size - pos);
        auto* out = static_cast<char*>(dst);
        // From 32768 bytes up, the read leaves the window as it is.
        if (len >= WindowSize / 2) {
            if (!m_file.seek(pos))
                return -1;
            return m_file.read(out, len);
        }
        // The whole range must lie inside: with 65536 bytes held from 0, 10 bytes at 65530 end at
        // 65540, so the window is refilled from 65530.
        if (pos < m_windowPos || pos + len > m_windowPos + qint64(m_window.size())) {
            m_window.resize(size_t(WindowSize));
            if (!m_file.seek(pos))
                return -1;
            const qint64 got = m_file.read(m_window.data(), WindowSize);
            if (got < 0) {
                // An empty window holds no range, so the next small read fills it again.
                m_window.clear();
                return -1;
            }
            // Near the end fewer bytes arrive; the window's size must count only those.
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
    QFile m_file;
    qint64 m_size = 0;
    std::vector<char> m_window;
    qint64 m_windowPos = 0;
};

} // namespace

std::unique_ptr<ByteSource> ByteSource::openFile(const QString& path)
{
    auto source = std::make_unique<FileSource>();
    if (!source->open(path))
        return nullptr;
    return source;
}

std::unique_ptr<ByteSource> ByteSource::fromBytes(const QByteArray& bytes)
{
    return std::make_unique<MemorySource>(bytes);
}

} // namespace player
