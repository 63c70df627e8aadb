// Shortcut texts as the setup step writes them ("ctrl+shift+space") in the form GTK's key
// grabs take ("<Ctrl><Shift>space").
#pragma once

#include <string>
#include <string_view>

#include "lib/platform/result.h"

namespace quillo::shell {

struct Accelerator {
  std::string gtk;  // e.g. "<Ctrl><Shift>space"
  std::string key;  // the key's name alone, lower case, e.g. "space"
};

// Modifiers ctrl/control, shift, alt and super/meta, then one key name, joined by "+", in any
// case. Fails with "the shortcut "<text>" has no key" when the text ends in "+" (or is empty)
// and with "the shortcut "<text>" has an unknown modifier" for any other modifier name.
Result<Accelerator> parse_accelerator(std::string_view text);

}  // namespace quillo::shell
