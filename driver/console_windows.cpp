// The colour layer on Windows: the console API itself.  The attribute values
// of console.hpp are the console's own, so they pass through unchanged; when
// standard output is not a console (a file or a pipe) the call fails and the
// text is written unchanged.
#include "driver/console.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <type_traits>

static_assert(std::is_same_v<console::handle, HANDLE>);
static_assert(console::light_grey == (FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE));
static_assert(console::bright_red == (FOREGROUND_INTENSITY | FOREGROUND_RED));

namespace console {

handle standard_output() {
    return GetStdHandle(STD_OUTPUT_HANDLE);
}

bool set_text_attribute(handle console_output, std::uint16_t attribute) {
    return SetConsoleTextAttribute(console_output, attribute) != 0;
}

} // namespace console

const console::handle stdout_handle = console::standard_output();
