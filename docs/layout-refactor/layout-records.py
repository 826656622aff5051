#!/usr/bin/env python3
"""Issue 15, item 2: named, typed argument records, generated from the command table.

Run after layout-move.sh, on the moved tree:  python3 layout-records.py <repo-root> [--check]
For every row of src/commands/command_table.cpp written as
    {"name", Mode::m, {{"key", K::kind}, ...}, handle_name},
it
  1. declares `struct <Name>Args` in the face header that declares handle_name (members in row
     order, snake_case of the key; the app handle is the marker `app_handle`), or uses NoArgs /
     AppOnlyArgs for rows with no key;
  2. changes the declaration and the definition of handle_name to take `const <Name>Args&`;
  3. rewrites positional reads in the body (`a.text(1)`, `args.u16(0)` ...) to the member;
  4. rewrites the row to `command<handle_name>("name", Mode::m)`.
A read whose position or kind does not match the row stops the run (that is the class of mistake
the records remove). Writes src/lib/command_record.hpp from layout-command_record.hpp when absent.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1])
check_only = "--check" in sys.argv
src = root / "src"
table_path = src / "commands" / "command_table.cpp"
record_hpp = src / "lib" / "command_record.hpp"
if not record_hpp.exists() and not check_only:  # the machinery travels beside this script
    record_hpp.write_text((pathlib.Path(__file__).parent / "layout-command_record.hpp").read_text())
faces = sorted((src / "commands").glob("*/*.hpp"))
faces = [f for f in faces if f.stem == f.parent.name]  # agent/agent.hpp, install/install.hpp ...
bodies = sorted((src / "commands").glob("*/handlers.cpp"))

TYPES = {
    "text": ("std::string", ""),
    "borrowed_text": ("BorrowedText", ""),
    "opt_text": ("std::optional<std::string>", ""),
    "boolean": ("bool", " = false"),
    "u16": ("std::uint16_t", " = 0"),
    "u32": ("std::uint32_t", " = 0"),
    "u64": ("std::uint64_t", " = 0"),
    "i32": ("std::int32_t", " = 0"),
    "text_list": ("std::vector<std::string>", ""),
    "opt_text_list": ("std::optional<std::vector<std::string>>", ""),
}
READERS = {"text", "opt_text", "boolean", "u16", "u32", "u64", "i32", "text_list", "opt_text_list"}

row_re = re.compile(r'\{"(\w+)", Mode::(\w+), \{(.*?)\}, (handle_\w+)\}')
arg_re = re.compile(r'\{(nullptr|"(\w+)"), K::(\w+)\}')


def snake(key):
    return re.sub(r"(?<=[a-z0-9])([A-Z])", r"_\1", key).lower()


def camel(name):
    return "".join(p[:1].upper() + p[1:] for p in name.split("_")) + "Args"


table = table_path.read_text()
rows = []
for m in row_re.finditer(table):
    name, mode, arglist, handler = m.groups()
    args = [(k2 or None, kind) for _, k2, kind in arg_re.findall(arglist)]
    rows.append((m.group(0), name, mode, args, handler))
if not rows:
    sys.exit("no rows in the old form: already converted?")

face_text = {f: f.read_text() for f in faces}
body_text = {b: b.read_text() for b in bodies}
face_records = {f: [] for f in faces}
face_shapes = {f: [] for f in faces}
problems = []

for whole, name, mode, args, handler in rows:
    keyed = [a for a in args if a[0]]
    if not keyed:
        rec = "AppOnlyArgs" if args else "NoArgs"
    else:
        rec = camel(name)
    decl = re.compile(r"Answer %s\(const Args& (\w+), CommandEnv& env\);" % handler)
    face = next((f for f, t in face_text.items() if decl.search(t)), None)
    if face is None:
        problems.append(f"{handler}: no face declares it")
        continue
    face_text[face] = decl.sub(f"Answer {handler}(const {rec}& \\1, CommandEnv& env);", face_text[face])
    if keyed:
        lines = [f"struct {rec} {{"]
        for key, kind in keyed:
            t, init = TYPES[kind]
            lines.append(f"  {t} {snake(key)}{init};")
        fields = []
        for key, kind in args:
            fields.append("app_handle" if key is None else f'field("{key}", &R::{snake(key)})')
        same = next((r for r, a in face_shapes[face] if a == args), None)
        if same:  # one definition per shape; each command keeps its own name
            face_records[face].append(f"using {rec} = {same};")
            face_shapes[face].append((rec, args))
        else:
            face_shapes[face].append((rec, args))
            lines.append("  static constexpr auto fields() {")
            lines.append(f"    using R = {rec};")
            one = "    return std::tuple{" + ", ".join(fields) + "};"
            if len(one) <= 100:
                lines.append(one)
            else:
                lines.append("    return std::tuple{" + ",\n                      ".join(fields) + "};")
            lines.append("  }")
            lines.append("};")
            face_records[face].append("\n".join(lines))
    # the body
    defn = re.compile(r"^Answer %s\(const Args&( \w+)?, CommandEnv&( \w+)?\) \{" % handler, re.M)
    bfile = next((b for b, t in body_text.items() if defn.search(t)), None)
    if bfile is None:
        problems.append(f"{handler}: no definition found")
        continue
    t = body_text[bfile]
    m = defn.search(t)
    end = t.find("\n}\n", m.end())
    one_line_end = t.find("\n", m.end())
    if t[m.start():one_line_end].rstrip().endswith("}"):
        end = one_line_end
    body = t[m.end():end]
    param = (m.group(1) or "").strip()

    def reader(mm):
        var, kind, pos = mm.group(1), mm.group(2), int(mm.group(3))
        if var != param:
            return mm.group(0)
        if pos >= len(args) or args[pos][0] is None:
            problems.append(f"{handler}: reads position {pos}, which is not a keyed argument of {name}")
            return mm.group(0)
        key, k = args[pos]
        want = "text" if k == "borrowed_text" else k
        if kind != want:
            problems.append(f"{handler}: reads position {pos} as {kind}, the row says {k}")
        return f"{var}.{snake(key)}" + (".value" if k == "borrowed_text" else "")

    new_body = re.sub(r"\b(\w+)\.(%s)\((\d+)\)" % "|".join(READERS), reader, body)
    head = t[m.start():m.end()].replace("const Args&", f"const {rec}&", 1)
    body_text[bfile] = t[: m.start()] + head + new_body + t[end:]
    table = table.replace(whole, f'command<{handler}>("{name}", Mode::{mode})', 1)

for f, recs in face_records.items():
    t = face_text[f].replace('#include "lib/command.hpp"', '#include "lib/command_record.hpp"', 1)
    if recs:
        block = "// Argument records: the payload's keys in table order.\n" + "\n".join(recs) + "\n\n"
        t = t.replace("// Command bodies, as the command table calls them.", block + "// Command bodies, as the command table calls them.", 1)
    elif "NoArgs" in t or "AppOnlyArgs" in t:
        pass
    face_text[f] = t

if problems:
    print("stopped:\n  " + "\n  ".join(problems), file=sys.stderr)
    sys.exit(1)
if check_only:
    for f, recs in face_records.items():
        print(f"== {f.relative_to(root)}")
        print("\n".join(recs))
    sys.exit(0)
for f, t in face_text.items():
    f.write_text(t)
for b, t in body_text.items():
    b.write_text(t)
table = table.replace("using K = ArgKind;\n\n", "").replace("using K = ArgKind;\n", "")
table_path.write_text(table)
left = [l for l in table.splitlines() if "K::" in l or re.search(r"\{\"\w+\", Mode::", l)]
print(f"{len(rows)} rows converted" + ("; still in the old form:\n" + "\n".join(left) if left else ""))
