/*
 * Repairs, checks and encodes UTF-8. The repair's single pass holds the rules for well-formed
 * sequences, and the validity checks compare its output with the input, so changing its ranges
 * changes both. The encoder stands apart and does not check its code point.
 */
#include "shell/utf8.h"

namespace zemro {

std::string utf8_lossy(std::string_view s) {
  static const std::string kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Expected continuation count and the allowed range of the first continuation
    // byte; a bad byte ends the maximal subpart, which becomes one U+FFFD.
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b == 0xE0) {
      // A smaller second byte would be an overlong form of a code point below U+0800.
      need = 2, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      need = 2;
    } else if (b == 0xED) {
      // ED A0 and up would encode the surrogates, U+D800 to U+DFFF.
      need = 2, hi = 0x9F;
    } else if (b == 0xF0) {
      need = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      need = 3;
    } else if (b == 0xF4) {
      // F4 90 and up would pass U+10FFFF, the last code point.
      need = 3, hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool good = true;
    for (int k = 0; k < need; ++k, ++j) {
      unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
      if (j >= n || byte(j) < lo_k || byte(j) > hi_k) {
        good = false;
        break;
      }
    }
    if (good) {
      out.append(s.substr(i, j - i));
    } else {
      out += kReplacement;
    }
    // j rests on the byte that failed, which is read again as a possible lead: E2 82 41 gives one
    // U+FFFD, then "A".
    i = j;
  }
  return out;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 gives C3 (C0 | 3) and A9 (80 | 29).
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  // Plain ASCII, by far the most common, needs no copy; anything else is valid
  // exactly when the repair would change nothing.
  for (unsigned char c : s) {
    // A U+FFFD already in the text is well formed and copied unchanged, so it still counts as
    // valid.
    if (c >= 0x80) return utf8_lossy(s) == s;
  }
  return true;
}

bool is_nul_free_utf8(std::string_view s) { return s.find('\0') == std::string_view::npos && is_valid_utf8(s); }

}  // namespace zemro
