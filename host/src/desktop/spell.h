#pragma once
// Spell checking for the editors: the two commands hand jobs to one worker
// thread that owns every speller object (made through the platform's spell
// checker, Enchant here) and answers the jobs one at a time, in the order sent.
// The worker starts with the first job and runs until the process ends. No
// command thread waits for it: each job carries the call's answer.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/speller.h"

namespace zemro {

using platform::SpellRange;

// Texts of this many UTF-8 bytes or more are answered [] without a look.
constexpr size_t kSpellTextLimit = 300001;
constexpr size_t kMaxSpellCheckers = 3;
constexpr size_t kMaxSuggestions = 6;

// Candidate tags in order, case-blind duplicates dropped: each tag as sent,
// then for a tag without "-" its widened form ("en" → "en-US", otherwise
// lower "-" upper: "FR" → "fr-FR", "ja" → "ja-JA").
std::vector<std::string> language_list(const std::vector<std::string>& languages);

// Interleaves the lists position by position (first of each, then second of
// each, ...), skipping strings already taken, until `limit` are held.
std::vector<std::string> merge_suggestions(const std::vector<std::vector<std::string>>& lists, size_t limit);

using SpellCheckers = std::vector<platform::SpellChecker*>;

// The ranges of the first checker that every other checker reports at the same
// start and length (a word counts only when every language rejects it), in
// the first checker's order. [] with no checker, or for a text of
// kSpellTextLimit bytes or more (no checker is called). A failed check empties
// that checker's list.
std::vector<SpellRange> spell_check_text(const SpellCheckers& checkers, std::string_view text);

// Up to 6 suggestions from the checkers that reject the word (up to 6 each,
// no empties or repeats), merged by merge_suggestions.
std::vector<std::string> spell_check_worker_suggest(const SpellCheckers& checkers, std::string_view word);

struct SpellCheckAnswer {
  std::vector<SpellRange> ranges;
  std::optional<std::string> error;  // "unavailable"
};
struct SpellSuggestAnswer {
  std::vector<std::string> words;
  std::optional<std::string> error;
};

// One worker and its job queue. The worker makes its factory on its own thread
// when it starts; a null factory answers every job "unavailable" and the worker
// keeps running. Requests may come from any thread; `done` runs on the worker
// (or with "unavailable" when the worker ends before answering).
class SpellService {
 public:
  using FactoryMaker = std::function<std::unique_ptr<platform::SpellCheckerFactory>()>;
  explicit SpellService(FactoryMaker make_factory);
  // Closes the queue and waits for the worker, which answers what is queued.
  ~SpellService();
  SpellService(const SpellService&) = delete;
  SpellService& operator=(const SpellService&) = delete;

  void spell_check_request(std::string text, std::vector<std::string> languages,
                           std::function<void(SpellCheckAnswer)> done);
  void spell_suggest_request(std::string word, std::vector<std::string> languages,
                             std::function<void(SpellSuggestAnswer)> done);

  struct Queue;

 private:
  std::shared_ptr<Queue> queue_;
};

// The program's service over Enchant, made on first use and never ended.
SpellService& spell_service();

}  // namespace zemro
