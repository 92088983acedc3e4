// Trimming of the pairing token and restaurant ids, which the page may send with stray blanks.
#pragma once

#include <string>
#include <string_view>

namespace tamrix::mesh {

// `text` without leading and trailing Unicode white space (UTF-8; malformed bytes count as text).
std::string trim_white_space(std::string_view text);

}  // namespace tamrix::mesh
