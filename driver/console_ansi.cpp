// The colour layer on terminals: ANSI escape sequences written through
// std::cout, so that they land in the stream exactly between the texts they
// separate.  When standard output is not a terminal the call fails, as the
// console API's does, and the text is left unchanged.
#include "driver/console.hpp"

#include <unistd.h>

#include <iostream>

namespace console {

namespace {

// The one state a handle points to: whether standard output is a terminal.
bool stdout_is_terminal = false;

} // namespace

handle standard_output() {
    stdout_is_terminal = isatty(STDOUT_FILENO) == 1;
    return &stdout_is_terminal;
}

bool set_text_attribute(handle console_output, std::uint16_t attribute) {
    if (console_output == nullptr || !*static_cast<const bool*>(console_output)) {
        return false;
    }
    // Light grey is the console's normal text colour, so it maps to the
    // terminal's own default rather than to a fixed grey.
    if (attribute == light_grey) {
        std::cout << "\x1b[0m";
    } else if (attribute == bright_red) {
        std::cout << "\x1b[91m";
    } else {
        return false;
    }
    return true;
}

} // namespace console

const console::handle stdout_handle = console::standard_output();
