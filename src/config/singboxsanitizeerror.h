#pragma once

#include <QString>

#include <stdexcept>

namespace zorta {

// Thrown when a sing-box outbound or endpoint that the program did not generate itself may not
// run. `message` is the Russian text shown to the user; what() returns the same text in UTF-8.
class SingboxSanitizeError : public std::runtime_error
{
public:
    explicit SingboxSanitizeError(const QString &text)
        : std::runtime_error(text.toStdString())
        , message(text)
    {}

    QString message;
};

} // namespace zorta
