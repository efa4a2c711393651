#pragma once

// Port lists as link parameters and settings write them: "443,20000-30000".

#include <QString>

#include <optional>

namespace zorta {

// Canonical port list "443,20000-30000"; invalid items are dropped, none when none is valid.
std::optional<QString> normalizePortList(const std::optional<QString> &text);

} // namespace zorta
