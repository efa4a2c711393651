#pragma once

#include "records/error.h"

namespace zorta {

// Thrown when a sing-box outbound or endpoint that the program did not generate itself may not
// run.
class SingboxSanitizeError : public Error
{
public:
    using Error::Error;
};

} // namespace zorta
