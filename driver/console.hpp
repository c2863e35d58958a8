// Console text colour.  On Windows this is the console API itself; elsewhere
// a small stand-in with the same two calls drives an ANSI terminal.
#pragma once

#include <cstdint>

namespace console {

// Text attributes, as the Windows console defines them.
inline constexpr std::uint16_t foreground_blue = 0x0001;
inline constexpr std::uint16_t foreground_green = 0x0002;
inline constexpr std::uint16_t foreground_red = 0x0004;
inline constexpr std::uint16_t foreground_intensity = 0x0008;

inline constexpr std::uint16_t light_grey = foreground_red | foreground_green | foreground_blue;
inline constexpr std::uint16_t bright_red = foreground_intensity | foreground_red;

// What the colour call needs to know about the console standard output
// writes to.
using handle = void*;

// The console handle of standard output.
handle standard_output();

// Text written to standard output after this call appears in the given
// colour.  False when the console cannot take it (standard output is not a
// console); nothing is written then.
bool set_text_attribute(handle console_output, std::uint16_t attribute);

} // namespace console

// Set once during static initialisation, read by the stress test only.
extern const console::handle stdout_handle;
