#pragma once

#include "records/error.h"

namespace zorta {

// Thrown when no core can run a profile, or when the chosen core cannot carry its protocol,
// transport or plugin.
class UnsupportedProfile : public Error
{
public:
    using Error::Error;
};

} // namespace zorta
