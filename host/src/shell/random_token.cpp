/*
 * Makes random tokens from the kernel's source and compares them in a time that does not depend on
 * where they differ.
 */
#include "shell/random_token.h"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>

namespace zemro {

std::optional<std::string> random_hex_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // getrandom may return fewer bytes than asked for, so the loop goes on from where it stopped.
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (unsigned char b : bytes) {
    // High half first: the byte 0xa7 becomes "a7".
    token.push_back(kDigits[b >> 4]);
    token.push_back(kDigits[b & 0xf]);
  }
  return token;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Each differing pair leaves a bit in diff that no later pair can clear: 'a' ^ 'c' is 2.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace zemro
