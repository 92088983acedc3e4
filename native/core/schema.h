// The connection settings applied at every open, and the version 12 schema script.
#pragma once

#include <string_view>

namespace tamrix::core {

extern const std::string_view PRAGMA_BLOCK;
extern const std::string_view SCHEMA_V12;

}  // namespace tamrix::core
