/*
 * Parses JSON text while a callback watches for keys given twice, which the finished value can no
 * longer show. The nesting check runs first, then each parser event updates a stack of open
 * containers that supplies the path for a repetition. In {"a":[1,{"b":1,"b":2}]} the inner object
 * has the path "/a/1", and its second "b" is recorded there. Parser exceptions end here and become
 * error text.
 */
#include "base/strict_json.h"

#include <cstddef>
#include <unordered_set>

#include "base/json_depth.h"

namespace tamrix {

namespace {

// Keeps a key containing "/" distinct from two nested keys: "a/b~c" becomes "a~1b~0c".
std::string escape_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Follows the parser's events to know the path of every object and the keys seen in it.
class KeyTracker {
 public:
  explicit KeyTracker(std::vector<RepeatedKey>& repeated) : repeated_(&repeated) {}

  void on_event(nlohmann::json::parse_event_t event, const nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start: open(true); break;
      case Event::array_start: open(false); break;
      case Event::key: note_key(parsed.get_ref<const std::string&>()); break;
      case Event::value: finish_value(); break;
      case Event::object_end:
      case Event::array_end:
        // The container is popped first, so that finish_value() counts it as one finished element
        // of its parent.
        frames_.pop_back();
        finish_value();
        break;
    }
  }

 private:
  // One open container: current_key matters only for objects and next_index only for arrays, and
  // either one names the child that opens next.
  struct Frame {
    bool is_object = false;
    std::string path;
    std::unordered_set<std::string> keys;
    std::string current_key;
    std::size_t next_index = 0;
  };

  void open(bool is_object) {
    std::string path;
    if (!frames_.empty()) {
      const Frame& parent = frames_.back();
      path = parent.path + "/" +
             (parent.is_object ? escape_pointer_token(parent.current_key) : std::to_string(parent.next_index));
    }
    frames_.push_back(Frame{is_object, std::move(path), {}, {}, 0});
  }

  void note_key(const std::string& key) {
    Frame& frame = frames_.back();
    // The first occurrence is not recorded, so a key given three times adds two entries.
    if (!frame.keys.insert(key).second) repeated_->push_back(RepeatedKey{frame.path, key});
    frame.current_key = key;
  }

  void finish_value() {
    if (!frames_.empty() && !frames_.back().is_object) ++frames_.back().next_index;
  }

  std::vector<RepeatedKey>* repeated_;
  std::vector<Frame> frames_;
};

// nlohmann prefixes its messages with "[json.exception.parse_error.101] "; the user needs only the rest.
std::string without_exception_tag(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    const auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

}  // namespace

// When a repeated key holds several objects, they share one path, and their repetitions are
// returned together.
std::vector<std::string> StrictJsonDocument::repeated_in(std::string_view object_path) const {
  std::vector<std::string> keys;
  for (const RepeatedKey& repeated : repeated_keys) {
    if (repeated.object_path == object_path) keys.push_back(repeated.key);
  }
  return keys;
}

Expected<StrictJsonDocument, std::string> parse_json_document(std::string_view text) {
  // The tracker's frames follow the nesting; a hostile depth is refused before it grows them.
  if (auto problem = json_nesting_problem(text)) return fail(std::move(*problem));
  StrictJsonDocument document;
  // The tracker writes straight into the document's list, so the document must stay in place until
  // parsing ends.
  KeyTracker tracker(document.repeated_keys);
  try {
    document.value = nlohmann::json::parse(
        text.begin(), text.end(),
        [&tracker](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
          tracker.on_event(event, parsed);
          return true;
        });
  } catch (const nlohmann::json::exception& error) {
    return fail(without_exception_tag(error.what()));
  }
  return document;
}

}  // namespace tamrix
