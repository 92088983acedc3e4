/*
 * Returns the trimmed text as its own string, independent of the input's lifetime.
 */
#include "mesh/white_space.h"

#include "base/unicode_text.h"

namespace tamrix::mesh {

std::string trim_white_space(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

}  // namespace tamrix::mesh
