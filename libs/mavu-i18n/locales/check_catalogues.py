#!/usr/bin/env python3
"""Consistency check of the message catalogues under this folder.

Reads the reference list of message ids (resource, arguments, selector kind,
fixed English texts) from reference.json beside this script and checks every
language folder found next to it (or the ones named on the command line):

  * each language has the same 17 resource files as English, in the same order;
  * every listed id is defined exactly once, in the resource it belongs to,
    and no other ids are defined;
  * the variables a message uses are exactly the listed arguments (English)
    or exactly the ones the English message uses (other languages);
  * every select expression has exactly one default variant ("*") and no
    repeated keys; a message listed with a plural/exact-number/select
    selector uses the listed arguments as selectors in English;
  * message references point at ids that exist;
  * English texts that are given word for word match byte for byte;
  * other languages: no message identical to English except where the text is
    a name, a placeholder or otherwise language-neutral (reported as a
    warning, not an error).

Usage:
  check_catalogues.py [--reference FILE] [--locales DIR] [LANG ...]
Exit status 0 when every checked language is clean, 1 otherwise.
"""

import argparse
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_REFERENCE = os.path.join(HERE, "reference.json")
LANGS = ["en", "zh-Hans", "zh-Hant", "ja", "ko", "es", "pt-BR", "de", "fr", "ru", "vi", "id"]
PLURAL_KEYS = {"zero", "one", "two", "few", "many", "other"}


# ---------------------------------------------------------------------------
# Reference list


def split_top(s, sep=","):
    """Splits at `sep` outside parentheses."""
    out, depth, cur = [], 0, []
    for ch in s:
        if ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        if ch == sep and depth == 0:
            out.append("".join(cur))
            cur = []
        else:
            cur.append(ch)
    out.append("".join(cur))
    return [p.strip() for p in out if p.strip()]


def read_reference(path):
    """The reference list: every id with its resource, arguments and selector
    kind, the message count per resource, and the English texts that are fixed
    word for word."""
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    ids, order = {}, []
    for m in data["messages"]:
        if m["id"] in ids:
            sys.exit("id listed twice in the reference list: " + m["id"])
        ids[m["id"]] = {"resource": m["resource"], "args": m["args"], "selector": m["selector"]}
        order.append(m["id"])
    counts = {int(k): v for k, v in data["resources"].items()}
    return ids, order, counts, dict(data["english"])


# ---------------------------------------------------------------------------
# Fluent subset parser (strict)


class FtlError(Exception):
    pass


class Select:
    def __init__(self, selector, variants):
        self.selector = selector      # ("var", name) or other expression
        self.variants = variants      # list of (key, is_default, pattern)


def parse_resource(text):
    """Returns a list of (id, pattern, line_no); pattern is a list of
    elements: str, ("var", n), ("msg", n), ("str", s), ("num", s), Select."""
    lines = text.split("\n")
    entries = []
    i = 0
    id_re = re.compile(r"^([a-zA-Z][a-zA-Z0-9_-]*) *= ?(.*)$")
    while i < len(lines):
        line = lines[i]
        if line == "" or line.startswith("#"):
            if line.startswith("#") and not (line == "#" or line.startswith("# ") or
                                            line == "##" or line.startswith("## ") or
                                            line == "###" or line.startswith("### ")):
                raise FtlError("line %d: malformed comment" % (i + 1))
            i += 1
            continue
        m = id_re.match(line)
        if not m:
            raise FtlError("line %d: expected a message: %r" % (i + 1, line))
        if not re.match(r"^[a-zA-Z][a-zA-Z0-9_-]* = ", line) and not re.match(r"^[a-zA-Z][a-zA-Z0-9_-]* =$", line):
            raise FtlError("line %d: write \"id = value\"" % (i + 1))
        mid = m.group(1)
        first = m.group(2)
        block = [first]
        j = i + 1
        while j < len(lines) and (lines[j].startswith(" ") or lines[j] == ""):
            block.append(lines[j])
            j += 1
        while block and block[-1].strip() == "":
            block.pop()
        src = dedent_value(block, i + 1)
        pattern = Parser(src, i + 1).parse_pattern_top()
        if not pattern:
            raise FtlError("line %d: message %s has no value" % (i + 1, mid))
        entries.append((mid, pattern, i + 1))
        i = j
    return entries


def dedent_value(block, line_no):
    """Joins the value lines; continuation lines lose their common indent
    (Fluent's rule for block text)."""
    first, rest = block[0], block[1:]
    indents = [len(l) - len(l.lstrip(" ")) for l in rest if l.strip()]
    # Lines inside a select (variant lines, closing brace) are syntax, but
    # Fluent dedents all continuation lines by the common indent; the
    # parser below tolerates the remaining indentation in syntax positions.
    common = min(indents) if indents else 0
    out = [first.strip(" ") if first.strip() else ""]
    for l in rest:
        out.append(l[common:] if l.strip() else "")
    joined = "\n".join(out)
    if out[0] == "":
        joined = joined[1:] if joined.startswith("\n") else joined
    return joined


class Parser:
    def __init__(self, s, line_no):
        self.s = s
        self.p = 0
        self.line_no = line_no

    def err(self, msg):
        raise FtlError("message at line %d: %s (near %r)" % (self.line_no, msg, self.s[self.p:self.p + 30]))

    def peek(self):
        return self.s[self.p] if self.p < len(self.s) else ""

    def skip_blank(self):
        while self.p < len(self.s) and self.s[self.p] in " \n":
            self.p += 1

    def skip_inline(self):
        while self.p < len(self.s) and self.s[self.p] == " ":
            self.p += 1

    def parse_pattern_top(self):
        pat = self.parse_pattern(stop_at_variant=False)
        if self.p != len(self.s):
            self.err("unexpected text")
        return pat

    def parse_pattern(self, stop_at_variant):
        elems, buf = [], []
        while self.p < len(self.s):
            c = self.s[self.p]
            if c == "{":
                if buf:
                    elems.append("".join(buf))
                    buf = []
                self.p += 1
                elems.append(self.parse_placeable())
                continue
            if c == "}":
                if stop_at_variant:
                    break
                self.err("unbalanced }")
            if c == "\n":
                # A line that starts (after indent) with [, *[ or } ends the
                # variant value inside a select.
                rest = self.s[self.p + 1:]
                stripped = rest.lstrip(" ")
                if stop_at_variant and (stripped.startswith("[") or stripped.startswith("*[") or
                                        stripped.startswith("}")):
                    break
                if not stop_at_variant and stripped[:1] in ("[", "*", "."):
                    self.err("continuation line starts with a special character")
                buf.append("\n")
                self.p += 1
                # drop the indentation of the continuation line
                while self.p < len(self.s) and self.s[self.p] == " ":
                    self.p += 1
                continue
            buf.append(c)
            self.p += 1
        if buf:
            txt = "".join(buf)
            if stop_at_variant:
                txt = txt.rstrip(" \n")
            if txt:
                elems.append(txt)
        return elems

    def parse_placeable(self):
        self.skip_blank()
        expr = self.parse_inline()
        self.skip_blank()
        if self.s.startswith("->", self.p):
            self.p += 2
            if expr[0] not in ("var", "str", "num"):
                self.err("selector must be a variable or literal")
            variants = self.parse_variants()
            self.skip_blank()
            if self.peek() != "}":
                self.err("expected } after variants")
            self.p += 1
            return Select(expr, variants)
        if self.peek() != "}":
            self.err("expected }")
        self.p += 1
        return expr

    def parse_inline(self):
        c = self.peek()
        if c == "$":
            self.p += 1
            m = re.compile(r"[a-zA-Z][a-zA-Z0-9_-]*").match(self.s, self.p)
            if not m:
                self.err("bad variable name")
            self.p = m.end()
            return ("var", m.group(0))
        if c == '"':
            m = re.compile(r'"((?:[^"\\\n]|\\.)*)"').match(self.s, self.p)
            if not m:
                self.err("bad string literal")
            self.p = m.end()
            return ("str", m.group(1))
        if c == "-" or c.isdigit():
            m = re.compile(r"-?[0-9]+(\.[0-9]+)?").match(self.s, self.p)
            if m and (c != "-" or m.group(0) != "-"):
                self.p = m.end()
                return ("num", m.group(0))
            self.err("terms are not used in these catalogues")
        m = re.compile(r"[a-zA-Z][a-zA-Z0-9_-]*").match(self.s, self.p)
        if m:
            self.p = m.end()
            if self.peek() in ("(", "."):
                self.err("functions and attributes are not used in these catalogues")
            return ("msg", m.group(0))
        self.err("bad placeable")

    def parse_variants(self):
        variants = []
        while True:
            self.skip_blank()
            default = False
            if self.peek() == "*":
                default = True
                self.p += 1
            if self.peek() != "[":
                break
            self.p += 1
            self.skip_inline()
            m = re.compile(r"-?[0-9]+(\.[0-9]+)?|[a-zA-Z][a-zA-Z0-9_-]*").match(self.s, self.p)
            if not m:
                self.err("bad variant key")
            key = m.group(0)
            self.p = m.end()
            self.skip_inline()
            if self.peek() != "]":
                self.err("expected ]")
            self.p += 1
            self.skip_inline()
            value = self.parse_pattern(stop_at_variant=True)
            variants.append((key, default, value))
        if not variants:
            self.err("select without variants")
        return variants


# ---------------------------------------------------------------------------
# Analysis helpers


def walk(pattern, fn):
    for e in pattern:
        fn(e)
        if isinstance(e, Select):
            for _, _, v in e.variants:
                walk(v, fn)


def variables(pattern):
    out = set()

    def f(e):
        if isinstance(e, tuple) and e[0] == "var":
            out.add(e[1])
        if isinstance(e, Select) and e.selector[0] == "var":
            out.add(e.selector[1])
    walk(pattern, f)
    return out


def references(pattern):
    out = set()
    walk(pattern, lambda e: out.add(e[1]) if isinstance(e, tuple) and e[0] == "msg" else None)
    return out


def selects(pattern):
    out = []
    walk(pattern, lambda e: out.append(e) if isinstance(e, Select) else None)
    return out


def flat_source(pattern):
    """The pattern written back as single-line source, None if it selects."""
    parts = []
    for e in pattern:
        if isinstance(e, str):
            parts.append(e)
        elif isinstance(e, Select):
            return None
        elif e[0] == "var":
            parts.append("{ $" + e[1] + " }")
        elif e[0] == "msg":
            parts.append("{ " + e[1] + " }")
        elif e[0] == "str":
            parts.append('{ "' + e[1] + '" }')
        else:
            parts.append("{ " + e[1] + " }")
    return "".join(parts)


def plain_text(pattern):
    """A rough rendering for comparisons: literal text only."""
    parts = []

    def f(e):
        if isinstance(e, str):
            parts.append(e)
    walk(pattern, f)
    return "".join(parts)



# ---------------------------------------------------------------------------
# English renderings that the selector forms and edge cases fix


def en_category(n):
    return "one" if n == 1 else "other"


def render(pattern, args, messages, depth=0):
    out = []
    for e in pattern:
        if isinstance(e, str):
            out.append(e)
        elif isinstance(e, Select):
            out.append(render(choose(e, args), args, messages, depth))
        elif e[0] == "var":
            v = args.get(e[1])
            out.append("{$" + e[1] + "}" if v is None else str(v))
        elif e[0] == "msg":
            out.append(render(messages[e[1]], args, messages, depth + 1) if depth < 8 else "")
        elif e[0] == "str":
            out.append(e[1])
        else:
            out.append(e[1])
    return "".join(out)


def choose(sel, args):
    kind, name = sel.selector[0], sel.selector[1]
    value = args.get(name) if kind == "var" else name
    for key, _, pat in sel.variants:
        if isinstance(value, int) and not isinstance(value, bool):
            if re.match(r"^-?[0-9]+$", key) and int(key) == value:
                return pat
            if key == en_category(value):
                return pat
        elif isinstance(value, str) and key == value:
            return pat
    for key, default, pat in sel.variants:
        if default:
            return pat
    return []


# (id, arguments, expected English); ints stand for Num, strings for Str.
EN_RENDERINGS = [
    ("prompt-auto-deny", {"seconds": 1}, "Declines in 1 second"),
    ("prompt-auto-deny", {"seconds": 30}, "Declines in 30 seconds"),
    ("prompt-more-requests", {"count": 1}, "1 more request"),
    ("prompt-more-requests", {"count": 4}, "4 more requests"),
    ("vd-name", {"number": 2}, "Mavu Remote virtual display 2"),
    ("quit-while-hosting", {"count": 1, "name": "Anna's Mac"},
     "\u201cAnna's Mac\u201d is connected to this computer. Quitting disconnects it."),
    ("quit-while-hosting", {"count": 3, "name": "x"},
     "3 devices are connected to this computer. Quitting disconnects them."),
    ("log-when", {"month": 1, "day": 5, "time": "09:30"}, "Jan 5, 09:30"),
    ("log-when", {"month": 11, "day": 5, "time": "09:30"}, "Nov 5, 09:30"),
    ("log-when", {"month": 12, "day": 5, "time": "09:30"}, "Dec 5, 09:30"),
    ("log-when", {"month": 13, "day": 5, "time": "09:30"}, "Dec 5, 09:30"),
    ("log-when", {"month": 0, "day": 5, "time": "09:30"}, "Dec 5, 09:30"),
    ("home-approval-title", {"kind": "unknown", "name": "N", "this": "mac"}, "\u201cN\u201d wants to control this Mac"),
    ("home-approval-title", {"kind": "control", "name": "N", "this": "pc"}, "\u201cN\u201d wants to control this computer"),
    ("home-approval-title", {"kind": "view", "name": "N", "this": "mac"}, "\u201cN\u201d wants to view this Mac"),
    ("home-approval-title", {"kind": "files", "name": "N", "this": "x"}, "\u201cN\u201d wants to transfer files to this computer"),
    ("home-approval-title", {"kind": "console", "name": "N", "this": "pc"}, "\u201cN\u201d wants to open the console of this computer"),
    ("home-approval-title", {"kind": "ports", "name": "N", "this": "mac"}, "\u201cN\u201d wants to forward ports of this Mac"),
    ("auth-too-many-tries", {"seconds": 1}, "Too many attempts, try again in 1 second"),
    ("auth-too-many-tries", {"seconds": 30}, "Too many attempts, try again in 30 seconds"),
    ("auth-too-many-tries", {"seconds": "1"}, "Too many attempts, try again in 1 seconds"),
    ("dev-count-online", {"total": 1, "online": 1}, "1 device \u00b7 1 online"),
    ("dev-count-online", {"total": 5, "online": 2}, "5 devices \u00b7 2 online"),
    ("sess-remove-virtual", {"count": 1}, "Remove virtual display"),
    ("sess-remove-virtual", {"count": 2}, "Remove all virtual displays"),
    ("tray-note-body", {"place": "menubar", "this": "mac"},
     "Mavu Remote keeps running in the menu bar, and others can still connect to this Mac. Click its icon there to open it."),
    ("tray-note-body", {"place": "other", "this": "other"},
     "Mavu Remote keeps running in the system tray, and others can still connect to this computer. Click its icon there to open it."),
    ("transfer-folder-label", {"name": "Pics", "count": 1}, "Pics (1 file)"),
    ("transfer-folder-label", {"name": "Pics", "count": 7}, "Pics (7 files)"),
    ("dev-list-separator", {}, ", "),
    ("phone-use-sep", {}, ", "),
    ("sess-usb-setup", {}, "Install\u2026"),
    ("usb-setup-title", {}, "Mavu Remote enhancements"),
    ("error-cause", {"context": "a", "cause": "b"}, "a: b"),
    ("agent-mac-needs-screen", {},
     "Needs the \u201cScreen Recording\u201d permission: System Settings \u2192 Privacy & Security \u2192 Screen Recording, turn on \u201cMavu Remote\u201d"),
]


def check_en_renderings(messages, problems):
    for mid, args, want in EN_RENDERINGS:
        if mid not in messages:
            continue
        have = render(messages[mid], args, messages)
        if have != want:
            problems.append("en %s %r renders %r, expected %r" % (mid, args, have, want))


# ---------------------------------------------------------------------------
# Checks


def resource_files(folder):
    names = sorted(n for n in os.listdir(folder) if n.endswith(".ftl"))
    return names


def check_language(lang, folder, ref, order, counts, given, english, problems, warnings):
    names = resource_files(folder)
    prefix_ok = [n for n in names if re.match(r"^\d\d-[a-z0-9-]+\.ftl$", n)]
    if len(prefix_ok) != len(names):
        problems.append("%s: resource files must be named NN-name.ftl: %s" % (lang, names))
    if len(names) != len(counts):
        problems.append("%s: %d resource files, expected %d" % (lang, len(names), len(counts)))
    if english is not None and names != english["files"]:
        problems.append("%s: resource file names differ from English: %s" % (lang, sorted(set(names) ^ set(english["files"]))))
    seen = {}
    per_res = {}
    for idx, name in enumerate(names):
        path = os.path.join(folder, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if "\t" in text:
            problems.append("%s: tab character (use spaces)" % path)
        if "\r" in text:
            problems.append("%s: CR line endings" % path)
        try:
            entries = parse_resource(text)
        except FtlError as e:
            problems.append("%s: %s" % (path, e))
            continue
        res_no = int(name[:2])
        if res_no != idx:
            problems.append("%s: resource number %d out of sequence (expected %02d)" % (path, res_no, idx))
        per_res[res_no] = 0
        for mid, pattern, line_no in entries:
            where = "%s:%d %s" % (path, line_no, mid)
            if mid in seen:
                problems.append("%s: defined again (first at %s)" % (where, seen[mid][0]))
                continue
            seen[mid] = (where, pattern)
            per_res[res_no] += 1
            if mid not in ref:
                problems.append("%s: id not in the reference list" % where)
                continue
            info = ref[mid]
            if info["resource"] != res_no:
                problems.append("%s: belongs in resource %d" % (where, info["resource"]))
            used = variables(pattern)
            want = set(info["args"]) if english is None else english["vars"].get(mid, set(info["args"]))
            if used != want:
                problems.append("%s: variables %s, expected %s" % (where, sorted(used), sorted(want)))
            for sel in selects(pattern):
                defaults = [k for k, d, _ in sel.variants if d]
                if len(defaults) != 1:
                    problems.append("%s: a select has %d default variants" % (where, len(defaults)))
                keys = [k for k, _, _ in sel.variants]
                if len(set(keys)) != len(keys):
                    problems.append("%s: repeated variant keys %s" % (where, keys))
                if sel.selector[0] == "var" and info["selector"] and ("plural" in info["selector"] or "exact" in info["selector"]):
                    pass
            if lang == "en" and info["selector"]:
                sel_vars = {s.selector[1] for s in selects(pattern) if s.selector[0] == "var"}
                if not sel_vars:
                    problems.append("%s: listed with a %s selector but has none" % (where, info["selector"]))
                for s in selects(pattern):
                    keys = {k for k, _, _ in s.variants}
                    if "plural" in info["selector"] and "exact" not in info["selector"] and not keys & PLURAL_KEYS:
                        problems.append("%s: plural select without plural-category keys" % where)
            for r in references(pattern):
                if r not in ref:
                    problems.append("%s: references unknown message %s" % (where, r))
            if lang == "en" and mid in given:
                src = flat_source(pattern)
                if src != given[mid]:
                    problems.append("%s: English text differs from the given wording\n    have: %r\n    want: %r" % (where, src, given[mid]))
            if english is not None and mid in english["text"] and lang not in ("en",):
                en_pat = english["text"][mid]
                if flat_source(pattern) is not None and flat_source(pattern) == flat_source(en_pat):
                    txt = plain_text(pattern)
                    if re.search(r"[A-Za-z]{4,}", txt) and mid != "brand":
                        warnings.append("%s: same as English: %r" % (where, flat_source(pattern)))
    if lang == "en":
        check_en_renderings({m: p for m, (_, p) in seen.items()}, problems)
    for res_no, n in sorted(per_res.items()):
        if res_no in counts and counts[res_no] != n:
            problems.append("%s: resource %02d has %d messages, expected %d" % (lang, res_no, n, counts[res_no]))
    for mid in order:
        if mid not in seen:
            problems.append("%s: missing %s (resource %d)" % (lang, mid, ref[mid]["resource"]))
    return {"files": names, "vars": {m: variables(p) for m, (_, p) in seen.items()},
            "text": {m: p for m, (_, p) in seen.items()}, "per_res": per_res}


def main():
    ap = argparse.ArgumentParser(description="Check the message catalogues.")
    ap.add_argument("--reference", default=DEFAULT_REFERENCE, help="reference id list (JSON)")
    ap.add_argument("--locales", default=HERE, help="folder holding one folder per language")
    ap.add_argument("--counts", action="store_true", help="print messages per resource")
    ap.add_argument("--warnings", action="store_true", help="print texts identical to English")
    ap.add_argument("langs", nargs="*", help="languages to check (default: every folder present)")
    args = ap.parse_args()

    ref, order, counts, given = read_reference(args.reference)
    if sum(counts.values()) != len(order):
        sys.exit("reference list: %d ids but the resources declare %d" % (len(order), sum(counts.values())))

    present = [l for l in LANGS if os.path.isdir(os.path.join(args.locales, l))]
    langs = args.langs or present
    if "en" not in present:
        sys.exit("no English catalogue under " + args.locales)
    bad = 0
    problems, warnings = [], []
    english = check_language("en", os.path.join(args.locales, "en"), ref, order, counts, given, None, problems, warnings)
    results = {"en": english}
    if "en" in langs:
        report("en", problems, warnings, args.warnings)
        bad += bool(problems)
    en_problems = bool(problems)
    for lang in langs:
        if lang == "en":
            continue
        if lang not in LANGS:
            print("%s: not one of the twelve languages" % lang)
            bad += 1
            continue
        folder = os.path.join(args.locales, lang)
        if not os.path.isdir(folder):
            print("%s: no folder" % lang)
            bad += 1
            continue
        problems, warnings = [], []
        results[lang] = check_language(lang, folder, ref, order, counts, given, english, problems, warnings)
        report(lang, problems, warnings, args.warnings)
        bad += bool(problems)
    if args.counts:
        for lang, r in results.items():
            print(lang + ": " + ", ".join("%02d=%d" % kv for kv in sorted(r["per_res"].items())))
    if en_problems and "en" not in langs:
        print("en: has problems (other languages are compared with it)")
        bad += 1
    return 1 if bad else 0


def report(lang, problems, warnings, show_warnings):
    for p in problems:
        print(p)
    if show_warnings:
        for w in warnings:
            print("warning: " + w)
    print("%s: %s (%d warnings)" % (lang, "OK" if not problems else "%d problems" % len(problems), len(warnings)))


if __name__ == "__main__":
    sys.exit(main())
