#pragma once

#include <QString>

#include <stdexcept>

namespace zorta {

// The base of the program's exceptions that carry a text for the user. `message` is the Russian
// text shown to the user; what() returns the same text in UTF-8 for logs and generic handlers.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &text)
        : std::runtime_error(text.toStdString())
        , message(text)
    {}

    QString message;
};

} // namespace zorta
