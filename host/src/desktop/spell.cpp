/*
 * Serves spell checks and suggestion requests from one worker thread. A request becomes a Job in a
 * mutex-guarded queue; the worker pops it, picks checkers for its languages from a cache that only
 * this thread touches, runs the check or gathers suggestions, and calls the job's callback. The
 * cache owns the checkers, and the plain pointers passed around are borrowed from it for one job.
 * Closing the queue lets the worker drain what is left before it ends. The command bindings at the
 * end turn each callback into a deferred reply.
 */
#include "desktop/spell.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "app/commands.h"

namespace zemro {

namespace {

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// One unit per input byte is always enough room: ASCII maps one to one and a four-byte character
// becomes two units. Malformed bytes turn into U+FFFD instead of failing. Pure ASCII fills the
// buffer with no room for a terminator, which ICU reports as a warning that U_FAILURE does not
// count.
std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  int32_t len = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return {};
  out.resize(static_cast<size_t>(len));
  return out;
}

// A failed check looks like one that found nothing. In spell_check_text that empties the whole
// intersection; in the suggestion path the checker is passed over as if it accepted the word.
std::vector<SpellRange> checked(platform::SpellChecker& checker, std::u16string_view text) {
  auto found = checker.check(text);
  return found ? std::move(*found) : std::vector<SpellRange>{};
}

// Start goes in the upper 32 bits and length in the lower: start 2, length 5 gives 0x200000005.
uint64_t range_key(const SpellRange& r) { return (uint64_t{r.start} << 32) | r.length; }

}  // namespace

std::vector<std::string> language_list(const std::vector<std::string>& languages) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& tag) {
    // The first spelling wins: {"en", "EN-us"} gives "en", "en-US", and "EN-us" is dropped as a
    // repeat of the widened form.
    if (seen.insert(ascii_lower(tag)).second) out.push_back(tag);
  };
  for (const auto& tag : languages) {
    add(tag);
    // The widened form directly follows its own tag, so it comes before later languages when
    // choose_checkers fills its limited places.
    if (tag.find('-') != std::string::npos) continue;
    std::string lower = ascii_lower(tag);
    add(lower == "en" ? std::string("en-US") : lower + "-" + ascii_upper(lower));
  }
  return out;
}

std::vector<std::string> merge_suggestions(const std::vector<std::vector<std::string>>& lists, size_t limit) {
  std::vector<std::string> out;
  size_t longest = 0;
  for (const auto& l : lists) longest = std::max(longest, l.size());
  // With {a, b} and {a, c}, position 0 takes a once and position 1 takes b, then c. The limit is
  // tested in the inner loop too, because it can be reached partway through a position.
  for (size_t pos = 0; pos < longest && out.size() < limit; ++pos) {
    for (const auto& l : lists) {
      if (pos >= l.size() || out.size() >= limit) continue;
      if (std::find(out.begin(), out.end(), l[pos]) == out.end()) out.push_back(l[pos]);
    }
  }
  return out;
}

std::vector<SpellRange> spell_check_text(const SpellCheckers& checkers, std::string_view text) {
  if (checkers.empty() || text.size() >= kSpellTextLimit) return {};
  std::u16string wide = to_utf16(text);
  std::vector<SpellRange> first = checked(*checkers[0], wide);
  // Further checkers can only remove ranges, so an empty list ends the loop early. Offsets are
  // comparable because each checker gets the same UTF-16 text.
  for (size_t i = 1; i < checkers.size() && !first.empty(); ++i) {
    std::unordered_set<uint64_t> other;
    for (const auto& r : checked(*checkers[i], wide)) other.insert(range_key(r));
    std::erase_if(first, [&](const SpellRange& r) { return !other.count(range_key(r)); });
  }
  return first;
}

std::vector<std::string> spell_check_worker_suggest(const SpellCheckers& checkers, std::string_view word) {
  std::u16string wide = to_utf16(word);
  std::vector<std::vector<std::string>> lists;
  for (auto* checker : checkers) {
    if (checked(*checker, wide).empty()) continue;  // correct in this language
    auto offered = checker->suggest(word);
    if (!offered) continue;
    std::vector<std::string> own;
    for (auto& s : *offered) {
      if (own.size() >= kMaxSuggestions) break;
      if (s.empty() || std::find(own.begin(), own.end(), s) != own.end()) continue;
      own.push_back(std::move(s));
    }
    // Repeats within one checker are already gone, so they do not use up its share; repeats
    // between checkers are dropped in the merge.
    lists.push_back(std::move(own));
  }
  return merge_suggestions(lists, kMaxSuggestions);
}

namespace {

struct Job {
  bool suggest = false;
  std::string text;
  std::vector<std::string> languages;
  std::function<void(SpellCheckAnswer)> check_done;
  std::function<void(SpellSuggestAnswer)> suggest_done;

  // Clearing the callbacks afterwards keeps a second call from answering twice.
  void answer_unavailable() {
    if (check_done) check_done({{}, "unavailable"});
    if (suggest_done) suggest_done({{}, "unavailable"});
    check_done = nullptr;
    suggest_done = nullptr;
  }
};

// The checker cache: lower-cased candidate → checker, or null for a tag the
// system does not support (kept, so it is asked only once per run).
using CheckerCache = std::map<std::string, std::unique_ptr<platform::SpellChecker>>;

// The returned pointers belong to the cache. No entry is removed while the worker handles jobs, so
// they stay valid for the job.
SpellCheckers choose_checkers(platform::SpellCheckerFactory& factory, CheckerCache& cache,
                              const std::vector<std::string>& languages) {
  SpellCheckers chosen;
  std::vector<std::string> chosen_tags;
  for (const auto& candidate : language_list(languages)) {
    if (chosen.size() >= kMaxSpellCheckers) break;
    std::string key = ascii_lower(candidate);
    auto it = cache.find(key);
    if (it == cache.end()) {
      std::unique_ptr<platform::SpellChecker> made;
      // A support query without an answer counts as no, and a null from create is cached as well,
      // so neither is tried again in this worker.
      if (factory.is_supported(candidate).value_or(false)) made = factory.create(candidate);
      it = cache.emplace(key, std::move(made)).first;
    }
    if (!it->second) continue;
    // Different candidates may yield checkers reporting the same tag, say "en" and "en-US". The
    // second is skipped, so it does not take one of the kMaxSpellCheckers places.
    std::string tag = ascii_lower(it->second->language_tag());
    if (std::find(chosen_tags.begin(), chosen_tags.end(), tag) != chosen_tags.end()) continue;
    chosen_tags.push_back(tag);
    chosen.push_back(it->second.get());
  }
  return chosen;
}

}  // namespace

// The mutex guards `jobs` and `closed`. `make_factory` is set before the first push starts the
// thread, so the worker reads it without the lock.
struct SpellService::Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Job> jobs;
  bool closed = false;
  std::once_flag started;
  std::thread worker;
  FactoryMaker make_factory;

  void push(Job job) {
    // Simultaneous first requests start just one thread.
    std::call_once(started, [this] { worker = std::thread([this] { run(); }); });
    {
      std::lock_guard lock(mutex);
      if (!closed) {
        jobs.push_back(std::move(job));
        ready.notify_one();
        return;
      }
    }
    // Reached only on a closed queue. The callback runs on the caller's thread and after the lock
    // is released, so it may itself push without deadlock.
    job.answer_unavailable();
  }

  // Jobs left at closing are still handed out; nothing is returned only once the queue is both
  // closed and empty, which ends run().
  std::optional<Job> pop() {
    std::unique_lock lock(mutex);
    ready.wait(lock, [this] { return closed || !jobs.empty(); });
    if (jobs.empty()) return std::nullopt;
    Job job = std::move(jobs.front());
    jobs.pop_front();
    return job;
  }

  void run() {
    std::unique_ptr<platform::SpellCheckerFactory> factory = make_factory ? make_factory() : nullptr;
    CheckerCache cache;
    while (auto job = pop()) {
      if (!factory) {
        job->answer_unavailable();
        continue;
      }
      SpellCheckers checkers = choose_checkers(*factory, cache, job->languages);
      if (job->suggest) {
        job->suggest_done({spell_check_worker_suggest(checkers, job->text), std::nullopt});
      } else {
        job->check_done({spell_check_text(checkers, job->text), std::nullopt});
      }
    }
    // The checkers go before the factory that made them, all on the worker's thread.
    cache.clear();
    factory.reset();
  }
};

SpellService::SpellService(FactoryMaker make_factory) : queue_(std::make_shared<Queue>()) {
  queue_->make_factory = std::move(make_factory);
}

SpellService::~SpellService() {
  {
    // Set under the mutex, so the worker cannot miss it between testing its condition and going to
    // sleep. The join comes after the unlock because the worker needs the mutex to drain the
    // queue.
    std::lock_guard lock(queue_->mutex);
    queue_->closed = true;
  }
  queue_->ready.notify_all();
  if (queue_->worker.joinable()) queue_->worker.join();
}

void SpellService::spell_check_request(std::string text, std::vector<std::string> languages,
                                       std::function<void(SpellCheckAnswer)> done) {
  Job job;
  job.text = std::move(text);
  job.languages = std::move(languages);
  job.check_done = std::move(done);
  queue_->push(std::move(job));
}

void SpellService::spell_suggest_request(std::string word, std::vector<std::string> languages,
                                         std::function<void(SpellSuggestAnswer)> done) {
  Job job;
  job.suggest = true;
  job.text = std::move(word);
  job.languages = std::move(languages);
  job.suggest_done = std::move(done);
  queue_->push(std::move(job));
}

SpellService& spell_service() {
  // Never destroyed: the worker runs until the process ends.
  static auto* service = new SpellService([] { return platform::make_enchant_factory(); });
  return *service;
}

namespace {

// An item that is not a string makes get() throw, and then no job is queued.
std::vector<std::string> text_list(const Json& v) {
  std::vector<std::string> out;
  for (const auto& item : v) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

void bind_spell_commands(CommandTable& t) {
  t.bind("spell_check", [](Invocation& inv) {
    // Taken before the job is queued, since the worker may run the callback before this handler
    // returns.
    auto reply = inv.answer_later();
    spell_service().spell_check_request(
        inv.arg("text").get<std::string>(), text_list(inv.arg("languages")), [reply](SpellCheckAnswer a) {
          if (a.error) {
            reply->send(shell::CommandReply::fail(*a.error));
            return;
          }
          Json out = Json::array();
          for (const auto& r : a.ranges) out.push_back({{"start", r.start}, {"length", r.length}});
          reply->send(shell::CommandReply::ok(std::move(out)));
        });
    return shell::CommandReply::ok();
  });
  t.bind("spell_suggest", [](Invocation& inv) {
    auto reply = inv.answer_later();
    spell_service().spell_suggest_request(
        inv.arg("word").get<std::string>(), text_list(inv.arg("languages")), [reply](SpellSuggestAnswer a) {
          reply->send(a.error ? shell::CommandReply::fail(*a.error) : shell::CommandReply::ok(a.words));
        });
    return shell::CommandReply::ok();
  });
}

}  // namespace zemro
