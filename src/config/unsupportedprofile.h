#pragma once

#include <QString>

#include <stdexcept>

namespace zorta {

// Thrown when no core can run a profile, or when the chosen core cannot carry its protocol,
// transport or plugin. `message` is the Russian text shown to the user; what() returns the same
// text in UTF-8 for logs and generic handlers.
class UnsupportedProfile : public std::runtime_error
{
public:
    explicit UnsupportedProfile(const QString &text)
        : std::runtime_error(text.toStdString())
        , message(text)
    {}

    QString message;
};

} // namespace zorta
