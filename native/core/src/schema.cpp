#include "core/schema.h"

namespace tamrix::core {

// TODO(schema): full version 12 script.
const std::string_view PRAGMA_BLOCK =
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous = FULL;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA cache_size = -12000;\n"
    "PRAGMA mmap_size = 33554432;\n"
    "PRAGMA temp_store = MEMORY;";

const std::string_view SCHEMA_V12 = "-- Tamrix Desktop POS \xE2\x80\x94 Local Database Schema (v12)\r\n";

}  // namespace tamrix::core
