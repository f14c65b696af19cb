#pragma once

#include <QString>

#include <stdexcept>

namespace kessamont {

// A failure that an operation cannot answer for (the download tool cannot be
// started, a file it must read is missing). The windows show it in an error box.
class EngineError : public std::runtime_error
{
public:
    explicit EngineError(const QString &message)
        : std::runtime_error(message.toStdString())
        , m_message(message)
    {
    }
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

} // namespace kessamont
