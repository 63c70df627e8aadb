/*
 * Walks the text from one plus sign to the next, turning each modifier into its GTK tag; the piece
 * with no plus after it is the key, whose name is not checked against any list.
 */
#include "lib/shell/core/accelerator.h"

#include "lib/platform/unicode.h"

namespace quillo::shell {

Result<Accelerator> parse_accelerator(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  // Equality is let in so that "ctrl+" gets one more pass at start 5, where the empty last piece
  // is reported.
  while (start <= text.size()) {
    std::size_t plus = text.find('+', start);
    const std::string part = platform::to_ascii_lower(
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    if (plus == std::string_view::npos) {
      if (part.empty()) return make_error("the shortcut \"" + std::string(text) + "\" has no key");
      out += part;
      return Accelerator{out, part};
    }
    if (part == "ctrl" || part == "control") {
      out += "<Ctrl>";
    } else if (part == "shift") {
      out += "<Shift>";
    } else if (part == "alt") {
      out += "<Alt>";
    } else if (part == "super" || part == "meta") {
      out += "<Super>";
    } else {
      return make_error("the shortcut \"" + std::string(text) + "\" has an unknown modifier");
    }
    start = plus + 1;
  }
  return make_error("the shortcut is empty");
}

}  // namespace quillo::shell
