#pragma once
// Named, typed arguments. Each command declares one record: its members, and in fields() the
// payload key of each in table order. The table row (keys and kinds), the decoding and the body's
// parameter all come from that record, so they cannot disagree: change a member's type and the
// kind the dispatcher checks changes with it; read a field that is not there and it does not compile.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "lib/command.hpp"

namespace tw {

// Text the refusal calls "a borrowed string" (the greeting's name); otherwise plain text.
struct BorrowedText {
  std::string value;
};

// A position without a key: the body reaches the application through CommandEnv.
struct AppHandleField {};
inline constexpr AppHandleField app_handle{};

template <class R, class T>
struct Field {
  const char* key;
  T R::*member;
};
template <class R, class T>
constexpr Field<R, T> field(const char* key, T R::*member) {
  return {key, member};
}

// A command without arguments, and one whose only argument is the application handle.
struct NoArgs {
  static constexpr auto fields() { return std::tuple{}; }
};
struct AppOnlyArgs {
  static constexpr auto fields() { return std::tuple{app_handle}; }
};

namespace record_detail {

template <class T> struct kind_of;
template <> struct kind_of<std::string> { static constexpr ArgKind value = ArgKind::text; };
template <> struct kind_of<BorrowedText> { static constexpr ArgKind value = ArgKind::borrowed_text; };
template <> struct kind_of<std::optional<std::string>> { static constexpr ArgKind value = ArgKind::opt_text; };
template <> struct kind_of<bool> { static constexpr ArgKind value = ArgKind::boolean; };
template <> struct kind_of<std::uint16_t> { static constexpr ArgKind value = ArgKind::u16; };
template <> struct kind_of<std::uint32_t> { static constexpr ArgKind value = ArgKind::u32; };
template <> struct kind_of<std::uint64_t> { static constexpr ArgKind value = ArgKind::u64; };
template <> struct kind_of<std::int32_t> { static constexpr ArgKind value = ArgKind::i32; };
template <> struct kind_of<std::vector<std::string>> { static constexpr ArgKind value = ArgKind::text_list; };
template <> struct kind_of<std::optional<std::vector<std::string>>> {
  static constexpr ArgKind value = ArgKind::opt_text_list;
};

inline ArgSpec spec_of(AppHandleField) { return {nullptr, ArgKind::app_handle}; }
template <class R, class T>
ArgSpec spec_of(const Field<R, T>& f) {
  return {f.key, kind_of<T>::value};
}

template <class T>
T value_at(const Args& a, std::size_t i) {
  constexpr ArgKind k = kind_of<T>::value;
  if constexpr (k == ArgKind::text) return a.text(i);
  else if constexpr (k == ArgKind::borrowed_text) return BorrowedText{a.text(i)};
  else if constexpr (k == ArgKind::opt_text) return a.opt_text(i);
  else if constexpr (k == ArgKind::boolean) return a.boolean(i);
  else if constexpr (k == ArgKind::u16) return a.u16(i);
  else if constexpr (k == ArgKind::u32) return a.u32(i);
  else if constexpr (k == ArgKind::u64) return a.u64(i);
  else if constexpr (k == ArgKind::i32) return a.i32(i);
  else if constexpr (k == ArgKind::text_list) return a.text_list(i);
  else return a.opt_text_list(i);
}

template <class R>
void read_field(const Args&, std::size_t, R&, AppHandleField) {}
template <class R, class T>
void read_field(const Args& a, std::size_t i, R& r, const Field<R, T>& f) {
  r.*(f.member) = value_at<T>(a, i);
}

template <class F> struct body_traits;
template <class R> struct body_traits<Answer (*)(const R&, CommandEnv&)> { using record = R; };

}  // namespace record_detail

// The table row's argument list, in the record's field order.
template <class R>
std::vector<ArgSpec> arg_specs() {
  std::vector<ArgSpec> out;
  std::apply([&](const auto&... f) { (out.push_back(record_detail::spec_of(f)), ...); }, R::fields());
  return out;
}

// Decoded arguments (table order) into the record; positions come from the same field list.
template <class R>
R read_record(const Args& a) {
  R r{};
  std::size_t i = 0;
  std::apply([&](const auto&... f) { (record_detail::read_field(a, i++, r, f), ...); }, R::fields());
  return r;
}

template <auto Body>
Answer call_with_record(const Args& a, CommandEnv& env) {
  using R = typename record_detail::body_traits<decltype(Body)>::record;
  return Body(read_record<R>(a), env);
}

// One table row: the record is the body's first parameter.
template <auto Body>
CommandSpec command(const char* name, Mode mode) {
  using R = typename record_detail::body_traits<decltype(Body)>::record;
  return {name, mode, arg_specs<R>(), &call_with_record<Body>};
}

}  // namespace tw
