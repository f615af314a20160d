#pragma once
// Secrets that open a loopback door of the program (the tool endpoint, the media
// listener, a browser sign-in): drawn from the operating system's secure source.
#include <optional>
#include <string>
#include <string_view>

namespace zemro {

// 32 lower-case hexadecimal digits of 16 fresh random bytes; none only when the
// system's random source fails, which callers treat as a start-up error.
std::optional<std::string> random_hex_token();

// Equal length and equal bytes, compared without an early exit, so the time taken
// does not tell how much of a guess was right.
bool tokens_equal(std::string_view a, std::string_view b);

}  // namespace zemro
