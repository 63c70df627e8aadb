// The window icon, built into the executable from icons/128x128@2x.png.
#include "lib/shell/window_icon.h"

// Two steps are needed because # does not expand its argument: QUILLO_STR2 alone would give the
// text QUILLO_WINDOW_ICON, not the path that macro holds.
#define QUILLO_STR2(x) #x
#define QUILLO_STR(x) QUILLO_STR2(x)

extern "C" const unsigned char quillo_window_icon_start[];
extern "C" const unsigned char quillo_window_icon_end[];
// .previous puts the assembler back in the section it was in, so the code that follows does not
// land in .rodata.
__asm__(".section .rodata\n"
        ".globl quillo_window_icon_start\n"
        ".hidden quillo_window_icon_start\n"
        ".globl quillo_window_icon_end\n"
        ".hidden quillo_window_icon_end\n"
        "quillo_window_icon_start:\n"
        ".incbin \"" QUILLO_STR(QUILLO_WINDOW_ICON) "\"\n"
        "quillo_window_icon_end:\n"
        ".previous\n");

namespace quillo::shell {

// The length is the distance between the two labels; the view points at static data and is not
// null-terminated.
std::string_view window_icon_png() {
  return {reinterpret_cast<const char*>(quillo_window_icon_start),
          static_cast<std::size_t>(quillo_window_icon_end - quillo_window_icon_start)};
}

}  // namespace quillo::shell
