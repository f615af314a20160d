/*
 * Reads one named argument out of a call's body and answers with either the checked value or a
 * complete error text. read_arg finds the key and settles what happens when it is absent; a value
 * that is present goes on to check, which holds the rules for each type. Wrong types are worded by
 * invalid_type, with describe naming what was found. Nothing is kept between calls.
 */
#include "app/args.h"

namespace zemro {

namespace {

std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case Json::value_t::string:
      // dump adds the quotes and escapes the content, so the text shows where the string begins
      // and ends. Arrays and objects below are named by kind only, without their content.
      return "string " + v.dump();
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Checks a present value against its type; empty string when it fits.
std::string check(const Json& v, ArgType type, Json& out) {
  switch (type) {
    case ArgType::Text:
      if (!v.is_string()) return invalid_type(v, "a string");
      out = v;
      return {};
    case ArgType::OptionalText:
      if (!v.is_null() && !v.is_string()) return invalid_type(v, "a string");
      out = v;
      return {};
    case ArgType::Number:
      if (!v.is_number()) return invalid_type(v, "f64");
      // Whole numbers are accepted too and become floats: 5 is stored as 5.0. Integers beyond 2^53
      // may be rounded.
      out = v.get<double>();
      return {};
    case ArgType::OptionalInteger:
      if (v.is_null()) {
        out = v;
        return {};
      }
      [[fallthrough]];
    case ArgType::Integer:
      // The JSON parser stores whole numbers from 0 up as unsigned. So 5 passes, -5 gets the
      // "invalid value" text below, and 5.0 is a float and gets "invalid type". A Json made in C++
      // from a signed int is refused as well, even when positive.
      if (v.is_number_unsigned()) {
        out = v;
        return {};
      }
      if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected u64";
      return invalid_type(v, "u64");
    case ArgType::OptionalBoolean:
      if (v.is_null()) {
        out = v;
        return {};
      }
      [[fallthrough]];
    case ArgType::Boolean:
      if (!v.is_boolean()) return invalid_type(v, "a boolean");
      out = v;
      return {};
    case ArgType::TextList:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      // An empty list passes; otherwise the first item that is not a string decides the message.
      for (const auto& item : v) {
        if (!item.is_string()) return invalid_type(item, "a string");
      }
      out = v;
      return {};
    case ArgType::PagePairs:
      if (!v.is_array()) return invalid_type(v, "a sequence");
      for (const auto& pair : v) {
        if (!pair.is_array()) return invalid_type(pair, "a tuple of size 2");
        // The length is tested before the items, so [["v"]] answers "invalid length 1" and [["v",
        // 2]] complains about the integer.
        if (pair.size() != 2) return "invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2";
        for (const auto& item : pair) {
          if (!item.is_string()) return invalid_type(item, "a string");
        }
      }
      out = v;
      return {};
    case ArgType::Value:
      out = v;
      return {};
  }
  return "unknown argument type";
}

}  // namespace

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

// A bytes body fails for every argument type, the optional ones included.
ArgRead read_arg(std::string_view command, const ArgSpec& spec, const CallBody& body) {
  ArgRead result;
  auto fail = [&](const std::string& why) {
    result.ok = false;
    result.error = "invalid args `" + std::string(spec.key) + "` for command `" + std::string(command) + "`: " + why;
    return result;
  };
  if (std::holds_alternative<shell::Bytes>(body)) {
    return fail("command " + std::string(command) + " expected a value for key " + spec.key +
                " but the IPC call used a bytes payload");
  }
  const Json& record = std::get<Json>(body);
  const Json* value = nullptr;
  // A body that is JSON but not an object counts as having no keys: optional arguments are then
  // absent and the others are reported missing.
  if (record.is_object()) {
    auto it = record.find(spec.key);
    if (it != record.end()) value = &*it;
  }
  if (!value) {
    // ArgType::Value is not among these, so its key must be present, though null is accepted as
    // its value.
    if (spec.type == ArgType::OptionalText || spec.type == ArgType::OptionalInteger ||
        spec.type == ArgType::OptionalBoolean) {
      result.ok = true;
      return result;
    }
    return fail("command " + std::string(command) + " missing required key " + spec.key);
  }
  // check writes the value only when it fits, so a failed read leaves it null.
  std::string why = check(*value, spec.type, result.value);
  if (!why.empty()) return fail(why);
  result.ok = true;
  return result;
}

}  // namespace zemro
