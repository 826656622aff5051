// Writes the page's half of the command contract, frontend/src/lib/commands.gen.ts, from the real
// command table and the shell's built-in commands: every command name and its argument keys with
// their types, so that a name or key the back end does not know fails the front end's type check;
// and the one error text the page acts on.
//   gen-command-contract FILE           writes FILE
//   gen-command-contract --check FILE   exit 1, naming the fix, when FILE is not what it would write
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/account/service.hpp"
#include "commands/command_table.hpp"
#include "shell/builtin_commands.hpp"

namespace {

using tw::ArgKind;

// The TypeScript type of a value the dispatcher decodes for each kind; optional kinds also take null.
std::string_view ts_type(ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
    case ArgKind::borrowed_text: return "string";
    case ArgKind::opt_text: return "string | null";
    case ArgKind::boolean: return "boolean";
    case ArgKind::u16:
    case ArgKind::u32:
    case ArgKind::u64:
    case ArgKind::i32: return "number";
    case ArgKind::text_list: return "string[]";
    case ArgKind::opt_text_list: return "string[] | null";
    case ArgKind::app_handle: break;
  }
  return "never";
}

bool optional_kind(ArgKind kind) { return kind == ArgKind::opt_text || kind == ArgKind::opt_text_list; }

// A text as a TypeScript string literal.
std::string ts_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

// A name as a property key: bare when it is an identifier, else a quoted string.
std::string property(std::string_view name) {
  auto ident_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; };
  bool bare = !name.empty() && ident_start(name.front());
  for (char c : name) bare = bare && (ident_start(c) || (c >= '0' && c <= '9'));
  return bare ? std::string(name) : ts_string(name);
}

constexpr std::size_t MAX_LINE = 110;

// A built-in's keys as an object type: on one line when `indent` plus `head` leaves room, else one
// key a line.
std::string builtin_object(std::span<const tw::shell::BuiltinArg> args, std::size_t indent, std::string_view head) {
  using tw::shell::BuiltinType;
  if (args.empty()) return "Record<string, never>";
  std::vector<std::string> fields;
  for (const auto& a : args) {
    std::string type;
    switch (a.type) {
      case BuiltinType::text: type = "string"; break;
      case BuiltinType::boolean: type = "boolean"; break;
      case BuiltinType::number: type = "number"; break;
      case BuiltinType::json: type = "unknown"; break;
      case BuiltinType::object: type = builtin_object(a.fields, indent + 2, property(a.key) + ": "); break;
    }
    if (a.optional && a.type != BuiltinType::json) type += " | null";
    fields.push_back(property(a.key) + (a.optional ? "?: " : ": ") + type);
  }
  std::string line = "{ ";
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "; " : "") + fields[i];
  line += " }";
  if (line.find('\n') == std::string::npos && indent + head.size() + line.size() + 1 <= MAX_LINE) return line;
  const std::string pad(indent, ' ');
  std::string block = "{\n";
  for (const auto& f : fields) block += pad + "  " + f + ";\n";
  return block + pad + "}";
}

std::string contract() {
  std::string out =
      "// Generated from the command table (src/commands/command_table.cpp) and the shell's built-in\n"
      "// commands (src/shell/builtin_commands.hpp) by tools/gen_command_contract.cpp. Do not edit:\n"
      "// `cmake --build build --target command_contract` writes it again; the ctest\n"
      "// command_contract_current fails while it is out of date.\n"
      "\n"
      "/** Each command's arguments, under the keys the back end decodes (absent or null: not given). */\n"
      "export interface CommandArgs {\n";
  for (const auto& cmd : tw::command_table()) {
    std::vector<std::string> fields;
    for (const auto& a : cmd.args) {
      if (a.kind == ArgKind::app_handle) continue;
      fields.push_back(property(a.key) + (optional_kind(a.kind) ? "?: " : ": ") + std::string(ts_type(a.kind)));
    }
    const std::string head = "  " + property(cmd.name) + ": ";
    if (fields.empty()) {
      out += head + "Record<string, never>;\n";
      continue;
    }
    std::string line = head + "{ ";
    for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "; " : "") + fields[i];
    line += " };\n";
    if (line.size() <= MAX_LINE) {
      out += line;
      continue;
    }
    out += head + "{\n";  // one key a line when the row would be long
    for (const auto& f : fields) out += "    " + f + ";\n";
    out += "  };\n";
  }
  out +=
      "}\n"
      "\n"
      "export type CommandName = keyof CommandArgs;\n"
      "\n"
      "/** The commands that can be called without arguments. */\n"
      "export type BareCommand = { [K in CommandName]: {} extends CommandArgs[K] ? K : never }[CommandName];\n"
      "\n"
      "/** A call as invoke takes it: the name, then the arguments (optional when every key is). */\n"
      "export type CommandCall =\n"
      "  | {\n"
      "      [K in CommandName]: {} extends CommandArgs[K]\n"
      "        ? [cmd: K, args?: CommandArgs[K]]\n"
      "        : [cmd: K, args: CommandArgs[K]];\n"
      "    }[CommandName]\n"
      "  | [cmd: BareCommand];\n"
      "\n"
      "/** The shell's built-in commands with a body, and the keys each reads (absent or null: its default). */\n"
      "export interface BuiltinArgs {\n";
  for (const auto& cmd : tw::shell::BUILTIN_COMMANDS) {
    const std::string head = property(cmd.key) + ": ";
    out += "  " + head + builtin_object(cmd.args, 2, head) + ";\n";
  }
  out +=
      "}\n"
      "\n"
      "export type BuiltinName = keyof BuiltinArgs;\n"
      "\n"
      "/** A built-in call as invoke takes it. */\n"
      "export type BuiltinCall = {\n"
      "  [K in BuiltinName]: {} extends BuiltinArgs[K] ? [cmd: K, args?: BuiltinArgs[K]] : [cmd: K, args: BuiltinArgs[K]];\n"
      "}[BuiltinName];\n"
      "\n"
      "/** get_base_info's whole error text when the account service rejects the token (result -1000); no other\n"
      " * failure produces it. */\n"
      "export const TOKEN_REJECTED_ERROR = " +
      ts_string(tw::member::TOKEN_REJECTED_ERROR) + ";\n";

  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::cerr << "usage: gen-command-contract [--check] FILE\n";
    return 2;
  }
  const std::string path = argv[argc - 1];
  const std::string text = contract();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || current != text) {
      std::cerr << path << " does not match the command table and the shell's built-ins: run"
                << " `cmake --build build --target command_contract` and commit the file\n";
      return 1;
    }
    return 0;
  }
  // Written beside, then renamed, so a failed run never leaves half a file for tsc.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::cerr << "cannot write " << tmp << "\n";
      return 1;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    std::remove(tmp.c_str());
    return 1;
  }
  return 0;
}
