/*
 * Reads the account service's replies under strict rules. parse_strict turns the body into a Value
 * tree through the DomBuilder SAX handler, which keeps duplicate keys and the integer kinds.
 * read_record then matches a Value against a list of Fields whose Readers write straight into the
 * target struct. read_reply applies this first to the envelope and then, through the data field's
 * Reader, to the record inside it. The to_json overloads write records back out in field order.
 */
#include "commands/account/records.hpp"

#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "lib/settings.hpp"
#include "support/json_reader.hpp"

namespace tw::member {

namespace {

// A parsed JSON value that keeps every key of an object, duplicates included, and the integer/float
// distinction of numbers (nlohmann's own DOM keeps only the last duplicate).
struct Value {
  // floating keeps no number because every Reader here refuses it. For example, 1.0 given for an
  // integer field fails.
  enum Kind { null, boolean, integer, unsigned_integer, floating, string, array, object } kind = null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string s;
  std::vector<Value> items;
  // A named pair: clang cannot complete std::pair<…, Value> inside Value itself.
  struct Member;
  // Members keep the order in which they arrived and any repeats, so read_record can see duplicate
  // keys.
  std::vector<Member> members;
};
struct Value::Member {
  std::string first;
  Value second;
};

class DomBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  Value root;

  // Any callback that returns false makes sax_parse stop and report failure.
  bool null() { return add(Value{}) != nullptr; }
  bool boolean(bool v) {
    Value x;
    x.kind = Value::boolean;
    x.b = v;
    return add(std::move(x)) != nullptr;
  }
  bool number_integer(number_integer_t v) {
    Value x;
    x.kind = Value::integer;
    x.i = v;
    return add(std::move(x)) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) {
    Value x;
    x.kind = Value::unsigned_integer;
    x.u = v;
    return add(std::move(x)) != nullptr;
  }
  // The float's value is dropped; only its kind is kept.
  bool number_float(number_float_t, const string_t&) {
    Value x;
    x.kind = Value::floating;
    return add(std::move(x)) != nullptr;
  }
  bool string(string_t& v) {
    Value x;
    x.kind = Value::string;
    x.s = std::move(v);
    return add(std::move(x)) != nullptr;
  }
  // Binary values cannot come from JSON text; refusing one would end the parse.
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::object); }
  // The key waits in key_ until the next value is added under it.
  bool key(string_t& k) {
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array); }
  bool end_array() { return close(); }
  // Any syntax error ends the parse; the caller only sees "not valid JSON".
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  // Deep nesting is refused so that neither reading nor freeing the tree can exhaust the stack.
  static constexpr std::size_t max_depth = 128;

  // Each pointer in stack_ points into its parent's items or members. It stays valid because
  // nothing else is appended to that parent while the child is open.
  Value* add(Value v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value* top = stack_.back();
    if (top->kind == Value::array) {
      top->items.push_back(std::move(v));
      return &top->items.back();
    }
    // key_ is moved out, so each key is used for exactly one member.
    top->members.emplace_back(std::move(key_), std::move(v));
    return &top->members.back().second;
  }
  bool open(Value::Kind kind) {
    if (stack_.size() >= max_depth) return false;
    Value v;
    v.kind = kind;
    stack_.push_back(add(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Value*> stack_;
  std::string key_;
};

std::expected<Value, std::string> parse_strict(std::string_view body) {
  // A byte-order mark is not JSON.
  if (body.starts_with("\xEF\xBB\xBF")) return std::unexpected(std::string("byte-order mark before the value"));
  if (auto b = check_json_bounds(body, outside_json_bounds()); !b) return std::unexpected(b.error());
  DomBuilder b;
  // The strict flag makes text after the value a failure, and comments are not allowed.
  bool ok = nlohmann::json::sax_parse(body.begin(), body.end(), &b, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(std::string("not valid JSON"));
  return std::move(b.root);
}

using Reader = std::function<bool(const Value&)>;

struct Field {
  const char* name;
  bool optional;
  Reader read;  // false: the value has the wrong type or range
};

// Values are written into the targets as they are read, so a failed record may leave some fields
// already set.
bool read_record(const Value& v, std::vector<Field>& fields, std::string& why) {
  if (v.kind == Value::array) {
    // The array form must have exactly one element per field, in field order. For example, [1,
    // "n", null, 2] is a UserBaseInfo with no icon.
    if (v.items.size() != fields.size()) {
      why = "array form with " + std::to_string(v.items.size()) + " elements, expected " + std::to_string(fields.size());
      return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const Value& e = v.items[i];
      // A null optional field is skipped and its target stays unset.
      if (fields[i].optional && e.kind == Value::null) continue;
      if (!fields[i].read(e)) {
        why = std::string("invalid value for ") + fields[i].name;
        return false;
      }
    }
    return true;
  }
  if (v.kind != Value::object) {
    why = "expected an object or array";
    return false;
  }
  // keys collects every key, unknown ones included, so an unknown key given twice is refused as
  // well.
  std::set<std::string> keys;
  std::vector<bool> seen(fields.size(), false);
  for (const auto& [k, e] : v.members) {
    if (!keys.insert(k).second) {
      why = "duplicate key " + k;
      return false;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (k != fields[i].name) continue;
      seen[i] = true;
      // A null optional field counts as present but leaves its target unset.
      if (fields[i].optional && e.kind == Value::null) break;
      if (!fields[i].read(e)) {
        why = "invalid value for " + k;
        return false;
      }
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && !fields[i].optional) {
      why = std::string("missing field ") + fields[i].name;
      return false;
    }
  }
  return true;
}

template <class Int>
Reader integer(Int& out) {
  // For example, an int32 field given 3000000000 arrives as unsigned_integer and is over the
  // maximum, so it is refused. Given -5, it arrives as integer and is accepted.
  return [&out](const Value& v) {
    if (v.kind == Value::integer) {
      // Both limits are widened to int64 for the comparison, which is exact for every Int up to 64
      // bits.
      if (v.i < std::int64_t(std::numeric_limits<Int>::min()) || v.i > std::int64_t(std::numeric_limits<Int>::max()))
        return false;
      out = Int(v.i);
      return true;
    }
    if (v.kind == Value::unsigned_integer) {
      if (v.u > std::uint64_t(std::numeric_limits<Int>::max())) return false;
      out = Int(v.u);
      return true;
    }
    return false;
  };
}

Reader text(std::string& out) {
  return [&out](const Value& v) {
    if (v.kind != Value::string) return false;
    out = v.s;
    return true;
  };
}

Reader opt_text(std::optional<std::string>& out) {
  return [&out](const Value& v) {
    if (v.kind != Value::string) return false;
    out = v.s;
    return true;
  };
}

bool read_into(const Value& v, UserBaseInfo& r, std::string& why) {
  // The order of this list is the order expected in the array form.
  std::vector<Field> f = {{"member_id", false, integer(r.member_id)},
                          {"username", false, text(r.username)},
                          {"usericon", true, opt_text(r.usericon)},
                          {"login_way", false, integer(r.login_way)}};
  return read_record(v, f, why);
}

bool read_into(const Value& v, DeviceInfo& r, std::string& why) {
  std::vector<Field> f = {{"device_id", false, integer(r.device_id)}, {"member_id", false, integer(r.member_id)},
                          {"username", false, text(r.username)},      {"usericon", true, opt_text(r.usericon)},
                          {"login_way", false, integer(r.login_way)}, {"user_token", false, text(r.user_token)}};
  return read_record(v, f, why);
}

template <class T>
std::expected<ApiResponse<T>, std::string> read_reply(std::string_view body) {
  auto root = parse_strict(body);
  if (!root) return std::unexpected(root.error());
  ApiResponse<T> out;
  std::string inner_why;
  // The data Reader records its own failure in inner_why. The error then reads "data: <reason>"
  // instead of only "invalid value for data".
  std::vector<Field> f = {{"result", false, integer(out.result)},
                          {"message", true, opt_text(out.message)},
                          {"data", true, [&](const Value& v) {
                             T rec;
                             if (!read_into(v, rec, inner_why)) return false;
                             out.data = std::move(rec);
                             return true;
                           }}};
  std::string why;
  if (!read_record(*root, f, why)) return std::unexpected(inner_why.empty() ? why : "data: " + inner_why);
  return out;
}

}  // namespace

std::expected<ApiResponse<UserBaseInfo>, std::string> read_base_info_reply(std::string_view body) {
  return read_reply<UserBaseInfo>(body);
}
std::expected<ApiResponse<DeviceInfo>, std::string> read_device_info_reply(std::string_view body) {
  return read_reply<DeviceInfo>(body);
}

namespace {
// An absent text becomes JSON null.
nlohmann::ordered_json opt(const std::optional<std::string>& s) { return s ? nlohmann::ordered_json(*s) : nullptr; }
}  // namespace

nlohmann::ordered_json to_json(const UserBaseInfo& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["member_id"] = v.member_id;
  j["username"] = v.username;
  j["usericon"] = opt(v.usericon);
  j["login_way"] = v.login_way;
  return j;
}

nlohmann::ordered_json to_json(const DeviceInfo& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["device_id"] = v.device_id;
  j["member_id"] = v.member_id;
  j["username"] = v.username;
  j["usericon"] = opt(v.usericon);
  j["login_way"] = v.login_way;
  j["user_token"] = v.user_token;
  return j;
}

}  // namespace tw::member
