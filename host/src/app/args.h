#pragma once
// Reading a command's named arguments from the body of a call.
#include <string>
#include <string_view>
#include <variant>

#include "shell/json.h"
#include "shell/reply.h"

namespace zemro {

using shell::Json;

enum class ArgType {
  Text,          // a string
  OptionalText,  // a string, null, or the key left out
  Number,        // any JSON number, as a 64-bit float
  Integer,       // a non-negative whole number that fits 64 bits
  OptionalInteger,  // such a number, null, or the key left out
  Boolean,
  OptionalBoolean,  // true, false, null, or the key left out
  TextList,      // an array of strings
  PagePairs,     // an array of [volume id, page id] string pairs
  Value,         // a record or enumeration checked by the owning module
};

struct ArgSpec {
  const char* key;
  ArgType type;
};

using CallBody = std::variant<Json, shell::Bytes>;

struct ArgRead {
  bool ok = false;
  Json value;         // the value read; null for an absent optional text
  std::string error;  // the whole invalid-args text when !ok
};

ArgRead read_arg(std::string_view command, const ArgSpec& spec, const CallBody& body);

// The JSON reader's message for a value of the wrong type, e.g.
// "invalid type: integer `5`, expected a string".
std::string invalid_type(const Json& value, std::string_view expected);

}  // namespace zemro
