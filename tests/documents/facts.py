"""The facts that the documents, the tests and the code's comments repeat,
each read from the one place in the sources that makes it, and every copy
of each held to it.

FACTS is the table: for each fact its name, its home (where the value is
read, never spelled here) and the patterns of its mentions, regular
expressions whose groups hold a copy of the value.  A blank in a pattern
stands for any white space, line ends included.  problems() finds every
mention in every page that ships or is read (README.md, docs/ but the dated
record, the manual page as `man` shows it, the zip's text, the changelog,
the copyright, cmake/packaging.cmake with the package's summary, and
karvex-bench's --help when given) and in the tests and the code's comments,
and names each copy that differs from its fact as "FILE:LINE: FACT: expected
VALUE (HOME), found COPY".  The generated tables are the bench's (bench/report.py
holds them) and are left out; so is docs/measurements.md, whose figures are
those of their day.

A new fact is one entry of FACTS (constant_fact() for a constant of a
source); a new wording of a fact, one Mention (Range for the random count's,
which reads a number in millions as the page writes it).  A copy that no
pattern reads is not held: write it in a wording that one reads,
or link to its home.  A figure held in a test as a literal (a test that
checks against a literal catches a constant that drifts) is named for its
fact (`threads_asked`, `threshold_held`, `LARGEST_COUNT`), so that its
pattern reads it.

Usage (for a list of every mention found, the check itself is documents.py's):

    python3 tests/documents/facts.py [--bench BUILD/bench/karvex-bench] [--man KARVEX.1]
"""

import fractions
import glob
import os
import re
import subprocess
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                    os.pardir))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import karvex_output as output  # noqa: E402


def read(path, root=None):
    with open(os.path.join(root or ROOT, path), encoding="utf-8") as file:
        return file.read()


# ---- Where each value is read -------------------------------------------------------


def constant(path, name, root=None):
    """The integer value of `constexpr TYPE name = VALUE;` in a source, VALUE
    digits (with ' between them) or `A << B`."""
    match = re.search(r"constexpr [\w:]+ %s = ([^;]+);" % name, read(path, root))
    if match is None:
        raise AssertionError("%s has no constant %s" % (path, name))
    value = match.group(1).replace("'", "")
    shift = re.fullmatch(r"(\d+) << (\d+)", value)
    return int(shift.group(1)) << int(shift.group(2)) if shift else int(value)


def search(path, pattern, root=None):
    match = re.search(pattern, read(path, root))
    if match is None:
        raise AssertionError("%s: no %r" % (path, pattern))
    return match.groups()


def random_range(root=None):
    """The powers of ten of random_size_range() in driver/common.cpp."""
    body = read("driver/common.cpp", root).split("random_size_range() {", 1)[1].split("}", 1)[0]
    low, high = (10**int(power) for power in re.findall(r"std::pow\(10\.0, (\d+)\)", body))
    return {"low": low, "high": high}


def versions(root=None):
    """The project's version (CMakeLists.txt) and the banner's (driver/main.cpp)."""
    project, = search("CMakeLists.txt", r"project\(karvex VERSION ([\d.]+)", root)
    banner, = search("driver/main.cpp", r'"Karvex v\.([\d.]+) by', root)
    return {"project": project, "banner": banner}


def description(root=None):
    """The README's first paragraph, the program described, as plain text."""
    paragraph = read("README.md", root).split("\n\n", 2)[1]
    return " ".join(paragraph.replace("`", "").split())


# ---- The table ------------------------------------------------------------------------

FRACTION = fractions.Fraction


class Mention:
    """A pattern whose groups hold the values of keys, each number times its
    scale."""

    def __init__(self, pattern, *keys, scale=1, text=False, expect=None):
        self.regex = re.compile(pattern.replace(" ", r"\s+"), re.MULTILINE)
        self.keys, self.scale, self.text = keys, scale, text
        # The copies as the pattern reads them, from the fact's values.
        self.expect = expect or (lambda values: tuple(values[key] for key in keys))

    def value(self, group, index=0):
        if self.text:
            return " ".join(group.split())
        scale = self.scale[index] if isinstance(self.scale, tuple) else self.scale
        number = FRACTION(int(re.sub(r"[,'_]", "", group))) * scale
        return int(number) if number.denominator == 1 else number


class Messages(Mention):
    """A message of the program as a page writes it: with its fields as the
    placeholders of output.PLACEHOLDERS, or as a run prints them."""

    def __init__(self, pattern):
        super().__init__(pattern, "messages", text=True)

    @staticmethod
    def page_pattern(text, values):
        pattern = ""
        for i, part in enumerate(text.parts):
            if i % 2 == 0:
                pattern += re.escape(re.sub(r"\s+", " ", part.rstrip("\n")))
            elif part in values:
                pattern += re.escape(str(values[part]))
            else:
                pattern += "(?:%s|%s)" % (output.PLACEHOLDERS[part], text.kinds[part][1])
        return pattern

    def accepts(self, found, messages):
        return any(re.fullmatch(pattern, found, re.IGNORECASE) for pattern in messages)


class Range(Mention):
    """The random count's range, its numbers in units or in millions: a unit
    after the second number alone is the first's too."""

    def __init__(self, pattern):
        super().__init__(pattern, "low", "high")

    def values(self, match):
        low, low_unit, high, high_unit = match.groups()
        low, high = (int(re.sub(r"[,'_]", "", n)) for n in (low, high))
        return (low * MILLION if low_unit or high_unit else low,
                high * MILLION if high_unit else high)


class OneOf(Mention):
    """A number that must be one of the fact's set of values, in the files
    whose names `where` accepts."""

    def __init__(self, pattern, key, where=lambda name: True):
        super().__init__(pattern, key)
        self.where = where


class Fact:
    """A fact: its name, its home, how its values are read there (a function
    of the source folder) and its mentions."""

    def __init__(self, name, home, values, *mentions):
        self.name, self.home, self.read_values, self.mentions = name, home, values, mentions


def constant_fact(name, path, constant_name, *mentions, key="n"):
    """A fact whose one value is a constant of a source."""
    return Fact(name, "%s in %s" % (constant_name, path),
                lambda root: {key: constant(path, constant_name, root)}, *mentions)


def documented_statuses(root=None):
    """The statuses that the manual page's EXIT STATUS gives (its tags, `.B
    N` after `.TP`); "128 + N", the rule for the other signals, is none of
    its own."""
    section = read(MANUAL_PAGE, root).split(".SH EXIT STATUS", 1)[1].split("\n.SH", 1)[0]
    tags = re.findall(r"^\.TP\n\.B (.*)$", section, re.M)
    return {"statuses": {int(n) for tag in tags for n in re.findall(r"\d+", tag.replace(
        "128 + N", ""))}}


def message_values(root=None):
    largest = constant("testdata/init.hpp", "max_count", root)
    return {"messages": [Messages.page_pattern(text, {"largest": largest})
                         for text in output.MESSAGES]}


MILLION = 10**6
# The words every message of the program begins with.
MESSAGE_START = "karvex: cannot "

FACTS = (
    constant_fact("the thread count", "sorting/karvex", "karvex_threads",
         Mention(r"\bteam of (?:up to )?(\d+)\b", "n"),
         Mention(r"\b(?:its|all|region of|probe's|asks for) (\d+) threads\b", "n"),
         Mention(r"\b(\d+)-thread\b", "n"),
         Mention(r"\bthe (\d+) asked for\b", "n"),
         Mention(r"(?i)\bthreads_asked = (\d+)\b", "n")),
    constant_fact("the task threshold", "sorting/karvex", "karvex_task_threshold",
         Mention(r"(?i)\bthreshold_held = ([\d']+)", "n"),
         Mention(r"\bmore than ([\d,]+) elements (?:nests|splits)", "n"),
         Mention(r"\bat most ([\d,]+) has only", "n"),
         Mention(r"\b([\d,]+) elements get one combined task", "n"),
         Mention(r"\bthe probes only above (\d+) elements", "n")),
    Fact("the random count's range", "random_size_range() in driver/common.cpp", random_range,
         # "between 10,000,000 and 100,000,000", "10 to 100 million", "from
         # 10 million to 100 million", "between 10 and 100 million".
         Range(r"\b(?:between|from) ([\d,]+)( million)? (?:and|to) ([\d,]+)( million)?"),
         Range(r"\b([\d,]+)( million)? to ([\d,]+)( million)"),
         Mention(r"\b10\^(\d+) to 10\^(\d+)\b", "low", "high",
                 expect=lambda v: (len(str(v["low"])) - 1, len(str(v["high"])) - 1)),
         Mention(r"\bup to (\d+) million\b", "high", scale=MILLION),
         # Two arrays of the largest random count, 8 bytes an element.
         Mention(r"\babout ([\d.]+) GB\b", "high", text=True,
                 expect=lambda v: ("%g" % (16 * v["high"] / 1e9),)),
         Mention(r"\blargest count of ([\d,]+)\b", "high"),
         Mention(r"\btwo_largest=\$\(\(2 \* (\d+)\)\)", "high", scale=FRACTION(1, 8)),
         Mention(r"\b2 x ([\d,]+) bytes\b", "high", scale=FRACTION(1, 8)),
         Mention(r"\bEXPECT_EQ\(lower, ([\d']+)u\)", "low"),
         Mention(r"\bEXPECT_EQ\(upper, ([\d']+)u\)", "high"),
         Mention(r"\bRANDOM_COUNTS = \(([\d_]+), ([\d_]+)\)", "low", "high")),
    constant_fact("the largest count", "testdata/init.hpp", "max_count",
         Mention(r"\bcount above ([\d,]+)\b", "n"),
         Mention(r"\bGiB for ([\d,]+)\b", "n"),
         Mention(r"\bthe count ([\d,]{10,})\b", "n"),
         Mention(r"\bLARGEST_COUNT = ([\d_]+)\b", "n")),
    constant_fact("the failure report's elements", "driver/driver.hpp", "failure_dump_limit",
         Mention(r"\bup to (\d+) elements\b", "n"),
         Mention(r"\bthe first (\d+) elements\b", "n"),
         Mention(r"\bDUMP_LIMIT = (\d+)\b", "n")),
    constant_fact("the dump's buffer", "driver/common.cpp", "buffer_size",
                  Mention(r"\b(\d+) KiB buffer\b", "bytes", scale=1024), key="bytes"),
    Fact("the program's messages", "MESSAGES in tests/support/karvex_output.py",
         message_values,
         # In a code span, which may go on on the next line; elsewhere up to
         # the line's end or a quote.
         Messages(r"`(%s[^`]*)`" % MESSAGE_START),
         Messages(r"(?<!`)\b(%s[^`\"\n\\]*)" % MESSAGE_START)),
    Fact("the exit statuses", "the manual page's EXIT STATUS, which documents.py's "
         "ExitStatus holds to the program",
         documented_statuses,
         OneOf(r"\b(?:exit status|status|exit) (\d+)\b", "statuses",
               where=lambda name: not name.startswith(OTHER_PROGRAMS))),
    Fact("the version", "project() in CMakeLists.txt; the banner in driver/main.cpp", versions,
         Mention(r"\bKarvex v\.([\d.]+\d) by\b", "banner", text=True),
         Mention(r"\bkarvex_([\d.]+)_amd64\.deb\b", "project", text=True),
         Mention(r"\bkarvex-([\d.]+)-win64\b", "project", text=True),
         Mention(r"^karvex \(([\d.]+)\)", "project", text=True)),
    Fact("the description", "the README's first paragraph",
         lambda root: {"sentence": description(root).split(". ")[0] + "."},
         # The manual page's "karvex is ...": the README's sentence without
         # its first word.
         Mention(r"^[\x20]*karvex (is an interactive console program [^.]*\.)", "sentence",
                 text=True, expect=lambda v: (v["sentence"].split(" ", 1)[1],))),
)


# ---- Where the mentions are -----------------------------------------------------------

PAGES = ("README.md", "docs/*.md", "packaging/README-windows.txt", "packaging/changelog",
         "packaging/copyright.in", "cmake/packaging.cmake")
RECORD = "docs/measurements.md"
CODE = ("tests/*/*.py", "tests/*/*.cpp", "tools/*.sh", "tools/*.py", "sorting/karvex",
        "driver/*.?pp", "testdata/*.?pp", "fuzz/*.cpp", "bench/*.?pp", "bench/*.py", "bench/*.sh",
        "bench/variants/*.hpp")
# This table, whose patterns and names are no copies.
NOT_READ = ("tests/documents/facts.py",)
MANUAL_PAGE = "packaging/karvex.1.in"
# A table that bench/report.py writes, from its opening comment to its end.
GENERATED = re.compile(r"<!-- [^>]*\bgenerated by .*?<!-- end of the [^>]*-->", re.DOTALL)
# The scripts and the bench, whose statuses are their own.
OTHER_PROGRAMS = ("tools/", "bench/", "tests/bench/", "cmake/", "fuzz/")
# The homes of the messages: the tests' texts, and the program that writes them.
MESSAGES_HOME = "tests/support/karvex_output.py"
PROGRAM = ("driver/", "sorting/", "testdata/")


def files(root):
    found = []
    for pattern in PAGES + CODE:
        found += sorted(os.path.relpath(path, root) for path in glob.glob(os.path.join(root, pattern)))
    return [name for name in found if name != RECORD and name not in NOT_READ]


def rendered(page):
    """The manual page as `man` shows it: plain text, each paragraph one line."""
    env = {name: value for name, value in os.environ.items()
           if name not in ("MAN_KEEP_FORMATTING", "MANOPT", "MANROFFOPT")}
    env.update(LANG="C", LC_ALL="C", MANWIDTH="1000", MANPAGER="cat")
    result = subprocess.run(["man", "-l", page], capture_output=True, text=True, timeout=60,
                            env=env)
    if result.returncode != 0 or not result.stdout:
        raise AssertionError("man -l %s: %s" % (page, result.stderr.strip()[:300]))
    return result.stdout


def bench_help(bench):
    result = subprocess.run([bench, "--help"], capture_output=True, text=True, timeout=60)
    return result.stdout


def texts(root, manual_page=None, bench=None):
    """(name, text, source) of everything the table reads: source is the
    file's own text, in which a line is looked up when name is not that
    file (the manual page as shown, the bench's help)."""
    found = [(name, read(name, root), None) for name in files(root)]
    found.append(("man " + MANUAL_PAGE, rendered(manual_page or os.path.join(root, MANUAL_PAGE)),
                  read(MANUAL_PAGE, root)))
    if bench:
        found.append(("karvex-bench --help", bench_help(bench), read("bench/main.cpp", root)))
    return found


def line_of(text, at):
    return text.count("\n", 0, at) + 1


def source_line(source, copy, taken=()):
    """The line of a file's source that holds a copy of a shown text, for a
    page that a program shows: the first one with the most of its first
    words, of those not taken by an earlier copy."""
    lines = [" ".join(re.sub(r'^\.[A-Z]+ |"|\\[-~%&]', lambda m: m.group(0)[-1:]
                             if m.group(0) in ("\\-", "\\~") else "", line).split())
             for line in source.splitlines()]
    words = copy.split()
    for count in range(len(words), 0, -1):
        for number, line in enumerate(lines, 1):
            if number not in taken and " ".join(words[:count]) in line:
                return number
    return None


def mentions(facts, values, name, text):
    """(fact, mention, match) of every mention in a text, the generated
    tables left out."""
    text = GENERATED.sub(lambda match: re.sub(r"[^\n]", " ", match.group(0)), text)
    for fact in facts:
        for mention in fact.mentions:
            if isinstance(mention, Messages) and (name == MESSAGES_HOME or
                                                  name.startswith(PROGRAM)):
                continue  # the messages' homes
            if isinstance(mention, OneOf) and not mention.where(name):
                continue
            for match in mention.regex.finditer(text):
                yield fact, mention, match


def show(values):
    return ", ".join("{:,}".format(v) if isinstance(v, int) else str(v) for v in values)


def problem_of(fact, mention, match, values):
    """What is wrong with a mention: (expected, found) or None."""
    if isinstance(mention, Messages):
        found = mention.value(match.group(1))
        if mention.accepts(found, values["messages"]):
            return None
        return ("one of its messages", found)
    if isinstance(mention, OneOf):
        found = mention.value(match.group(1))
        allowed = values[mention.keys[0]]
        return None if found in allowed else ("one of " + show(sorted(allowed)), show((found,)))
    if isinstance(mention, Range):
        found = mention.values(match)
    else:
        found = tuple(mention.value(group, i) for i, group in enumerate(match.groups()))
    expected = mention.expect(values)
    return None if found == expected else (show(expected), show(found))


def problems(root=ROOT, manual_page=None, bench=None, facts=FACTS, read_texts=None):
    """Every stale copy: 'FILE:LINE: FACT: expected VALUE (HOME), found COPY'; and
    every message spelled in a test outside its home."""
    values = {fact.name: fact.read_values(root) for fact in facts}
    found = []
    for name, text, source in (read_texts or texts(root, manual_page, bench)):
        taken = set()
        for fact, mention, match in mentions(facts, values, name, text):
            wrong = problem_of(fact, mention, match, values[fact.name])
            if isinstance(mention, Messages) and name.startswith("tests/"):
                wrong = ("no message spelled here: take it from karvex_output.MESSAGES",
                         mention.value(match.group(1)))
            if wrong is None:
                continue
            line = line_of(text, match.start())
            where = "%s:%d" % (name, line)
            if source is not None:
                # Shown by a program: the line as shown, and the source's.
                number = source_line(source, match.group(0), taken)
                taken.add(number)
                where = "%s (%sline %d as shown)" % (
                    name, "line %d of the source, " % number if number else "", line)
            expected, copy = wrong
            found.append("%s: %s: expected %s (%s), found %s" % (where, fact.name, expected,
                                                                 fact.home, copy))
    return list(dict.fromkeys(found))  # a copy that two patterns read, once


def all_mentions(root=ROOT, manual_page=None, bench=None, facts=FACTS):
    """(name, line, fact, text) of every mention found."""
    values = {fact.name: fact.read_values(root) for fact in facts}
    for name, text, _ in texts(root, manual_page, bench):
        for fact, mention, match in mentions(facts, values, name, text):
            yield name, line_of(text, match.start()), fact, mention, match


def main():
    args = sys.argv[1:]
    options = dict(zip(args[::2], args[1::2]))
    for name, line, fact, _, match in all_mentions(manual_page=options.get("--man"),
                                                   bench=options.get("--bench")):
        print("%s:%d: %s: %s" % (name, line, fact.name, " ".join(match.group(0).split())[:100]))
    for problem in problems(manual_page=options.get("--man"), bench=options.get("--bench")):
        print("STALE " + problem)


if __name__ == "__main__":
    main()
