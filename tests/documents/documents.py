"""The facts that the README and the manual page both state, held to each
other and to what the program does: the exit statuses with the messages on
standard error, the screens, and the figures of the failure report and the
stress test (with docs/behaviour.md, the failure report's home), each
figure read from the constant in the sources that makes it.  Beside them:
the README's table of needs against tools/packages.list, and no date or
load average in a reference page (they belong in docs/measurements.md).

Usage: documents.py SOURCE_DIR PATH_TO_KARVEX [unittest options]

The README is read with markdown-it, the manual page
(packaging/karvex.1.in) as the few roff requests it uses.
"""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "end_to_end"))
from bad_input import ADDRESS_LIMIT, first_bytes, read_then_close, run_limited, stdin_a_folder
from karvex_e2e import (BANNER, COUNT_PROMPT, DUMP_PROMPT, SANITIZED, SIGNALLED, ProgramTest,
                        check_iteration, read_until, run_tests, take_arguments, Program)
from markdown_links import PARSER

SOURCE_DIR = None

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

FONT_REQUESTS = {".B": "B", ".I": "I", ".BR": "BR", ".RB": "RB", ".BI": "BI", ".IB": "IB",
                 ".IR": "IR", ".RI": "RI"}
PLACEHOLDER = "\0"


def unescape(text):
    for escape, character in ((r"\-", "-"), (r"\~", " "), (r"\%", ""), (r"\&", "")):
        text = text.replace(escape, character)
    return text


def roff_line(line):
    """The text of one line of the page, its italic words (the placeholders of
    the messages) as PLACEHOLDER; None for a request without text."""
    if not line.startswith("."):
        return unescape(line)
    request, _, rest = line.partition(" ")
    fonts = FONT_REQUESTS.get(request)
    if fonts is None:
        return None
    words = [unescape(word.strip('"')) for word in re.findall(r'"[^"]*"|\S+', rest)]
    if len(fonts) == 1:
        words = [" ".join(words)]
    return "".join(PLACEHOLDER if fonts[i % len(fonts)] == "I" else word
                   for i, word in enumerate(words))


class ManualPage:
    def __init__(self):
        with open(os.path.join(SOURCE_DIR, "packaging", "karvex.1.in"), encoding="utf-8") as file:
            lines = file.read().splitlines()
        self.sections = {}
        self.examples = []
        name, example = None, None
        for line in lines:
            if line.startswith(".SH "):
                name = line[4:].strip('"')
                self.sections[name] = []
            elif line == ".nf":
                example = []
            elif line == ".fi":
                self.examples.append(example)
                example = None
            elif example is not None:
                example.append(unescape(line))
            elif name:
                self.sections[name].append(line)

    def tags(self, name):
        """The tags of the section's .TP paragraphs."""
        lines = self.sections[name]
        return [roff_line(lines[i + 1]) for i, line in enumerate(lines) if line == ".TP"]

    def text(self):
        """All its text in one line, the examples left out."""
        lines = (roff_line(line) for lines in self.sections.values() for line in lines)
        return " ".join(" ".join(line for line in lines if line).split()).replace(PLACEHOLDER, "")


def statuses(text):
    """The statuses a cell or tag names; "128 + N", the rule for the other
    signals, is no status of its own."""
    return tuple(int(number) for number in re.findall(r"\d+", text.replace("128 + N", "")))


def message_pattern(template):
    """A regular expression for the messages a template with PLACEHOLDERs
    stands for."""
    return "".join(".+?" if piece == PLACEHOLDER else re.escape(piece)
                   for piece in re.split("(%s)" % PLACEHOLDER, template))


# ---- The tests ----------------------------------------------------------------------

DOCUMENTED_STATUSES = {0, 1, 129, 130, 131, 134, 141, 143}
# The statuses this test makes the program give; 131 (SIGQUIT) and 134 (the
# runtime's abort, and SIGABRT) are held by the tests named below.
OBSERVED_STATUSES = {0, 1, 129, 130, 141, 143}
# Messages of the table that need a run this test does not make, and where
# each is held.
HELD_ELSEWHERE = (
    # an address space too small for the team: bad_input.py test_no_room_for_the_team
    "OMP: Error #34",
    # test_refused_counts_are_shown_as_typed below
    "a count cannot be negative",
    # a full /dev/shm: reliability.py test_a_full_dev_shm_is_reported_and_leaves_nothing
    "/dev/shm",
)


class ExitStatus(ProgramTest):
    @classmethod
    def setUpClass(cls):
        # The README's table: status, when, message (in a code span, its
        # placeholders in capitals, or "nothing").
        cls.readme = []
        for status, when, message in table_rows(section(readme_tokens(),
                                                        "Exit status and messages")):
            spans = [child.content for child in message.children if child.type == "code_inline"]
            template = None
            if message.content != "nothing":
                template = re.sub(r"\b(N|B|REASON)\b", PLACEHOLDER, spans[0])
            cls.readme.append((statuses(status.content), when.content, template))
        page = ManualPage()
        cls.page_statuses = [statuses(tag) for tag in page.tags("EXIT STATUS")]
        cls.page_messages = page.tags("DIAGNOSTICS")

    def test_the_readme_and_the_manual_page_give_the_same_statuses_and_messages(self):
        listed = {status for row in self.readme for status in row[0]}
        self.assertEqual(listed, DOCUMENTED_STATUSES)
        self.assertEqual({status for tag in self.page_statuses for status in tag}, listed)
        self.assertEqual(sorted(row[2] for row in self.readme if row[2]),
                         sorted(self.page_messages))

    def observed(self):
        """(status, standard error) of a run that ends in each documented way,
        the status as a shell shows it."""
        runs = [self.karvex.run(b"x\n", timeout=60), self.karvex.run(b"n\n1\nn\n", timeout=60),
                self.karvex.run(b"n\n99999999999999999999999\ny\n", timeout=60)]
        if not SANITIZED:  # a sanitizer reserves terabytes of address space
            runs.append(run_limited(self.karvex, b"n\n2147483647\ny\n", ADDRESS_LIMIT))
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
            read_until(process, [b"[Y/N]?"], timeout=60)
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
            rows = [row for row in self.readme if status in row[0]]
            self.assertTrue(rows, status)
            if status > 128:
                # A signal, which the table names.
                name = signal.Signals(status - 128).name
                self.assertTrue(any(name in when for _, when, _ in rows), (status, rows))
            if not err:
                self.assertTrue(any(template is None for *_, template in rows), status)
                continue
            matching = [template for *_, template in rows
                        if template and re.fullmatch(message_pattern(template) + "\n", err)]
            self.assertEqual(len(matching), 1, (status, err))
        # Every message of the table was seen.
        messages = {template for *_, template in self.readme if template}
        seen = {template for template in messages for _, err in observed
                if re.fullmatch(message_pattern(template) + "\n", err)}
        skipped = {t for t in messages if "memory" in t} if SANITIZED else set()
        skipped |= {t for t in messages if any(held in t for held in HELD_ELSEWHERE)}
        self.assertEqual(seen | skipped, messages)

    def test_refused_counts_are_shown_as_typed(self):
        for typed, reason in ((b"-5", "a count cannot be negative"),
                              (b"99999999999999999999999", "the largest count accepted is "
                               "2147483647")):
            with self.subTest(typed=typed):
                run = self.karvex.run(b"n\n" + typed + b"\nn\n", timeout=60)
                self.assertEqual((run.returncode, run.stderr.decode()),
                                 (1, "karvex: cannot sort %s elements: %s\n" %
                                  (typed.decode().strip(), reason)))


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
        for example in ManualPage().examples:
            for line in example:
                self.assertTrue(any(screen.startswith(line.rstrip()) for screen in screens),
                                line)
        stress_lines = self.blocks[2].splitlines()[2:]
        self.assertIn(stress_lines, ManualPage().examples)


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
                self.assertLessEqual(lists[part], above, part)
            self.assertLessEqual(listed, set().union(*(lists[part] for part in parts)), parts)
        self.assertEqual(named, set(lists))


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


class ReferencePages(unittest.TestCase):
    def test_no_reference_page_gives_a_date_or_a_load(self):
        pages = ["README.md"] + ["docs/" + name for name in
                                 sorted(os.listdir(os.path.join(SOURCE_DIR, "docs")))
                                 if name.endswith(".md") and name != "measurements.md"]
        found = []
        for name in pages:
            with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
                found += dated_lines(name, file.read())
        self.assertEqual(found, [])

    def test_the_check_finds_dates_and_loads(self):
        text = ("Run on 2026-12-24 at load 5 to 9.\nIn December 2026, a load average of 40.\n"
                "It loads libomp; see [the record](measurements.md#2026-12-24-ci).\n"
                "<!-- generated by report.py -->\nload 0.2 to 6.8\n"
                "<!-- end of the generated table -->\n")
        self.assertEqual([line.split(":")[1] for line in dated_lines("page", text)], ["1", "2"])


def flat(text):
    return " ".join(text.split())


def constant(path, name):
    """The integer value of `inline constexpr ... name = value;` in a source."""
    with open(os.path.join(SOURCE_DIR, path), encoding="utf-8") as file:
        match = re.search(r"constexpr [\w:]+ %s = ([\d']+);" % name, file.read())
    if match is None:
        raise AssertionError("%s has no constant %s" % (path, name))
    return int(match.group(1).replace("'", ""))


def random_count_range():
    """The powers of ten of random_size_range() in driver/common.cpp."""
    with open(os.path.join(SOURCE_DIR, "driver", "common.cpp"), encoding="utf-8") as file:
        body = file.read().split("random_size_range() {", 1)[1].split("}", 1)[0]
    low, high = (10**int(power) for power in re.findall(r"std::pow\(10\.0, (\d+)\)", body))
    return low, high


class Figures(unittest.TestCase):
    """Figures that several documents state, each read from the constant of
    the sources that makes it, so that a change of the constant fails here
    until every document says the same."""

    def facts(self):
        threads = constant("sorting/karvex", "karvex_threads")
        largest = constant("testdata/init.hpp", "max_count")
        dump = constant("driver/driver.hpp", "failure_dump_limit")
        low, high = random_count_range()
        return (
            ("failed at pos: ", ("README.md", "man", "docs/behaviour.md")),
            ("up to %d elements" % dump, ("README.md", "man", "docs/behaviour.md")),
            ("between {:,} and {:,}".format(low, high), ("README.md", "man")),
            ("{:,}".format(largest), ("README.md", "docs/behaviour.md")),
            ("above %d" % largest, ("man",)),
            ("team of %d threads" % threads, ("README.md", "man")),
        )

    def test_each_document_states_the_figures(self):
        texts = {"man": ManualPage().text()}
        for name in ("README.md", "docs/behaviour.md"):
            with open(os.path.join(SOURCE_DIR, name), encoding="utf-8") as file:
                texts[name] = flat(file.read())
        for fact, documents in self.facts():
            for document in documents:
                self.assertIn(fact, texts[document], document)


def main():
    global SOURCE_DIR
    source_dir, karvex = take_arguments("documents.py SOURCE_DIR PATH_TO_KARVEX [unittest options]",
                                        2)
    SOURCE_DIR = os.path.abspath(source_dir)
    raise SystemExit(0 if run_tests(karvex=Program([karvex])) else 1)


if __name__ == "__main__":
    main()
