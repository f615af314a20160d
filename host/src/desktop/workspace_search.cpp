// Workspace search. Texts stay UTF-8: a term is searched in the lower-cased bytes,
// which finds exactly the character matches (a valid needle can only match at
// character boundaries), and a byte offset becomes a character position only for
// the one snippet of a hit.
#include "desktop/workspace_search.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "desktop/vault_paths.h"
#include "desktop/workspace.h"
#include "desktop/workspace_paths.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// A UTF-8 "…", three bytes but one character, put where a snippet was cut.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool search_text_extension(std::string_view name) {
  return has_extension(name, {"md",  "markdown", "txt",  "csv",   "tsv", "json", "yaml", "yml", "toml", "tex",
                              "bib", "html",     "htm",  "css",   "js",  "jsx",  "ts",   "tsx", "mjs",  "cjs",
                              "mts", "cts",      "jsonc", "py",   "pyw", "bash", "zsh",  "rs",  "go",   "java",
                              "c",   "h",        "cpp",  "cc",    "cxx", "hpp",  "hh",   "hxx", "cs",   "rb",
                              "php", "sh",       "ps1",  "sql",   "r",   "m",    "swift", "kt"});
}

// UTF-8 continuation bytes have the form 10xxxxxx, so a byte whose top two bits differ from 10
// starts a character.
bool is_lead_byte(char b) { return (static_cast<unsigned char>(b) & 0xC0) != 0x80; }

size_t count_chars(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), is_lead_byte));
}

// The character at byte `i` of valid UTF-8, moving `i` past it.
char32_t next_char(std::string_view text, size_t& i) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data() + i);
  // Four bytes is the longest UTF-8 character, and the cap keeps the value within int32_t however
  // long the text is.
  int32_t n = static_cast<int32_t>(std::min<size_t>(4, text.size() - i));
  int32_t k = 0;
  UChar32 c;
  U8_NEXT(p, k, n, c);
  i += static_cast<size_t>(k);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

std::string_view trim_white(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  size_t end = text.size();
  while (end > start) {
    // Going backwards, the last byte may be the tail of a longer character, so step back to its
    // lead byte before decoding.
    size_t lead = end - 1;
    while (lead > start && !is_lead_byte(text[lead])) --lead;
    size_t at = lead;
    if (!is_white_space(next_char(text, at))) break;
    end = lead;
  }
  return text.substr(start, end - start);
}

// Calls `each(line)` for every line, split at line feeds, a carriage return before
// a line feed dropped; `each` answers false to stop.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  // Unless stopped early, text that ends in a line feed yields one more, empty line, and empty
  // text yields a single empty line.
  size_t start = 0;
  while (true) {
    size_t end = text.find('\n', start);
    bool last = end == std::string_view::npos;
    std::string_view line = text.substr(start, (last ? text.size() : end) - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    if (!each(line) || last) return;
    start = end + 1;
  }
}

// Lines whose first character that is not white space is "#".
std::vector<std::string_view> heading_lines(std::string_view lowered) {
  // The views point into the lowered buffer, so they hold only until it is refilled for the next
  // file.
  std::vector<std::string_view> out;
  for_each_line(lowered, [&](std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
      if (line[i] == '#') {
        out.push_back(line);
        break;
      }
      // next_char has already moved past the character, so white space just continues the scan: "
      // # plan" counts as a heading, "a # b" does not.
      if (!is_white_space(next_char(line, i))) break;
    }
    return true;
  });
  return out;
}

// Occurrences without overlap, at most `max`; `first` gets the byte offset of the first.
size_t count_occurrences(std::string_view text, std::string_view term, size_t max, size_t& first) {
  size_t count = 0;
  size_t at = 0;
  first = std::string_view::npos;
  while (count < max && at + term.size() <= text.size()) {
    const void* hit = ::memmem(text.data() + at, text.size() - at, term.data(), term.size());
    if (!hit) break;
    size_t off = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    if (count == 0) first = off;
    ++count;
    // Continuing behind the whole match is what prevents overlap: "aa" in "aaaa" is found at 0 and
    // 2, so it counts twice.
    at = off + term.size();
  }
  return count;
}

// realpath allocates the result when given no buffer, so it must be released with free; a path
// that does not exist or cannot be reached gives nullopt.
std::optional<fs::path> real_path_of(const fs::path& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

const std::array<char, 128> kAsciiLower = [] {
  std::array<char, 128> t{};
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char>(i >= 'A' && i <= 'Z' ? i + 32 : i);
  return t;
}();

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// ASCII runs go through the table in bulk and other characters are decoded one by one. On false,
// `out` holds just the part lowered so far, so callers must not use it.
bool lower_case_chars(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    size_t j = i;
    while (j + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + j, 8);
      // The mask picks the top bit of each of the eight bytes: one set bit means a non-ASCII byte,
      // and the byte loop then finds where exactly the run ends.
      if (word & 0x8080808080808080ull) break;
      j += 8;
    }
    while (j < n && p[j] < 0x80) ++j;
    if (j > i) {
      size_t at = out.size();
      out.resize(at + (j - i));
      char* to = out.data() + at;
      for (size_t k = i; k < j; ++k) *to++ = kAsciiLower[p[k]];
      i = j;
      if (i == n) break;
    }
    int32_t len = static_cast<int32_t>(std::min<size_t>(4, n - i));
    int32_t k = 0;
    UChar32 c;
    U8_NEXT(p + i, k, len, c);
    if (c < 0) return false;
    // The simple mapping is the first character of the full one (checked over all
    // of Unicode by the tests); U+0130 gives "i".
    append_utf8(out, static_cast<uint32_t>(u_tolower(c)));
    i += static_cast<size_t>(k);
  }
  return true;
}

std::string lower_case_chars(std::string_view text) {
  std::string out;
  if (!lower_case_chars(text, out)) lower_case_chars(utf8_lossy(text), out);
  return out;
}

std::vector<std::string> prepare_search_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  size_t taken = 0;
  for (const auto& raw : terms) {
    std::string text = is_valid_utf8(raw) ? raw : utf8_lossy(raw);
    std::string_view trimmed = trim_white(text);
    if (trimmed.empty()) continue;
    // Counted before duplicates are dropped: twelve copies of one word use up the limit, and a
    // thirteenth, different word is never looked at.
    if (taken++ == kSearchTermCount) break;
    std::string term = truncate_chars(lower_case_chars(trimmed), kSearchTermLength);
    if (std::find(out.begin(), out.end(), term) == out.end()) out.push_back(std::move(term));
  }
  return out;
}

// For "---\ntags: x\n---\n\n# Plan" the body becomes "# Plan" and the title "Plan"; front matter
// that never closes leaves the whole text as the body.
std::string search_title(std::string_view text) {
  std::string_view body = text;
  std::string_view rest;
  if (text.starts_with("---\n")) {
    rest = text.substr(4);
  } else if (text.starts_with("---\r\n")) {
    rest = text.substr(5);
  }
  if (!rest.empty()) {
    size_t close = rest.find("\n---");
    if (close != std::string_view::npos) {
      body = rest.substr(close + 4);
      size_t skip = body.find_first_not_of("-\r\n");
      body.remove_prefix(skip == std::string_view::npos ? body.size() : skip);
    }
  }
  std::string title;
  for_each_line(body, [&](std::string_view line) {
    std::string_view trimmed = trim_white(line);
    if (trimmed.empty()) return true;
    size_t marks = trimmed.find_first_not_of('#');
    trimmed.remove_prefix(marks == std::string_view::npos ? trimmed.size() : marks);
    // A first line of nothing but "#" marks ends the search with an empty title.
    title = truncate_chars(trim_white(trimmed), 80);
    return false;
  });
  return title;
}

std::string search_snippet(std::string_view text, size_t position, size_t length) {
  // Position 100 with length 5 gives characters 30 up to, but not including, 195.
  size_t from = position > 70 ? position - 70 : 0;
  size_t until = position + length + 90;
  size_t start = text.size();
  size_t end = text.size();
  bool cut_end = false;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_lead_byte(text[i])) continue;
    if (chars == from) start = i;
    // Reached only when a character exists at `until`, so text that ends exactly there gets no
    // ellipsis.
    if (chars == until) {
      end = i;
      cut_end = true;
      break;
    }
    ++chars;
  }
  std::string out;
  if (position > 70) out += kEllipsis;
  size_t body = out.size();
  bool space = false;
  for (size_t i = start; i < end;) {
    size_t at = i;
    if (is_white_space(next_char(text, i))) {
      // A space is owed only once something follows the leading ellipsis, and it is written just
      // before the next visible character, so neither edge gets one.
      space = out.size() > body;
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(text.substr(at, i - at));
  }
  if (cut_end) out += kEllipsis;
  return out;
}

// The snippet is empty when no term was found in the text, and the title too when the text was not
// read; both keys are written anyway.
shell::Json SearchHit::to_json() const {
  shell::Json out = shell::Json::object();
  out["path"] = path;
  out["title"] = title;
  out["modified"] = modified;
  out["size"] = size;
  out["score"] = score;
  out["matched"] = matched;
  out["snippet"] = snippet;
  return out;
}

SearchAnswer search_text_files(VaultState& state, const std::vector<std::string>& terms,
                               std::optional<uint64_t> limit) {
  SearchAnswer out;
  std::vector<std::string> prepared = prepare_search_terms(terms);
  uint64_t wanted = limit.value_or(10);
  PathAnswer folder = resolve_in_workspace(state);
  if (!folder.ok()) {
    out.error = folder.error;
    return out;
  }
  // Checked after the workspace, so a call without terms still reports "noWorkspace".
  if (prepared.empty()) return out;
  auto root = real_path_of(folder.path);
  if (!root) return out;

  std::vector<size_t> term_chars;
  for (const auto& t : prepared) term_chars.push_back(count_chars(t));
  std::string lowered_name;
  std::string lowered;
  for (const SearchCandidate& candidate : collect_search_candidates(*root, kSearchCandidates)) {
    auto real = real_path_of(candidate.absolute);
    // A link that leads out of the workspace is dropped here, which works because both paths are
    // canonical.
    if (!real || !path_inside(*real, *root)) continue;
    struct stat st {};
    if (::stat(real->c_str(), &st) != 0) continue;
    std::string_view name = candidate.path;
    name.remove_prefix(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
    lower_case_chars(name, lowered_name);

    FileBytes read;
    bool has_text = false;
    // The text is read only for listed extensions up to 1,048,576 bytes; otherwise, or when
    // reading or lowering fails, the name alone can match.
    if (search_text_extension(name) && static_cast<uint64_t>(st.st_size) <= kSearchTextLimit) {
      read = read_under_root(*root, *real, kSearchTextLimit);
      has_text = !read.error &&
                 lower_case_chars({reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()}, lowered);
    }
    if (!has_text) lowered.clear();
    std::string_view text;
    if (has_text) text = {reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size()};

    SearchHit hit;
    // Collected at the first term found in the text and reused for the others.
    std::optional<std::vector<std::string_view>> headings;
    size_t anchor = std::string_view::npos;
    size_t anchor_chars = 0;
    for (size_t t = 0; t < prepared.size(); ++t) {
      const std::string& term = prepared[t];
      bool in_name = lowered_name.find(term) != std::string::npos;
      size_t first = std::string_view::npos;
      size_t count = has_text ? count_occurrences(lowered, term, 5, first) : 0;
      if (!in_name && count == 0) continue;
      // A term found in the name, three times in the text and in a heading scores 10 + 3 + 6 = 19;
      // repeats beyond five add nothing.
      uint32_t score = (in_name ? 10 : 0) + static_cast<uint32_t>(count);
      if (count > 0) {
        if (!headings) headings = heading_lines(lowered);
        if (std::any_of(headings->begin(), headings->end(),
                        [&](std::string_view line) { return line.find(term) != std::string_view::npos; })) {
          score += 6;
        }
        // The longest term in the text anchors the snippet; on a tie the earlier one stays.
        if (term_chars[t] > anchor_chars) {
          anchor = first;
          anchor_chars = term_chars[t];
        }
      }
      hit.matched.push_back(term);
      hit.score += score;
    }
    if (hit.score == 0) continue;
    if (anchor != std::string_view::npos) {
      // Byte offsets can differ between the two texts (U+0130 takes two bytes, its "i" one), but
      // lowering keeps the character count, so the position is carried over in characters.
      hit.snippet = search_snippet(text, count_chars(std::string_view(lowered).substr(0, anchor)), anchor_chars);
    }
    if (has_text) hit.title = search_title(text);
    hit.path = candidate.path;
    hit.modified = modified_ms(st);
    hit.size = static_cast<uint64_t>(st.st_size);
    out.hits.push_back(std::move(hit));
  }

  // Hits with equal score and time keep the order the candidates came in.
  std::stable_sort(out.hits.begin(), out.hits.end(), [](const SearchHit& a, const SearchHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.modified > b.modified;
  });
  // Cut only after sorting, so the limit never hides a better hit.
  size_t keep = static_cast<size_t>(std::clamp<uint64_t>(wanted, 1, 30));
  if (out.hits.size() > keep) out.hits.resize(keep);
  return out;
}

}  // namespace zemro
