// Enchant behind the spell-checker interface, and the word splitter Enchant
// lacks. Enchant checks one word at a time; Check's ranges come from here.
#include "platform/speller.h"
#include "shell/utf8.h"

#include <enchant.h>
#include <unicode/uchar.h>
#include <unicode/utf16.h>

namespace platform {

namespace {

constexpr uint32_t kWordMask = U_GC_L_MASK | U_GC_M_MASK;

bool is_word_char(UChar32 c) { return (U_GET_GC_MASK(c) & kWordMask) != 0; }
bool is_apostrophe(UChar32 c) { return c == u'\'' || c == 0x2019; }
bool is_blocking(UChar32 c) { return c == u'_' || u_isdigit(c); }

// The code point at `i` and the index after it; unpaired surrogates come out
// as themselves (category Cs), so they end a word.
UChar32 at(std::u16string_view t, size_t i, size_t* next) {
  UChar32 c;
  size_t j = i;
  U16_NEXT(t.data(), j, t.size(), c);
  *next = j;
  return c;
}

UChar32 before(std::u16string_view t, size_t i) {
  if (i == 0) return U_SENTINEL;
  UChar32 c;
  U16_PREV(t.data(), 0, i, c);
  return c;
}

bool is_address_chunk(std::u16string_view chunk) {
  return chunk.find(u"://") != std::u16string_view::npos || chunk.find(u'@') != std::u16string_view::npos ||
         chunk.substr(0, 4) == u"www.";
}

// Appends the words of one chunk (no white space inside).
void chunk_words(std::u16string_view text, size_t from, size_t to, std::vector<SpellRange>& out) {
  size_t i = from;
  while (i < to) {
    size_t next;
    UChar32 c = at(text, i, &next);
    if (!is_word_char(c)) {
      i = next;
      continue;
    }
    size_t start = i;
    size_t end = next;
    while (end < to) {
      size_t after;
      UChar32 d = at(text, end, &after);
      if (is_word_char(d)) {
        end = after;
        continue;
      }
      if (is_apostrophe(d) && after < to) {
        size_t after2;
        if (is_word_char(at(text, after, &after2))) {
          end = after2;
          continue;
        }
      }
      break;
    }
    size_t dummy;
    bool blocked = is_blocking(before(text, start)) || (end < to && is_blocking(at(text, end, &dummy)));
    if (!blocked) out.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(end - start)});
    i = end;
  }
}

std::string to_utf8(std::u16string_view w) {
  std::string out;
  out.reserve(w.size() * 2);
  size_t i = 0;
  while (i < w.size()) {
    UChar32 c;
    U16_NEXT(w.data(), i, w.size(), c);
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    zemro::append_utf8(out, static_cast<uint32_t>(c));
  }
  return out;
}

// Enchant's dictionaries must go back to the broker that made them, so every
// checker keeps the broker alive.
struct Broker {
  EnchantBroker* broker;
  explicit Broker(EnchantBroker* b) : broker(b) {}
  ~Broker() { enchant_broker_free(broker); }
};

class EnchantChecker : public SpellChecker {
 public:
  EnchantChecker(std::shared_ptr<Broker> broker, EnchantDict* dict, std::string tag)
      : broker_(std::move(broker)), dict_(dict), tag_(std::move(tag)) {}
  ~EnchantChecker() override { enchant_broker_free_dict(broker_->broker, dict_); }

  std::string language_tag() const override { return tag_; }

  std::optional<std::vector<SpellRange>> check(std::u16string_view text) override {
    std::vector<SpellRange> wrong;
    std::string word;
    for (const SpellRange& w : spell_words(text)) {
      word = to_utf8(text.substr(w.start, w.length));
      int r = enchant_dict_check(dict_, word.data(), static_cast<ssize_t>(word.size()));
      if (r < 0) return std::nullopt;
      if (r > 0) wrong.push_back(w);
    }
    return wrong;
  }

  std::optional<std::vector<std::string>> suggest(std::string_view word) override {
    size_t n = 0;
    char** list = enchant_dict_suggest(dict_, word.data(), static_cast<ssize_t>(word.size()), &n);
    std::vector<std::string> out;
    if (!list) return out;
    for (size_t i = 0; i < n; ++i)
      if (list[i]) out.emplace_back(list[i]);
    enchant_dict_free_string_list(dict_, list);
    return out;
  }

 private:
  std::shared_ptr<Broker> broker_;
  EnchantDict* dict_;
  std::string tag_;
};

constexpr const char* kProviderOrder = "hunspell,nuspell,aspell";

std::string enchant_tag(std::string tag) {
  for (char& c : tag)
    if (c == '-') c = '_';
  return tag;
}

std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

class EnchantFactory : public SpellCheckerFactory {
 public:
  explicit EnchantFactory(EnchantBroker* b) : broker_(std::make_shared<Broker>(b)) {
    enchant_broker_set_ordering(b, "*", kProviderOrder);
    enchant_broker_list_dicts(
        b, [](const char* tag, const char*, const char*, const char*, void* self) {
          static_cast<EnchantFactory*>(self)->listed_.push_back(tag);
        },
        this);
  }

  std::optional<bool> is_supported(const std::string& tag) override { return resolve(tag).has_value(); }

  std::unique_ptr<SpellChecker> create(const std::string& tag) override {
    auto exact = resolve(tag);
    if (!exact) return nullptr;
    // Debian's ordering file names providers for single languages, which would
    // win over the default order: set it for this tag too.
    enchant_broker_set_ordering(broker_->broker, exact->c_str(), kProviderOrder);
    EnchantDict* dict = enchant_broker_request_dict(broker_->broker, exact->c_str());
    if (!dict) return nullptr;
    std::string own = *exact;
    for (char& c : own)
      if (c == '_') c = '-';
    return std::make_unique<EnchantChecker>(broker_, dict, own);
  }

 private:
  // The listed dictionary a tag stands for. A bare language prefers its main
  // region ("en" → en_US, "de" → de_DE), as the system checker does, so "en"
  // and "en-US" land on one dictionary with one tag; else the tag must be listed.
  std::optional<std::string> resolve(const std::string& tag) const {
    if (tag.empty()) return std::nullopt;  // Enchant refuses empty tags with a warning
    std::string t = enchant_tag(tag);
    auto listed = [&](const std::string& want) -> std::optional<std::string> {
      for (const auto& l : listed_)
        if (ascii_lower(l) == ascii_lower(want)) return l;
      return std::nullopt;
    };
    if (t.find('_') == std::string::npos) {
      std::string lower = ascii_lower(t);
      if (auto main = listed(lower == "en" ? "en_US" : lower + "_" + ascii_upper(lower))) return main;
    }
    return listed(t);
  }

  std::shared_ptr<Broker> broker_;
  std::vector<std::string> listed_;
};

}  // namespace

std::vector<SpellRange> spell_words(std::u16string_view text) {
  std::vector<SpellRange> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t next;
    if (u_isUWhiteSpace(at(text, i, &next))) {
      i = next;
      continue;
    }
    size_t start = i;
    size_t end = next;
    while (end < text.size()) {
      size_t after;
      if (u_isUWhiteSpace(at(text, end, &after))) break;
      end = after;
    }
    if (!is_address_chunk(text.substr(start, end - start))) chunk_words(text, start, end, out);
    i = end;
  }
  return out;
}

std::unique_ptr<SpellCheckerFactory> make_enchant_factory() {
  EnchantBroker* b = enchant_broker_init();
  if (!b) return nullptr;
  return std::make_unique<EnchantFactory>(b);
}

}  // namespace platform
