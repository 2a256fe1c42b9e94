#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace engine {

// Random-access bytes of a clip: a file read on demand through a small window, or bytes
// already in memory. Reads past the end come back short, never fail loudly.
class ByteSource
{
public:
    virtual ~ByteSource() = default;
    virtual qint64 size() const = 0;
    // Copies up to len bytes from pos into dst; returns how many were copied (0 at or past
    // the end, -1 on an I/O error).
    virtual qint64 readAt(qint64 pos, void* dst, qint64 len) = 0;
    // Another source of the same bytes, with a read window of its own: the two may be read on
    // different threads at once. The file is not opened again (a confined thread cannot).
    // Safe to call while another thread reads this one.
    virtual std::unique_ptr<ByteSource> duplicate() const = 0;

    // Only a regular file opens: anything else (a FIFO, a socket, a device) could block or
    // never end. Null, with the reason in `whyNot`, when it does not open.
    static std::unique_ptr<ByteSource> openFile(const QString& path, QString* whyNot = nullptr);
    // The same for a name as the file system has it, in bytes.
    static std::unique_ptr<ByteSource> openFileName(const QByteArray& fileName,
                                                    QString* whyNot = nullptr);
    static std::unique_ptr<ByteSource> fromBytes(const QByteArray& bytes);
};

} // namespace engine
