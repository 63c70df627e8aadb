// Shortcut texts into GTK's accelerator form, and the texts that name no shortcut.
#include "lib/shell/core/accelerator.h"

#include <gtest/gtest.h>

namespace quillo::shell {
namespace {

TEST(Accelerator, ReadsModifiersAndKeyInAnyCase) {
  struct Case {
    const char* text;
    const char* gtk;  // null: fails with `error`
    const char* key;
    const char* error;
  };
  // Modifiers come out in the order written and the key in lower case, so "Control+Alt+K" gives
  // "<Ctrl><Alt>k" with the key "k"; super and META both give <Super>. In "ctrl++space" the empty
  // part stands before the last plus and counts as an unknown modifier, while in "ctrl+shift+" the
  // empty part is the key.
  const Case cases[] = {
      {"ctrl+shift+space", "<Ctrl><Shift>space", "space", nullptr},
      {"Control+Alt+K", "<Ctrl><Alt>k", "k", nullptr},
      {"super+F1", "<Super>f1", "f1", nullptr},
      {"META+SHIFT+Return", "<Super><Shift>return", "return", nullptr},
      {"space", "space", "space", nullptr},
      {"ctrl+shift+", nullptr, nullptr, "the shortcut \"ctrl+shift+\" has no key"},
      {"", nullptr, nullptr, "the shortcut \"\" has no key"},
      {"hyper+space", nullptr, nullptr, "the shortcut \"hyper+space\" has an unknown modifier"},
      {"ctrl++space", nullptr, nullptr, "the shortcut \"ctrl++space\" has an unknown modifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<Accelerator> accel = parse_accelerator(c.text);
    // A failing row has only its error to compare, and the continue keeps it from the value checks
    // below.
    if (c.gtk == nullptr) {
      ASSERT_FALSE(accel.ok());
      EXPECT_EQ(accel.error_text(), c.error);
      continue;
    }
    ASSERT_TRUE(accel.ok()) << accel.error_text();
    EXPECT_EQ(accel->gtk, c.gtk);
    EXPECT_EQ(accel->key, c.key);
  }
}

}  // namespace
}  // namespace quillo::shell
