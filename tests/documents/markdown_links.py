"""Every relative link in the repository's Markdown files points at a file or
folder that exists, and a link to a heading (`#anchor`, in the same file or in
another Markdown file) names a heading there, spelled as GitHub spells its
anchors.

Usage: markdown_links.py ROOT [unittest options]

The files are the *.md files that git tracks under ROOT (every *.md outside
build/ and .git/ when ROOT is not a git work tree).  Links are the inline
links and images `[text](target)`, reference definitions `[label]: target`
and HTML `src`/`href` attributes; code blocks and code spans are not read,
and targets with a scheme (https:, mailto:) are left alone.
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest
import urllib.parse

ROOT = None

INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+(?:\"[^\"]*\"|'[^']*'))?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"\b(?:src|href)\s*=\s*[\"']([^\"']+)[\"']", re.IGNORECASE)
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
HEADING = re.compile(r"^ {0,3}#{1,6}[ \t]+(.*?)(?:[ \t]+#+)?[ \t]*$")
SCHEME = re.compile(r"^(?:[A-Za-z][A-Za-z0-9+.-]*:|//)")


def markdown_files(root):
    try:
        listed = subprocess.run(["git", "-C", root, "ls-files", "-z", "--", "*.md"],
                                capture_output=True, check=True).stdout
        return sorted(name for name in listed.decode().split("\0") if name)
    except (OSError, subprocess.CalledProcessError):
        found = []
        for folder, subfolders, files in os.walk(root):
            subfolders[:] = [d for d in subfolders
                             if d != ".git" and not (folder == root and d == "build")]
            found += [os.path.relpath(os.path.join(folder, f), root)
                      for f in files if f.endswith(".md")]
        return sorted(found)


def prose_lines(text):
    """(line number, line) of every line outside code blocks."""
    fence = None
    previous_blank = True
    in_indented_code = False
    for number, line in enumerate(text.splitlines(), 1):
        blank = not line.strip()
        if fence:
            if line.lstrip().startswith(fence):
                fence = None
            previous_blank = blank
            continue
        opening = FENCE.match(line)
        if opening:
            fence = opening.group(1)
            continue
        indented = line.startswith("    ") or line.startswith("\t")
        in_indented_code = not blank and indented and (previous_blank or in_indented_code)
        previous_blank = blank
        if in_indented_code:
            continue
        yield number, line


def anchor(heading):
    """GitHub's anchor for a heading's text: the rendered text in lower case,
    without punctuation, its spaces turned into hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").replace("*", "")
    text = re.sub(r"[^\w\- ]", "", text.strip().lower())
    return text.replace(" ", "-")


def anchors(text):
    seen = {}
    for _, line in prose_lines(text):
        match = HEADING.match(line)
        if match:
            name = anchor(match.group(1))
            count = seen.get(name, 0)
            seen[name] = count + 1
            yield name if count == 0 else "%s-%d" % (name, count)


def links(text):
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub(lambda span: " " * len(span.group(0)), line)
        for pattern in (INLINE_LINK, REFERENCE, HTML_LINK):
            for match in pattern.finditer(line):
                yield number, match.group(1).strip("<>")


def broken_links(root):
    """'file:line: target: what is wrong' for every relative link that
    points at nothing."""
    problems = []
    texts = {}

    def text_of(path):
        if path not in texts:
            with open(path, encoding="utf-8") as file:
                texts[path] = file.read()
        return texts[path]

    for name in markdown_files(root):
        source = os.path.join(root, name)
        for number, target in links(text_of(source)):
            if SCHEME.match(target):
                continue
            path, _, fragment = urllib.parse.unquote(target).partition("#")
            if not path:
                resolved = source
            elif path.startswith("/"):
                resolved = os.path.join(root, path.lstrip("/"))
            else:
                resolved = os.path.join(os.path.dirname(source), path)
            where = "%s:%d: %s" % (name, number, target)
            if not os.path.exists(resolved):
                problems.append(where + ": no such file")
            elif fragment and resolved.endswith(".md") and os.path.isfile(resolved):
                if fragment.lower() not in set(anchors(text_of(resolved))):
                    problems.append(where + ": no such heading")
    return problems


class Checker(unittest.TestCase):
    """The checker itself, on a small tree with one broken link of each kind
    among links that resolve and text that only looks like links."""

    def test_finds_exactly_the_broken_links(self):
        files = {
            "README.md": """\
                # Title
                [doc](docs/guide.md) and [a heading](docs/guide.md#the-sort-internalkarvex),
                ![plot](bench/plot.png "the plot") [folder](bench/) [here](#title)
                [second](docs/guide.md#usage-1) [web](https://example.org/none.md)
                [gone](docs/missing.md) [bad heading](docs/guide.md#nowhere)
                <img src="bench/gone.png"> `[code](nowhere.md)`

                [ref]: docs/guide.md

                    [indented code](nowhere.md)

                ```
                [fenced code](nowhere.md)
                ```
                """,
            "docs/guide.md": """\
                ## The sort: `internal::karvex`
                ## Usage
                ## Usage
                Back to [the top](../README.md#title).
                """,
            "bench/plot.png": "",
        }
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(root, name)), exist_ok=True)
                with open(os.path.join(root, name), "w", encoding="utf-8") as file:
                    file.write(textwrap.dedent(text))
            self.assertEqual(broken_links(root), [
                "README.md:5: docs/missing.md: no such file",
                "README.md:5: docs/guide.md#nowhere: no such heading",
                "README.md:6: bench/gone.png: no such file",
            ])


class Repository(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        self.assertTrue(markdown_files(ROOT), "no Markdown files under " + ROOT)
        self.assertEqual(broken_links(ROOT), [])


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
