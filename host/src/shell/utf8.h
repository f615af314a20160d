#pragma once
// UTF-8 text checks and the one repair of invalid UTF-8 the program uses, so a
// path, a file or a database value reads the same wherever it is shown.
#include <cstdint>
#include <string>
#include <string_view>

namespace zemro {

// The text with each maximal ill-formed subsequence replaced by one U+FFFD (the
// Unicode recommendation, as Rust's lossy conversion and the web's TextDecoder
// do): "\xE2\x82" is one replacement, "\xC0\xAF" two. NUL bytes stay as they are.
std::string utf8_lossy(std::string_view bytes);

// Whether the bytes are valid UTF-8 (NUL included).
bool is_valid_utf8(std::string_view bytes);

// Whether the bytes are valid UTF-8 holding no NUL: a line of a text protocol.
bool is_nul_free_utf8(std::string_view bytes);

// Appends one code point as UTF-8; `cp` must be a Unicode scalar value.
void append_utf8(std::string& out, uint32_t cp);

}  // namespace zemro
