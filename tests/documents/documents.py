"""The documents held to the program and to the sources: every copy of a
fact that the pages, the tests and the code's comments repeat, held to the
constant it comes from (the table is facts.py's); the exit statuses and the
messages on standard error of the manual page against the program's texts
and against what the program does; the screens of the README and the
manual page; the README's table of
needs against tools/packages.list; no date or load average in a reference
page (they belong in docs/measurements.md), and no command that needs sudo
where root has none.

Usage: documents.py SOURCE_DIR PATH_TO_KARVEX [--man KARVEX.1] [--bench KARVEX_BENCH]
                    [unittest options]

The README is read with markdown-it, the manual page (the build's
packaging/karvex.1 with --man, else packaging/karvex.1.in) as `man -l`
shows it, and with --bench karvex-bench's --help as well.  A failure names
the file and line of each copy that is wrong, and the two values.
"""

import os
import re
import signal
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "end_to_end"))
from bad_input import ADDRESS_LIMIT, first_bytes, read_then_close, run_limited, stdin_a_folder
from karvex_e2e import (BANNER, COUNT_PROMPT, DUMP_PROMPT, SANITIZED, SIGNALLED, ProgramTest,
                        check_iteration, output, read_until, run_tests, take_arguments, Program)
from markdown_links import PARSER
import facts

SOURCE_DIR = None
MANUAL_PAGE = None
BENCH = None

# ---- The README -----------------------------------------------------------------


def readme_tokens():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as file:
        return PARSER.parse(file.read())


def section(tokens, title):
    """The tokens under the heading `title`, up to the next heading of its
    level or above."""
    for index, token in enumerate(tokens):
        if token.type == "heading_open" and tokens[index + 1].content == title:
            level = token.tag
            end = next((i for i in range(index + 1, len(tokens))
                        if tokens[i].type == "heading_open" and tokens[i].tag <= level),
                       len(tokens))
            return tokens[index + 3:end]
    raise AssertionError("README.md has no heading %r" % title)


def table_rows(tokens):
    """The rows of the first table among tokens, each a list of the cells'
    inline tokens, the header row left out."""
    rows, row, in_body = [], None, False
    for token in tokens:
        if token.type == "tbody_open":
            in_body = True
        elif token.type == "tr_open" and in_body:
            row = []
        elif token.type == "inline" and row is not None:
            row.append(token)
        elif token.type == "tr_close" and row is not None:
            rows.append(row)
            row = None
        elif token.type == "table_close":
            break
    return rows


# ---- The manual page ---------------------------------------------------------------

PLACEHOLDER = "\0"
# The placeholders of the messages: capitals in the README, the manual page's
# italic words (which `man` shows plain).
PLACEHOLDERS = re.compile(r"\b(?:N|B|REASON|reason)\b")


class ManualPage:
    """The page as `man -l` shows it: its sections' lines, the tags of their
    indented paragraphs, and the examples of DESCRIPTION."""

    def __init__(self):
        lines = facts.rendered(MANUAL_PAGE or os.path.join(SOURCE_DIR, facts.MANUAL_PAGE))
        self.sections = {}
        name = None
        for line in lines.splitlines()[1:-1]:  # the header and the footer left out
            if line and not line.startswith(" "):
                name = line
                self.sections[name] = []
            elif name:
                self.sections[name].append(line)
        self.examples = []
        example = None
        for line in self.sections["DESCRIPTION"]:
            if line.startswith(" " * 14):
                if example is None:
                    example = []
                    self.examples.append(example)
                example.append(line[14:])
            elif line:
                example = None

    def entries(self, name):
        """(tag, text) of each of the section's indented paragraphs, the
        text its lines joined."""
        tags = self.tags(name)
        found = []
        for line in self.sections[name]:
            stripped = line.strip()
            tag = next((t for t in tags if line.startswith(" " * 7 + t) and not line.startswith(
                " " * 8)), None)
            if tag is not None and (not found or found[-1][0] != tag or found[-1][1]):
                tags = tags[tags.index(tag) + 1:]
                found.append((tag, stripped[len(tag):].strip()))
            elif found and stripped:
                found[-1] = (found[-1][0], (found[-1][1] + " " + stripped).strip())
        return found

    def tags(self, name):
        """The tags of the section's indented paragraphs: a line at the
        paragraph's indent followed by its text indented further, or a tag
        short enough for the text to begin on its line."""
        lines = self.sections[name]
        found = []
        for i, line in enumerate(lines):
            if not line.startswith(" " * 7) or line.startswith(" " * 8):
                continue
            below = lines[i + 1] if i + 1 < len(lines) else ""
            if below.startswith(" " * 14):
                found.append(line.strip())
            elif len(line) > 14 and line[12:14] == "  " and line[14] != " ":
                found.append(line[7:14].strip())
        return found


def statuses(text):
    """The statuses a cell or tag names; "128 + N", the rule for the other
    signals, is no status of its own."""
    return tuple(int(number) for number in re.findall(r"\d+", text.replace("128 + N", "")))


def message_pattern(template):
    """A regular expression for the messages a template with PLACEHOLDERs
    stands for."""
    return "".join(".+?" if piece == PLACEHOLDER else re.escape(piece)
                   for piece in re.split("(%s)" % PLACEHOLDER, template))


def template(text):
    """A message as a page writes it, its placeholders as PLACEHOLDER."""
    return PLACEHOLDERS.sub(PLACEHOLDER, text)


# ---- The tests ----------------------------------------------------------------------

DOCUMENTED_STATUSES = {0, 1, 129, 130, 131, 134, 141, 143}
# The statuses this test makes the program give; 131 (SIGQUIT) and 134 (the
# runtime's abort, and SIGABRT) are held by the tests named below.
OBSERVED_STATUSES = {0, 1, 129, 130, 141, 143}
# Messages of the table that need a run this test does not make, as one of
# them: an address space too small for the team (bad_input.py
# test_no_room_for_the_team), a negative count
# (test_refused_counts_are_shown_as_typed below), and a full /dev/shm
# (reliability.py test_a_full_dev_shm_is_reported_and_leaves_nothing).
HELD_ELSEWHERE = (output.NO_TEAM_LIBOMP.template, output.REFUSED_NEGATIVE.format(typed="-5"),
                  output.NO_REGISTRATION.format(reason="No space left on device"))


class ExitStatus(ProgramTest):
    @classmethod
    def setUpClass(cls):
        # The manual page's EXIT STATUS (statuses, when) and DIAGNOSTICS
        # (message, its status: the one its text names, else the section's).
        page = ManualPage()
        cls.statuses = [(statuses(tag), text) for tag, text in page.entries("EXIT STATUS")]
        default = int(re.search(r"exit status (\d+)", " ".join(page.sections["DIAGNOSTICS"]))
                      .group(1))
        cls.tags, cls.messages = [], []
        for tag, text in page.entries("DIAGNOSTICS"):
            named = re.search(r"\(exit status (\d+)\)", text)
            cls.tags.append(tag)
            cls.messages.append((template(tag), int(named.group(1)) if named else default))

    def test_the_manual_page_gives_every_status_and_message(self):
        self.assertEqual({status for row, _ in self.statuses for status in row},
                         DOCUMENTED_STATUSES)
        # Each message of the program, with its placeholders, is a tag of
        # DIAGNOSTICS, and each tag one message or the runtime's.
        largest = facts.constant("testdata/init.hpp", "max_count", SOURCE_DIR)
        programs = [facts.Messages.page_pattern(text, {"largest": largest})
                    for text in output.MESSAGES]
        for pattern in programs:
            self.assertEqual(len([tag for tag in self.tags
                                  if re.fullmatch(pattern, tag, re.IGNORECASE)]), 1,
                             "DIAGNOSTICS of the manual page, %s" % pattern)
        self.assertEqual(len(self.tags), len(programs) + 1, self.tags)

    def observed(self):
        """(status, standard error) of a run that ends in each documented way,
        the status as a shell shows it."""
        runs = [self.karvex.run(b"x\n", timeout=60), self.karvex.run(b"n\n1\nn\n", timeout=60),
                self.karvex.run(b"n\n99999999999999999999999\ny\n", timeout=60)]
        if not SANITIZED:  # a sanitizer reserves terabytes of address space
            largest = facts.constant("testdata/init.hpp", "max_count", SOURCE_DIR)
            runs.append(run_limited(self.karvex, b"n\n%d\ny\n" % largest, ADDRESS_LIMIT))
        with open("/dev/full", "wb") as full:
            runs.append(self.karvex.run(b"x\n", stdout=full, stderr=subprocess.PIPE,
                                        timeout=60))
        runs.append(self.karvex.run(b"", timeout=60, preexec_fn=stdin_a_folder))
        seen = [(run.returncode, run.stderr) for run in runs]
        seen.append(read_then_close(self.karvex, b"n\n1000000\ny\n", None, first_bytes))
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            seen.append(self.ended_at_the_prompt(number))
        return [(128 - status if status < 0 else status, err.decode()) for status, err in seen]

    def ended_at_the_prompt(self, number):
        # At the signal's default, whatever this script inherited: a
        # background job starts with SIGINT ignored, nohup with SIGHUP.
        process = self.karvex.start(stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE,
                                    preexec_fn=lambda: signal.signal(number, signal.SIG_DFL))
        try:
            read_until(process, [output.literal(output.MODE_PROMPT).encode()], timeout=60)
            process.send_signal(number)
            process.wait(timeout=SIGNALLED)
        finally:
            process.kill()
            process.stdin.close()
            process.stdout.close()
        err = process.stderr.read()
        process.stderr.close()
        return process.returncode, err

    def test_each_documented_status_and_message_is_what_the_program_gives(self):
        observed = self.observed()
        self.assertEqual({status for status, _ in observed}, OBSERVED_STATUSES)
        for status, err in observed:
            rows = [text for row, text in self.statuses if status in row]
            self.assertTrue(rows, "the manual page's EXIT STATUS has no %d" % status)
            if status > 128:
                # A signal, which the page names.
                name = signal.Signals(status - 128).name
                self.assertTrue(any(name in text for text in rows), (status, rows))
            if not err:
                continue
            matching = [(message, given) for message, given in self.messages
                        if re.fullmatch(message_pattern(message) + "\n", err)]
            self.assertEqual(len(matching), 1, (status, err))
            self.assertEqual(matching[0][1], status, err)
        # Every message of the page was seen.
        messages = {message for message, _ in self.messages}
        seen = {message for message in messages for _, err in observed
                if re.fullmatch(message_pattern(message) + "\n", err)}
        skipped = {m for m in messages if "memory" in m} if SANITIZED else set()
        skipped |= {m for m in messages
                    if any(re.match(message_pattern(m), held) for held in HELD_ELSEWHERE)}
        self.assertEqual(seen | skipped, messages)

    def test_refused_counts_are_shown_as_typed(self):
        largest = facts.constant("testdata/init.hpp", "max_count", SOURCE_DIR)
        for typed, refusal in (("-5", output.REFUSED_NEGATIVE),
                               ("99999999999999999999999", output.REFUSED_ABOVE)):
            with self.subTest(typed=typed):
                run = self.karvex.run(b"n\n" + typed.encode() + b"\nn\n", timeout=60)
                self.assertEqual((run.returncode, run.stderr.decode()),
                                 (1, refusal.format(typed=typed, largest=largest)))


class Screens(ProgramTest):
    @classmethod
    def setUpClass(cls):
        cls.blocks = [token.content for token in section(readme_tokens(), "The screens")
                      if token.type == "code_block"]

    def test_the_readme_shows_the_screens_the_program_writes(self):
        banner, single, stress = self.blocks[:3]
        self.assertEqual(banner, BANNER)
        # The single run on a terminal: each answer echoed with its line end.
        result = self.karvex.run(b"n\n5\nn\n", timeout=60)
        out = result.stdout.decode()
        question = BANNER.splitlines()[-1]
        self.assertTrue(out.startswith(BANNER + COUNT_PROMPT), out)
        echoed = (question + "n\n" + out[len(BANNER) - 1:]).replace(COUNT_PROMPT, COUNT_PROMPT +
                                                                    "5\n")
        self.assertTrue(echoed.endswith(DUMP_PROMPT), echoed)

        def digits(text):
            return re.sub(r"\d+", "#", text)
        self.assertTrue(digits(echoed + "n\n").endswith(digits(single)), (echoed, single))
        # The stress test: the question with its echo, then one whole
        # iteration as the program writes it, its figures in agreement.
        first, empty, iteration = stress.split("\n", 2)
        self.assertEqual((first, empty), (question + "y", ""))
        # The line of the two times ends in a blank, which no document shows.
        iteration = iteration.replace(" ms\n", " ms \n", 1)
        check_iteration(self, BANNER + iteration + "\n")

    def test_the_manual_page_shows_the_same_screens(self):
        screens = [line.rstrip() for block in self.blocks[:3] for line in block.splitlines()]
        examples = ManualPage().examples
        for example in examples:
            for line in example:
                self.assertTrue(any(screen.startswith(line.rstrip()) for screen in screens),
                                "the manual page's example %r is no line of the README's "
                                "screens" % line)
        stress_lines = self.blocks[2].splitlines()[2:]
        self.assertIn(stress_lines, examples)


# The files that docs/reliability.md's bad-input table names by its short
# names, and the file of each test it cites.
CITED_FILES = {"e2e": "tests/end_to_end/end_to_end.py", "bad": "tests/end_to_end/bad_input.py",
               "documents": "tests/documents/documents.py"}


def cited_tests(text):
    """(line, file, name) of each test that the last column of a table row
    cites: a short name of CITED_FILES, then the tests of that file."""
    tokens = PARSER.parse(text)
    for token in tokens:
        if token.type != "tr_open":
            continue
        cells = []
        for inner in tokens[tokens.index(token):]:
            if inner.type == "inline":
                cells.append(inner)
            if inner.type == "tr_close":
                break
        kind = None
        for child in cells[-1].children or ():
            if child.type == "text":
                kinds = re.findall(r"\b(%s)\b" % "|".join(CITED_FILES), child.content)
                kind = kinds[-1] if kinds else kind
            elif child.type == "code_inline" and kind:
                yield token.map[0] + 1, CITED_FILES[kind], child.content


class Needs(unittest.TestCase):
    def test_the_readme_lists_the_packages_of_each_part(self):
        # The README's table: parts, then the packages they need beyond those
        # of the rows above; tools/packages.list: "part: package ...".
        with open(os.path.join(SOURCE_DIR, "tools", "packages.list"), encoding="utf-8") as file:
            lists = {part.strip(): set(packages.split())
                     for part, _, packages in (line.partition(":") for line in file)
                     if packages and not part.startswith("#")}
        above, named = set(), set()
        for parts, packages in table_rows(section(readme_tokens(), "What it needs")):
            parts = [child.content for child in parts.children if child.type == "code_inline"]
            listed = set(packages.content.replace(" ", "").split(","))
            above |= listed
            named.update(parts)
            for part in parts:
                self.assertEqual(sorted(lists[part] - above), [],
                                 "tools/packages.list's part %s needs packages that README.md's "
                                 "needs table does not name up to its row" % part)
            self.assertEqual(sorted(listed - set().union(*(lists[part] for part in parts))), [],
                             "README.md's needs table names packages that tools/packages.list "
                             "does not give the parts %s" % ", ".join(parts))
        self.assertEqual(sorted(named), sorted(lists), "the parts of README.md's needs table and "
                         "of tools/packages.list")


class CitedTests(unittest.TestCase):
    def test_the_tests_that_reliability_cites_exist(self):
        with open(os.path.join(SOURCE_DIR, "docs", "reliability.md"), encoding="utf-8") as file:
            cited = list(cited_tests(file.read()))
        self.assertGreater(len(cited), 10)
        missing = []
        for line, path, name in cited:
            with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as file:
                if not re.search(r"^\s*(?:def|class) %s\b" % re.escape(name), file.read(), re.M):
                    missing.append("docs/reliability.md:%d: %s has no test %s" % (line, path, name))
        if missing:
            self.fail("\n".join(missing))


# A date or a load average: what belongs in docs/measurements.md, the record,
# and not in a reference page.
DATED = re.compile(r"\b20\d\d-\d\d\b|\b(?:January|February|March|April|May|June|July|August|"
                   r"September|October|November|December) 20\d\d\b|"
                   r"\bload(?: average)?(?: of| about| near| below| above)? \d", re.IGNORECASE)
GENERATED = re.compile(r"<!-- generated by .*?<!-- end of the generated table -->", re.DOTALL)


def dated_lines(name, text):
    """'name:line: text' of each line of a page that gives a date or a load,
    the generated tables left out; links to the record's entries may name
    anything."""
    text = GENERATED.sub(lambda match: "\n" * match.group(0).count("\n"), text)
    text = re.sub(r"\]\([^)]*\)", "]()", text)
    return ["%s:%d: %s" % (name, number, line)
            for number, line in enumerate(text.splitlines(), 1) if DATED.search(line)]


# A command that begins with sudo, which a root shell on a fresh machine lacks.
SUDO = re.compile(r"(?:^|[;&|(]\s*)sudo\s")


def sudo_lines(name, text):
    """'name:line: command' of each command of a code block that needs sudo."""
    found = []
    for token in PARSER.parse(text):
        if token.type in ("code_block", "fence"):
            for offset, line in enumerate(token.content.splitlines()):
                if SUDO.search(line):
                    found.append("%s:%d: %s" % (name, token.map[0] + 1 + offset, line.strip()))
    return found


def reference_pages():
    return ["README.md"] + ["docs/" + name for name in
                            sorted(os.listdir(os.path.join(SOURCE_DIR, "docs")))
                            if name.endswith(".md") and name != "measurements.md"]


class ReferencePages(unittest.TestCase):
    def test_no_reference_page_gives_a_date_or_a_load(self):
        found = []
        for name in reference_pages():
            with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
                found += dated_lines(name, file.read())
        if found:
            self.fail("a date or a load outside docs/measurements.md:\n" + "\n".join(found))

    def test_no_command_needs_sudo(self):
        # As root on a fresh machine there is no sudo; the pages say "as root
        # (or through sudo)" and give the command itself.
        found = []
        for name in reference_pages():
            with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
                found += sudo_lines(name, file.read())
        if found:
            self.fail("commands that need sudo:\n" + "\n".join(found))

    def test_the_check_finds_dates_and_loads(self):
        text = ("Run on 2026-12-24 at load 5 to 9.\nIn December 2026, a load average of 40.\n"
                "It loads libomp; see [the record](measurements.md#2026-12-24-ci).\n"
                "<!-- generated by report.py -->\nload 0.2 to 6.8\n"
                "<!-- end of the generated table -->\n")
        self.assertEqual([line.split(":")[1] for line in dated_lines("page", text)], ["1", "2"])


def changed(copy, mention):
    """A copy of a fact changed: a message in its fixed words, a status by a
    digit more, any other copy in its last digit, or else its last letter."""
    if isinstance(mention, facts.Messages):
        # The first letter after the words that every message begins with.
        at = len(facts.MESSAGE_START)
        return copy[:at] + ("x" if copy[at] != "x" else "y") + copy[at + 1:]
    if isinstance(mention, facts.OneOf):
        return copy + "7"
    for i in range(len(copy) - 1, -1, -1):
        if copy[i].isdigit():
            return copy[:i] + str((int(copy[i]) + 1) % 10) + copy[i + 1:]
        if copy[i].isalpha():
            return copy[:i] + ("x" if copy[i] != "x" else "y") + copy[i + 1:]
    return copy + "x"


class Facts(unittest.TestCase):
    """Every copy of each fact of facts.FACTS, in the pages, the tests and
    the code's comments, against the constant it comes from."""

    @classmethod
    def setUpClass(cls):
        cls.texts = facts.texts(SOURCE_DIR, MANUAL_PAGE, BENCH)

    def test_every_copy_is_the_value_of_its_home(self):
        found = facts.problems(SOURCE_DIR, read_texts=self.texts)
        if found:
            self.fail("copies that differ from their fact (facts.py names each fact's home):\n"
                      + "\n".join(found))

    def test_every_fact_is_mentioned(self):
        # A fact without a mention has a pattern that reads nothing.
        values = {fact.name: fact.read_values(SOURCE_DIR) for fact in facts.FACTS}
        named = {fact.name for name, text, _ in self.texts
                 for fact, *_ in facts.mentions(facts.FACTS, values, name, text)}
        self.assertEqual([fact.name for fact in facts.FACTS if fact.name not in named], [])

    def test_a_changed_copy_is_named_by_file_and_line(self):
        # Each copy in turn changed in its page alone: the check names that
        # page and line, and nothing else.
        values = {fact.name: fact.read_values(SOURCE_DIR) for fact in facts.FACTS}
        for name, text, source in self.texts:
            # What is wrong already is test_every_copy_is_the_value_of_its_home's.
            before = set(facts.problems(SOURCE_DIR, read_texts=[(name, text, source)]))
            for fact, mention, match in list(facts.mentions(facts.FACTS, values, name, text)):
                at = match.start(1) if match.groups() else match.start()
                end = match.end(1) if match.groups() else match.end()
                copy = text[at:end]
                mutated = text[:at] + changed(copy, mention) + text[end:]
                line = facts.line_of(text, match.start())
                where = ("%s:%d: " % (name, line) if source is None else
                         "line %d as shown)" % line)
                with self.subTest(page=name, line=line, fact=fact.name):
                    found = [problem for problem in
                             facts.problems(SOURCE_DIR, read_texts=[(name, mutated, source)])
                             if problem not in before]
                    self.assertTrue(found and all(problem.startswith(name) and where in problem
                                                  for problem in found),
                                    "%s:%d: %r changed to %r: %s" % (
                                        name, line, copy, changed(copy, mention), found[:3]))


def main():
    global SOURCE_DIR, MANUAL_PAGE, BENCH
    source_dir, karvex = take_arguments("documents.py SOURCE_DIR PATH_TO_KARVEX [--man KARVEX.1] "
                                        "[--bench KARVEX_BENCH] [unittest options]", 2)
    SOURCE_DIR = os.path.abspath(source_dir)
    for option in ("--man", "--bench"):
        if option in sys.argv[1:-1]:
            at = sys.argv.index(option)
            if option == "--man":
                MANUAL_PAGE = sys.argv[at + 1]
            else:
                BENCH = sys.argv[at + 1]
            del sys.argv[at:at + 2]
    raise SystemExit(0 if run_tests(karvex=Program([karvex])) else 1)


if __name__ == "__main__":
    main()
