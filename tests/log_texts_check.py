"""Keeps stub/foundation/LogTexts.h, the code that writes log lines and the
scenarios that read them in step.

- Every text in the table names the scenarios that match it ("Users:"), and
  each of them still spells it: a text changed in the table alone fails here,
  before a Wine run finds the missing line.
- Every text is written through its name: the name is used in stub/ and the
  text is spelled nowhere else in stub/, so a rename cannot bring it back in
  place.
- No scenario matches a text that stub/ still writes in place: a trace or
  agent-log call whose literal holds a text a scenario looks for in a log is
  reported, so the table stays the one place of such texts.

Usage: log_texts_check.py <source root>"""
import ast
import glob
import os
import re
import sys

TABLE = "stub/foundation/LogTexts.h"
ENTRY = re.compile(r'^(?P<users>(?:// Users: .+\n)+)constexpr const char\* (?P<name>k\w+) = "(?P<text>(?:[^"\\]|\\.)*)";$',
                   re.MULTILINE)
# A line of stub/ that writes to the trace or the agent log.
WRITER = re.compile(r"\b(WriteTrace\w*|TraceWithPid|TraceMark|AgentLog|system\.Trace)\(")
# A line of a scenario that reads a trace or an agent log.
READER = re.compile(r"agent_lines|trace_lines|\btrace\b|\blines\b|\blog\b|\blogged\b|\bbody\b|\bposted\b|show_log|"
                    r"\bchunks\b|self\.read\(")
LITERAL = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
# Fragments a scenario's pattern is cut into: what lies between placeholders
# and regular-expression syntax.
PATTERN_SYNTAX = re.compile(r"\{[^}]*\}|\\[dsSwW]|\.[+*]|[()|$^]|\[[^\]]*\]")


def c_text(spelled: str) -> str:
    return re.sub(r"\\(.)", r"\1", spelled)


def table(root: str) -> list:
    with open(os.path.join(root, TABLE)) as f:
        source = f.read()
    entries = [(m["name"], c_text(m["text"]), m["users"].replace("// Users:", " ").split()) for m in ENTRY.finditer(source)]
    declared = re.findall(r"^constexpr const char\* (k\w+) =", source, re.MULTILINE)
    missing = sorted(set(declared) - {name for name, _, _ in entries})
    if missing:
        sys.exit(f"{TABLE}: no '// Users:' line right above {', '.join(missing)}")
    return entries


def scenario_files(root: str) -> dict:
    files = glob.glob(os.path.join(root, "tests/wine/*.py")) + [os.path.join(root, "tools", name)
                                                                 for name in ("demo.py", "demo_update.py")]
    return {os.path.basename(f): f for f in files if os.path.exists(f)}


def stub_sources(root: str) -> dict:
    found = {}
    for path in glob.glob(os.path.join(root, "stub/**/*.[ch]*"), recursive=True):
        relative = os.path.relpath(path, root)
        if relative != TABLE and "/tests/" not in relative:
            with open(path, encoding="latin-1") as f:
                found[relative] = f.read()
    return found


def scenario_fragments(path: str, reading_only=True) -> set:
    """The texts a scenario looks for in trace and agent-log lines (with
    reading_only False: the texts of all its literals, for the tables of
    expected lines a scenario keeps apart from where it reads them)."""
    with open(path, encoding="utf-8") as f:
        source = f.read()
    lines = source.split("\n")
    fragments = set()
    for node in ast.walk(ast.parse(source)):
        if isinstance(node, ast.Constant) and isinstance(node.value, (str, bytes)):
            if reading_only and not READER.search(lines[node.lineno - 1]):
                continue
            value = node.value.decode("latin-1") if isinstance(node.value, bytes) else node.value
            for part in PATTERN_SYNTAX.split(value.replace("\\", "")):
                # Short or plain-word fragments ("ERROR", "file") say nothing
                # about which line they look for.
                if len(part.strip()) >= 6 and not re.fullmatch(r"[a-z ]+", part):
                    fragments.add(part)
    return fragments


def main() -> int:
    root = sys.argv[1]
    entries = table(root)
    scenarios = scenario_files(root)
    sources = stub_sources(root)
    user_sources = {}
    for user, path in scenarios.items():
        with open(path, encoding="utf-8") as f:
            user_sources[user] = f.read().replace("\\", "")
    user_fragments = {user: scenario_fragments(path, reading_only=False) for user, path in scenarios.items()}
    faults = []
    for name, text, users in entries:
        for user in users:
            if user == "support":
                continue
            if user not in scenarios:
                faults.append(f"{name}: user {user} is no scenario in tests/wine/ or tools/")
                continue
            # The whole text, or a part the scenario looks for on its own.
            if text.strip() not in user_sources[user] and not any(
                    len(part.strip()) >= 7 and part.strip() in text for part in user_fragments[user]):
                faults.append(f"{name}: {user} no longer matches {text!r} or a part of it")
        if not any(re.search(r"\b" + name + r"\b", s) for s in sources.values()):
            faults.append(f"{name}: written nowhere in stub/")
        spelled = '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'
        faults += [f"{name}: {path} spells {spelled} in place" for path, s in sources.items() if spelled in s]
    in_place = [(path, literal) for path, s in sources.items() for line in s.split("\n") if WRITER.search(line)
                for literal in map(c_text, LITERAL.findall(line))]
    for user, path in sorted(scenarios.items()):
        for fragment in sorted(scenario_fragments(path)):
            for where, literal in in_place:
                if fragment in literal:
                    faults.append(f"{user} matches {fragment!r}, which {where} writes in place ({literal!r}): "
                                  f"name it in {TABLE}")
    for fault in faults:
        print(fault)
    print(f"{len(entries)} log texts, {len(scenarios)} scenario files: {'FAILED' if faults else 'ok'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
