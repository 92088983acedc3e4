// Reason phrases of the HTTP status codes as registered with IANA (RFC 9110 and friends).
#pragma once

#include <string_view>

namespace tamrix::net {

// The registered phrase ("OK", "Not Found"); the empty text for a code that has none.
std::string_view reason_phrase(long status);

}  // namespace tamrix::net
