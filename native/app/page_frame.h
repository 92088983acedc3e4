// One text frame of the page's WebSocket, {"id": n, "cmd": name, "args": {...}}, read into the
// parts the router needs. A frame that cannot be a call gets the refusal the page is answered
// with instead: always a 400 frame, carrying the call's id whenever the frame names one, so the
// page's promise settles. Nothing from the frame is copied or written deeper than the argument
// limit: a deep frame is refused from a shallow read that keeps only the id and the command.
#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

namespace tamrix::app {

struct PageCall {
  std::string id_text;    // the id as JSON text, echoed in the answer
  std::string command;
  std::string args_text;  // "{}" when absent or null
};

// Nothing deeper than this reaches a command: the arguments' limit plus the frame object itself.
inline constexpr std::size_t kMaxPageFrameDepth = 129;

inline constexpr const char* kFrameWithoutIdText = "A call must be an object with a whole-number id";
inline constexpr const char* kFrameWithoutCommandText = "A call must name its command in cmd";
inline constexpr const char* kFrameTooDeepText = "A call nested deeper than 128 levels is refused";

// The call, or the whole refusal frame to send back.
Expected<PageCall, std::string> decode_page_frame(std::string_view text);

}  // namespace tamrix::app
