"""Every repository path that a document names exists in the tree: the
words of the code spans and code blocks of README.md, docs/*.md and
bench/RESULTS.md, and the words of the manual page (packaging/karvex.1.in).
The links of the Markdown files are markdown_links.py's.

Usage: paths.py ROOT [unittest options]

A word is a repository path when its first component is a folder or file at
the top of the tree (`tests/end_to_end/reliability.py`, `CMakeLists.txt`),
or when it is under the installed documentation, /usr/share/doc/karvex/,
which holds the README and docs/ as the tree does.  Words with a wildcard or
a placeholder (`*_test.cpp`, `PRESET-all.json`, `DIR`) name no one file and
are left alone, and so are build/ and other folders that are not in the tree.
A path with a line (`sorting/karvex:50`) names a line the file has; in the
recipes of docs/development.md, where a code span names a symbol and the
next one its place (`karvex_threads` (`sorting/karvex:50`)), the line holds
the symbol, so that a place that moved fails here.
"""

import os
import re
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from markdown_links import PARSER, inline_children  # noqa: E402

ROOT = None
PAGES = ("README.md", "docs/*.md", "bench/RESULTS.md")
MANUAL_PAGE = "packaging/karvex.1.in"
INSTALLED_DOCS = "/usr/share/doc/karvex/"
# A placeholder in capitals (DIR, PRESET, NAME) or a wildcard.
NO_ONE_FILE = re.compile(r"[*?<>{}$]|\b[A-Z]{3,}\b(?!\.)")


def pages(root):
    found = []
    for pattern in PAGES:
        folder, _, name = pattern.rpartition("/")
        where = os.path.join(root, folder)
        if "*" in name:
            found += sorted(os.path.join(folder, f) for f in os.listdir(where) if f.endswith(".md"))
        elif os.path.exists(os.path.join(root, pattern)):
            found.append(pattern)
    return found


PLACE = re.compile(r"^(.+?):(\d+)$")


def symbol_places(text):
    """(line, symbol, path:line) of each code span that names a symbol
    followed, in its paragraph, by the code span of its place."""
    for token in PARSER.parse(text):
        if token.type != "inline":
            continue
        spans = [(line, child.content) for line, child in inline_children(token)
                 if child.type == "code_inline"]
        for (line, symbol), (_, place) in zip(spans, spans[1:]):
            if not re.search(r"[/:]", symbol) and PLACE.match(place):
                yield line, symbol.split("(")[0], place


def words_of_markdown(text):
    """(line, word) of every word of a code span or code block."""
    tokens = PARSER.parse(text)
    for token in tokens:
        if token.type in ("code_block", "fence"):
            for offset, line in enumerate(token.content.splitlines()):
                for word in line.split():
                    yield token.map[0] + 1 + offset, word
        if token.type != "inline":
            continue
        for line, child in inline_children(token):
            if child.type == "code_inline":
                for word in child.content.split():
                    yield line, word


def words_of_roff(text):
    for number, line in enumerate(text.splitlines(), 1):
        for word in line.replace("\\-", "-").replace("\\&", "").split():
            yield number, word.strip('"')


def repository_path(word, top):
    """The path in the tree that word names, or None when it names none."""
    word = word.split("#", 1)[0].strip("()[],;:.'`\"")
    if word.startswith(INSTALLED_DOCS):
        word = word[len(INSTALLED_DOCS):]
    if "/" not in word or NO_ONE_FILE.search(word) or "=" in word:
        return None
    return word if word.split("/", 1)[0] in top else None


def missing_paths(root):
    """'file:line: path' for every path a document names that the tree
    lacks."""
    top = {name for name in os.listdir(root) if name not in (".git", "build")}
    problems = []
    named = [(name, words_of_markdown) for name in pages(root)]
    if os.path.exists(os.path.join(root, MANUAL_PAGE)):
        named.append((MANUAL_PAGE, words_of_roff))
    for name, words in named:
        with open(os.path.join(root, name), encoding="utf-8") as file:
            text = file.read()
        for number, word in words(text):
            path = repository_path(word, top)
            if path is None:
                continue
            place = PLACE.match(path)
            path, at = (place.group(1), int(place.group(2))) if place else (path, None)
            if not os.path.exists(os.path.join(root, path)):
                problems.append("%s:%d: %s" % (name, number, path))
            elif at is not None and not 0 < at <= len(lines_of(root, path)):
                problems.append("%s:%d: %s has no line %d" % (name, number, path, at))
        if words is not words_of_markdown:
            continue
        for number, symbol, place in symbol_places(text):
            path, at = PLACE.match(place).groups()
            lines = lines_of(root, path) if os.path.isfile(os.path.join(root, path)) else []
            if not (0 < int(at) <= len(lines) and symbol in lines[int(at) - 1]):
                problems.append("%s:%d: %s is not on %s" % (name, number, symbol, place))
    return problems


def lines_of(root, path):
    with open(os.path.join(root, path), encoding="utf-8") as file:
        return file.read().splitlines()


class Checker(unittest.TestCase):
    """The check itself, on a small tree that names a missing file in each
    kind of place among paths that exist and words that name no file."""

    def test_finds_exactly_the_missing_paths(self):
        files = {
            "README.md": """\
                # Title
                See `tools/run.sh --all` and `tests/gone.py`, [not code](tests/gone.py),
                `docs/*.md`, `build/gcc/karvex`, `bench/PRESET-all.json`, `sorting/`,
                `tools/run.sh:2`, `tools/run.sh:3`, `go` (`tools/run.sh:1`), `stop`
                (`tools/run.sh:1`).

                    python3 tests/check.py build/gcc
                    python3 tests/missing.py
                """,
            "docs/guide.md": "Back to [the top](../README.md); `tools/old.sh` (`docs/guide.md`).\n",
            "packaging/karvex.1.in": ".I /usr/share/doc/karvex/docs/guide.md\n"
                                     ".I /usr/share/doc/karvex/docs/none.md\n"
                                     "run tools/run.sh\n",
            "tools/run.sh": "go\nstay\n", "tests/check.py": "", "sorting/karvex": "",
        }
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as file:
                    file.write(textwrap.dedent(text))
            self.assertEqual(sorted(missing_paths(root)), [
                "README.md:2: tests/gone.py",
                "README.md:4: stop is not on tools/run.sh:1",
                "README.md:4: tools/run.sh has no line 3",
                "README.md:8: tests/missing.py",
                "docs/guide.md:1: tools/old.sh",
                "packaging/karvex.1.in:2: docs/none.md",
            ])


class Repository(unittest.TestCase):
    def test_every_named_path_exists(self):
        self.assertEqual(missing_paths(ROOT), [])


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
