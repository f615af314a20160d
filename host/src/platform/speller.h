#pragma once
// The system spell checker: the stand-in for the Windows Spell Checking API is
// Enchant 2 with Hunspell dictionaries. Its six operations mirror that API's
// factory (create, IsSupported, CreateSpellChecker) and checker (language tag,
// Check, Suggest), so the service above does not know which one it drives.
// Nothing here is thread-safe: everything is made and used on one thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A misspelling in UTF-16 code units from the start of the checked text.
struct SpellRange {
  uint32_t start = 0;
  uint32_t length = 0;
  bool operator==(const SpellRange&) const = default;
};

class SpellChecker {
 public:
  virtual ~SpellChecker() = default;
  // The dictionary's own language tag; two requests that lead to one
  // dictionary answer the same tag.
  virtual std::string language_tag() const = 0;
  // Misspelled words of a text in text order; nullopt when the check failed.
  virtual std::optional<std::vector<SpellRange>> check(std::u16string_view text) = 0;
  // Replacements for one word, best first; nullopt when the call failed.
  virtual std::optional<std::vector<std::string>> suggest(std::string_view word) = 0;
};

class SpellCheckerFactory {
 public:
  virtual ~SpellCheckerFactory() = default;
  // nullopt when the question itself failed.
  virtual std::optional<bool> is_supported(const std::string& tag) = 0;
  // Null when the checker could not be made.
  virtual std::unique_ptr<SpellChecker> create(const std::string& tag) = 0;
};

// Enchant's broker with the provider order hunspell, nuspell, aspell, so a
// tag finds the same dictionary whatever else is installed. Null when Enchant
// gives no broker.
std::unique_ptr<SpellCheckerFactory> make_enchant_factory();

// The words a checker looks at, as UTF-16 ranges: runs of letters and marks
// with single inner apostrophes (' or ’) between letters. A run touching a
// digit or "_" is skipped, and so is every run in a white-space-separated
// chunk holding "://" or "@" or starting with "www." (addresses, not words).
// Unpaired surrogates are neither letters nor separators that join anything.
std::vector<SpellRange> spell_words(std::u16string_view text);

}  // namespace platform
