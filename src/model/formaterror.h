#pragma once

#include <QString>

#include <stdexcept>

namespace zorta {

// A malformed share link. `message` is the Russian text shown to the user; what() returns the
// same text in UTF-8.
class FormatError : public std::runtime_error
{
public:
    explicit FormatError(const QString &text)
        : std::runtime_error(text.toStdString())
        , message(text)
    {}

    QString message;
};

} // namespace zorta
