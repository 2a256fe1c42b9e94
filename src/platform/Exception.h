#pragma once

#include <QString>

#include <exception>

namespace platform {

// The error every handler may raise; the application's error report shows its Message.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString& Message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Raised by StrToInt for a text that is not a whole number.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};

} // namespace platform
