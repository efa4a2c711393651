#pragma once

#include "records/error.h"

namespace zorta {

// A malformed share link.
class FormatError : public Error
{
public:
    using Error::Error;
};

} // namespace zorta
