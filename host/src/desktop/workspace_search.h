#pragma once
// Search of the open workspace for a few words: no index, every call walks the
// folder and reads its text files afresh. Every length and position counts
// Unicode scalar values ("characters"), never bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault.h"
#include "shell/json.h"

namespace zemro {

inline constexpr size_t kSearchTermCount = 12;
inline constexpr size_t kSearchTermLength = 64;
inline constexpr size_t kSearchCandidates = 5'000;
inline constexpr uint64_t kSearchTextLimit = 1'048'576;

struct SearchHit {
  std::string path;
  std::string title;
  uint64_t modified = 0;
  uint64_t size = 0;
  uint32_t score = 0;
  std::vector<std::string> matched;
  std::string snippet;
  shell::Json to_json() const;
};

struct SearchAnswer {
  std::optional<std::string> error;  // only "noWorkspace"
  std::vector<SearchHit> hits;
};

// Each character replaced by the first character of its full lower-case mapping,
// so the text keeps its length in characters. False for bytes that are not UTF-8.
bool lower_case_chars(std::string_view text, std::string& out);
std::string lower_case_chars(std::string_view text);  // invalid UTF-8 repaired first

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Trimmed, the first 12 non-empty, lower-cased, cut to 64 characters, duplicates
// dropped in order.
std::vector<std::string> prepare_search_terms(const std::vector<std::string>& terms);

// The first non-blank line after any front matter, "#" marks dropped, at most 80
// characters.
std::string search_title(std::string_view text);

// The text around `length` characters at character `position`: 70 characters
// before, 90 after, white space collapsed, "…" at a cut edge.
std::string search_snippet(std::string_view text, size_t position, size_t length);

// The best files for the terms, best first: at most `limit` (absent: 10; 0 counts
// as 1, above 30 as 30). "noWorkspace" is the only error.
SearchAnswer search_text_files(VaultState& state, const std::vector<std::string>& terms,
                               std::optional<uint64_t> limit);

}  // namespace zemro
