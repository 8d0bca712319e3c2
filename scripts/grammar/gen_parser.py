#!/usr/bin/env python3
"""Compiles src/query/grammar/cypher.grammar into C++:

  src/query/grammar/rule.h        the Rule enumeration (rule numbers = order)
  src/query/grammar/rules_gen.cpp one matching function per rule, the rule
                                  names and the table of entry points

Run after editing the grammar, then commit the outputs:
    python3 scripts/grammar/gen_parser.py
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
SRC = ROOT / "src/query/grammar/cypher.grammar"
OUT_H = ROOT / "src/query/grammar/rule.h"
OUT_CPP = ROOT / "src/query/grammar/rules_gen.cpp"

# ---------------------------------------------------------------- reading --

def strip_comments(text):
    return "\n".join(l for l in text.splitlines() if not l.lstrip().startswith("//"))


def take_block(text, head):
    m = re.search(r"^" + head + r":\s*(.*?)^end\s*$", text, re.S | re.M)
    if not m:
        sys.exit(f"missing {head}: block")
    return m.group(1).split(), text[: m.start()] + text[m.end():]


TOKEN = re.compile(r"""
    (?P<ws>\s+)
  | (?P<str>"(?:\\.|[^"\\])*")
  | (?P<chr>'(?:\\.|\\u\{[0-9A-Fa-f]+\}|[^'\\])')
  | (?P<end>\$END)
  | (?P<kind>_@\{|_\{|@\{)
  | (?P<id>[A-Za-z_][A-Za-z0-9_]*)
  | (?P<dots>\.\.)
  | (?P<op>[~|?*+&!(){}=^#])
""", re.X)


def tokenize(text):
    out, i = [], 0
    while i < len(text):
        m = TOKEN.match(text, i)
        if not m:
            sys.exit(f"bad grammar text near: {text[i:i+40]!r}")
        i = m.end()
        k = m.lastgroup
        if k != "ws":
            out.append((k, m.group()))
    return out


def unescape(body):
    res, i = [], 0
    while i < len(body):
        c = body[i]
        if c == "\\":
            n = body[i + 1]
            if n == "u":
                j = body.index("}", i)
                res.append(chr(int(body[i + 3:j], 16)))
                i = j + 1
                continue
            res.append({"t": "\t", "n": "\n", "r": "\r", '"': '"', "\\": "\\", "'": "'"}[n])
            i += 2
        else:
            res.append(c)
            i += 1
    return "".join(res)


class Parser:
    def __init__(self, toks):
        self.t, self.i = toks, 0

    def peek(self, k=0):
        return self.t[self.i + k] if self.i + k < len(self.t) else (None, None)

    def next(self):
        tok = self.peek()
        self.i += 1
        return tok

    def expect(self, v):
        tok = self.next()
        if tok[1] != v:
            sys.exit(f"expected {v!r}, got {tok!r}")

    def rules(self):
        out = []
        while self.peek()[0] is not None:
            kind_, name = self.next()
            if kind_ != "id":
                sys.exit(f"expected rule name, got {name!r}")
            self.expect("=")
            k = self.next()
            kind = {"{": "normal", "_{": "silent", "@{": "atomic", "_@{": "silent_atomic"}.get(k[1])
            if not kind:
                sys.exit(f"bad kind for {name}: {k!r}")
            body = self.choice()
            self.expect("}")
            out.append((name, kind, body))
        return out

    def choice(self):
        alts = [self.seq()]
        while self.peek()[1] == "|":
            self.next()
            alts.append(self.seq())
        return alts[0] if len(alts) == 1 else ("choice", alts)

    def seq(self):
        items = [self.postfix()]
        while self.peek()[1] == "~":
            self.next()
            items.append(self.postfix())
        return items[0] if len(items) == 1 else ("seq", items)

    def postfix(self):
        e = self.prefix()
        while self.peek()[1] in ("?", "*", "+"):
            op = self.next()[1]
            e = ({"?": "opt", "*": "star", "+": "plus"}[op], e)
        return e

    def prefix(self):
        if self.peek()[1] == "&":
            self.next()
            return ("pos", self.prefix())
        if self.peek()[1] == "!":
            self.next()
            return ("neg", self.prefix())
        return self.primary()

    def primary(self):
        k, v = self.next()
        if v == "(":
            e = self.choice()
            self.expect(")")
            return e
        if v == "^":
            k2, v2 = self.next()
            if k2 != "str":
                sys.exit("^ needs a string")
            return ("ilit", unescape(v2[1:-1]))
        if k == "str":
            return ("lit", unescape(v[1:-1]))
        if k == "chr":
            lo = unescape(v[1:-1])
            self.expect("..")
            k2, v2 = self.next()
            if k2 != "chr":
                sys.exit("range needs two characters")
            return ("range", ord(lo), ord(unescape(v2[1:-1])))
        if k == "end":
            return ("end",)
        if k == "id":
            if v in ("SOI", "ANY", "LETTER"):
                return (v.lower(),)
            if self.peek()[1] == "#":
                self.next()
                if self.peek()[0] == "str":
                    # rule#"x": memoised only where the text starts with the
                    # byte x, a plain call elsewhere (no sequence step, so
                    # nothing is skipped before the call).
                    lead = unescape(self.next()[1][1:-1]).encode()
                    if len(lead) != 1:
                        sys.exit(f"the byte after {v}# must be one byte")
                    return ("memo_at", v, lead[0])
                return ("memo", v)
            return ("call", v)
        sys.exit(f"unexpected token {v!r}")

# -------------------------------------------------------------- emitting --

def c_string(s):
    b = s.encode("utf-8")
    out = []
    for byte in b:
        ch = chr(byte)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif 32 <= byte < 127:
            out.append(ch)
        else:
            out.append(f"\\x{byte:02x}\"\"")
    return '"' + "".join(out) + '"', len(b)


class Emitter:
    def __init__(self, kinds):
        self.kinds = kinds
        self.n = 0
        self.lines = []

    def var(self):
        self.n += 1
        return self.n

    def emit(self, ind, text):
        self.lines.append("  " * ind + text)

    def gen(self, e, ind, atomic):
        """Emits statements computing `ok<N>`; returns N. On failure every
        construct leaves the position and the node list as they were."""
        k = e[0]
        n = self.var()
        if k == "lit":
            s, ln = c_string(e[1])
            if ln == 1:
                self.emit(ind, f"const bool ok{n} = s.ch(0x{e[1].encode()[0]:02X});  // {s}")
            else:
                self.emit(ind, f"const bool ok{n} = s.lit({s}, {ln});")
        elif k == "ilit":
            s, ln = c_string(e[1].upper())
            self.emit(ind, f"const bool ok{n} = s.ilit({s}, {ln});")
        elif k == "range":
            self.emit(ind, f"const bool ok{n} = s.range(0x{e[1]:X}, 0x{e[2]:X});")
        elif k == "soi":
            self.emit(ind, f"const bool ok{n} = s.pos == 0;")
        elif k == "end":
            self.emit(ind, f"const bool ok{n} = s.pos == s.n;")
        elif k == "any":
            self.emit(ind, f"const bool ok{n} = s.any();")
        elif k == "letter":
            self.emit(ind, f"const bool ok{n} = s.letter();")
        elif k == "nest":
            self.emit(ind, f"const bool ok{n} = nested = s.nest_in({e[1]});")
        elif k == "call":
            if e[1] not in self.kinds:
                sys.exit(f"undefined rule {e[1]}")
            # Inside atomic matching a call makes no node and is never
            # recorded, so it runs the bare body (a_ routine).
            prefix = "a" if atomic else "r"
            self.emit(ind, f"const bool ok{n} = {prefix}_{e[1]}(s);")
        elif k == "memo":
            if atomic:
                self.emit(ind, f"const bool ok{n} = a_{e[1]}(s);")
            else:
                self.emit(ind, f"const bool ok{n} = memo_call(s, {self.order.index(e[1])}, &r_{e[1]});")
        elif k == "memo_at":
            if atomic:
                self.emit(ind, f"const bool ok{n} = a_{e[1]}(s);")
            else:
                self.emit(ind, f"const bool ok{n} = s.pos < s.n && s.s[s.pos] == 0x{e[2]:02X}")
                self.emit(ind + 1, f"? memo_call(s, {self.order.index(e[1])}, &r_{e[1]}) : r_{e[1]}(s);")
        elif k == "seq":
            self.emit(ind, f"bool ok{n} = false;")
            self.emit(ind, f"const Mark m{n} = s.mark();")
            self.emit(ind, "do {")
            for j, item in enumerate(e[1]):
                # A level opened consumes no text: what follows it is
                # matched where it was opened.
                if j and not atomic and e[1][j - 1][0] != "nest":
                    self.emit(ind + 1, "s.skip();")
                c = self.gen(item, ind + 1, atomic)
                self.emit(ind + 1, f"if (!ok{c}) break;")
            self.emit(ind + 1, f"ok{n} = true;")
            self.emit(ind, "} while (false);")
            self.emit(ind, f"if (!ok{n}) s.reset(m{n});")
        elif k == "choice" and all(a[0] == "ilit" for a in e[1]) or \
                k == "choice" and all(a[0] == "lit" for a in e[1]):
            # Literal alternatives: only those with the right first byte can
            # match, so dispatch on it (their order is kept within a case).
            fold = e[1][0][0] == "ilit"
            groups = {}
            for a in e[1]:
                text = a[1].upper() if fold else a[1]
                groups.setdefault(text.encode()[0], []).append(a)
            self.emit(ind, f"bool ok{n} = false;")
            sel = "fold_upper(s.s[s.pos])" if fold else "s.s[s.pos]"
            self.emit(ind, f"if (s.pos < s.n) switch ({sel}) {{")
            for b, alts in groups.items():
                tests = []
                for a in alts:
                    if fold:
                        sv, ln = c_string(a[1].upper())
                        tests.append(f"s.ilit({sv}, {ln})")
                    else:
                        sv, ln = c_string(a[1])
                        tests.append(f"s.ch(0x{b:02X})" if ln == 1 else f"s.lit({sv}, {ln})")
                self.emit(ind + 1, f"case 0x{b:02X}: ok{n} = {' || '.join(tests)}; break;")
            self.emit(ind + 1, "default: break;")
            self.emit(ind, "}")
        elif k == "choice":
            self.emit(ind, f"bool ok{n} = false;")
            self.emit(ind, "do {")
            for alt in e[1]:
                c = self.gen(alt, ind + 1, atomic)
                self.emit(ind + 1, f"if (ok{c}) {{ ok{n} = true; break; }}")
            self.emit(ind, "} while (false);")
        elif k == "opt":
            self.emit(ind, "{")
            c = self.gen(e[1], ind + 1, atomic)
            self.emit(ind + 1, f"(void)ok{c};")
            self.emit(ind, "}")
            self.emit(ind, f"const bool ok{n} = true;")
        elif k in ("star", "plus"):
            self.emit(ind, f"bool ok{n} = false;")
            self.emit(ind, "{")
            c = self.gen(e[1], ind + 1, atomic)
            self.emit(ind + 1, f"ok{n} = ok{c};")
            self.emit(ind + 1, f"if (ok{c}) {{")
            self.emit(ind + 2, "for (;;) {")
            # Each round is a step of the parse's work: a stop ends the
            # repetition (and, through the abort, the parse).
            self.emit(ind + 3, "if (!s.step()) break;")
            self.emit(ind + 3, f"const Mark r{n} = s.mark();")
            if not atomic:
                self.emit(ind + 3, "s.skip();")
            c2 = self.gen(e[1], ind + 3, atomic)
            self.emit(ind + 3, f"if (!ok{c2}) {{ s.reset(r{n}); break; }}")
            self.emit(ind + 3, f"if (s.pos == r{n}.pos) break;")
            self.emit(ind + 2, "}")
            self.emit(ind + 1, "}")
            self.emit(ind, "}")
            if k == "star":
                self.emit(ind, f"ok{n} = true;")
        elif k in ("pos", "neg"):
            positive = "true" if k == "pos" else "false"
            self.emit(ind, f"const LookSave l{n} = s.look_begin({positive});")
            self.emit(ind, f"bool ok{n};")
            self.emit(ind, "{")
            c = self.gen(e[1], ind + 1, atomic)
            self.emit(ind + 1, f"ok{n} = {'' if k == 'pos' else '!'}ok{c};")
            self.emit(ind, "}")
            self.emit(ind, f"s.look_end(l{n});")
        else:
            sys.exit(f"unknown construct {k}")
        return n


CPP_KEYWORDS = {"union", "namespace"}


def cpp_name(rule):
    return rule + "_" if rule in CPP_KEYWORDS else rule


def main():
    text = strip_comments(SRC.read_text(encoding="utf-8"))
    order, text = take_block(text, "order")
    keywords, text = take_block(text, "keywords")
    nesting_words, text = take_block(text, "nesting")
    # rule -> the number of its nesting group
    nesting = {}
    for group, words in enumerate(" ".join(nesting_words).split("|")):
        for r in words.split():
            if r in nesting:
                sys.exit(f"rule {r} in two nesting groups")
            nesting[r] = group
    rules = Parser(tokenize(text)).rules()
    for kw in keywords:
        rules.append(("kw_" + kw.lower(), "atomic", ("seq", [("ilit", kw), ("neg", ("call", "identifier_part"))])))
    defs = {}
    for name, kind, body in rules:
        if name in defs:
            sys.exit(f"rule {name} defined twice")
        defs[name] = (kind, body)
    if any(r not in defs or defs[r][0] != "normal" for r in nesting):
        sys.exit(f"nesting groups may name only normal rules: {sorted(nesting)}")
    groups = len(set(nesting.values()))
    if len(order) != 226 or len(set(order)) != 226:
        sys.exit(f"order lists {len(order)} rules, {len(set(order))} distinct; need 226")
    missing = [r for r in order if r not in defs]
    extra = [r for r in defs if r not in order]
    if missing or extra:
        sys.exit(f"missing definitions {missing}, rules not in order {extra}")
    kw_single = [r for r in order if r.startswith("kw_") and defs[r][0] == "atomic"]
    if len(kw_single) != 73:
        sys.exit(f"{len(kw_single)} single-word keyword rules, need 73")
    kinds = {r: defs[r][0] for r in order}
    # Single-word keywords fail at once unless the first letter matches.
    keyword_first = {}
    for r in order:
        kind, body = defs[r]
        if r.startswith("kw_") and kind == "atomic":
            first = body[1][0]
            if first[0] == "ilit" and first[1][0].isalpha():
                keyword_first[r] = first[1][0].lower()

    # rule.h
    h = [
        "// Generated by scripts/grammar/gen_parser.py from cypher.grammar. Do not edit.",
        "#pragma once",
        "#include <cstddef>",
        "#include <cstdint>",
        "#include <string_view>",
        "",
        "namespace kestravel {",
        "",
        "// The grammar's rules; a rule's number is its position here. Syntax errors",
        "// list rules in this order and show them by name.",
        "enum class Rule : std::uint8_t {",
    ]
    for i, r in enumerate(order):
        h.append(f"  {cpp_name(r)} = {i},")
    h += [
        "};",
        "",
        f"inline constexpr std::size_t kRuleCount = {len(order)};",
        "",
        "// The groups of rules whose nesting a parse can bound (ParseLimits).",
        f"inline constexpr std::size_t kNestingGroups = {groups};",
        "",
        "// The rule's name, as syntax errors show it. (Two rules whose names are",
        "// C++ keywords are spelled Rule::union_ and Rule::namespace_ in code; their",
        "// names are \"union\" and \"namespace\".)",
        "std::string_view rule_name(Rule rule);",
        "",
        "}  // namespace kestravel",
        "",
    ]
    OUT_H.write_text("\n".join(h))

    em = Emitter(kinds)
    em.order = order
    em.lines += [
        "// Generated by scripts/grammar/gen_parser.py from cypher.grammar. Do not edit.",
        "// One matching routine per rule over the runtime of runtime.h.",
        '#include "query/grammar/rule.h"',
        '#include "query/grammar/runtime.h"',
        "",
        "namespace kestravel::grammar_detail {",
        "",
        "#pragma GCC diagnostic ignored \"-Wunused-variable\"",
        "",
    ]
    # a_ routines exist for the atomic rules and whatever they call.
    def calls(e, out):
        if e[0] in ("call", "memo", "memo_at"):
            out.add(e[1])
        elif e[0] in ("seq", "choice"):
            for x in e[1]:
                calls(x, out)
        elif e[0] in ("opt", "star", "plus", "pos", "neg"):
            calls(e[1], out)
        return out
    need_a = {r for r in order if kinds[r] in ("atomic", "silent_atomic")}
    todo = list(need_a)
    while todo:
        for c in calls(defs[todo.pop()][1], set()):
            if c not in need_a:
                need_a.add(c)
                todo.append(c)
    for r in order:
        em.lines.append(f"bool r_{r}(State& s);")
        if r in need_a:
            em.lines.append(f"bool a_{r}(State& s);")
    em.lines.append("")
    for r in order:
        kind, body = defs[r]
        num = order.index(r)
        em.n = 0
        em.lines.append(f"// {r}: {kind.replace('_', ' ')}")
        if r in need_a:
            # a_: the rule matched atomically, as called from inside an
            # atomic rule: no node, no recording, no skipping.
            em.lines.append(f"bool a_{r}(State& s) {{")
            c = em.gen(body, 1, True)
            em.emit(1, f"return ok{c};")
            em.lines.append("}")
            em.lines.append("")
        em.n = 0
        em.lines.append(f"bool r_{r}(State& s) {{")
        if kind == "atomic":
            first = keyword_first.get(r)
            if first:
                em.emit(1, f"if (s.pos >= s.n || (s.s[s.pos] | 0x20) != '{first}') return s.fail_atomic({num});")
            em.emit(1, "AtomicFrame f;")
            em.emit(1, "if (!s.enter_atomic(f)) return false;")
            em.emit(1, "const bool was_atomic = s.atomic;")
            em.emit(1, "s.atomic = true;")
            em.emit(1, f"const bool ok = a_{r}(s);")
            em.emit(1, "s.atomic = was_atomic;")
            em.emit(1, f"return s.leave_atomic({num}, f, ok);")
        elif kind == "silent_atomic":
            em.emit(1, "const bool was_atomic = s.atomic;")
            em.emit(1, "s.atomic = true;")
            em.emit(1, f"const bool ok = a_{r}(s);")
            em.emit(1, "s.atomic = was_atomic;")
            em.emit(1, "return ok;")
        else:
            if kind == "normal":
                em.emit(1, "Frame f;")
                em.emit(1, "if (!s.enter(f)) return false;")
                if r in nesting:
                    # A sequence of three or more elements opens a level of
                    # its group once its first two (the keyword and the
                    # bracket) have matched; any other rule when it starts.
                    if body[0] == "seq" and len(body[1]) >= 3:
                        body = ("seq", body[1][:2] + [("nest", nesting[r])] + body[1][2:])
                    else:
                        body = ("seq", [("nest", nesting[r]), body])
                    em.emit(1, "bool nested = false;")
            c = em.gen(body, 1, False)
            if kind == "normal":
                if r in nesting:
                    em.emit(1, f"if (nested) s.nest_out({nesting[r]});")
                em.emit(1, f"return s.leave({num}, f, ok{c});")
            else:
                em.emit(1, f"return ok{c};")
        em.lines.append("}")
        em.lines.append("")
    em.lines.append("const RuleFn kRuleEntry[] = {")
    for r in order:
        em.lines.append(f"    &r_{r},")
    em.lines.append("};")
    em.lines.append("")
    em.lines.append("const std::string_view kRuleNames[] = {")
    for r in order:
        em.lines.append(f'    "{r}",')
    em.lines.append("};")
    em.lines.append("")
    em.lines.append("}  // namespace kestravel::grammar_detail")
    em.lines.append("")
    OUT_CPP.write_text("\n".join(em.lines))
    print(f"{OUT_H.name}, {OUT_CPP.name}: {len(order)} rules, {len(em.lines)} lines")


if __name__ == "__main__":
    main()
