"""Every relative link in the repository's Markdown files points at a file or
folder that exists, and a link to a heading (`#anchor`, in the same file or in
another Markdown file) names a heading there, spelled as GitHub spells its
anchors.

Usage: markdown_links.py ROOT [unittest options]

The files are the *.md files that git tracks under ROOT (every *.md outside
build/ and .git/ when ROOT is not a git work tree).  markdown-it (Debian:
python3-markdown-it) parses them as CommonMark with tables; the links are
those it renders, images included, and the `src`/`href` attributes of raw
HTML.  Targets with a scheme (https:, mailto:) are left alone.
"""

import os
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest
import urllib.parse

try:
    from markdown_it import MarkdownIt
except ImportError:
    # CTest runs it on the interpreter configure chose (Python3_EXECUTABLE).
    sys.exit("markdown_links.py needs markdown-it for %s (Debian: python3-markdown-it)"
             % sys.executable)

ROOT = None

PARSER = MarkdownIt("commonmark").enable("table")
HTML_LINK = re.compile(r"\b(?:src|href)\s*=\s*[\"']([^\"']+)[\"']", re.IGNORECASE)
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


def html_links(first_line, html):
    for match in HTML_LINK.finditer(html):
        yield first_line + html.count("\n", 0, match.start()), match.group(1)


def inline_children(token):
    """(line number, child) of every child of an inline token but its line
    breaks."""
    line = token.map[0] + 1
    for child in token.children:
        if child.type in ("softbreak", "hardbreak"):
            line += 1
        else:
            yield line, child


def links(tokens):
    """(line number, target) of every link, image and HTML attribute."""
    for token in tokens:
        if token.type == "html_block":
            yield from html_links(token.map[0] + 1, token.content)
        if token.type != "inline":
            continue
        for line, child in inline_children(token):
            if child.type == "link_open":
                yield line, child.attrGet("href")
            elif child.type == "image":
                yield line, child.attrGet("src")
            elif child.type == "html_inline":
                yield from html_links(line, child.content)


def anchors(tokens):
    """GitHub's anchor of every heading: its text in lower case, without
    punctuation, its spaces turned into hyphens; repeats numbered."""
    seen = {}
    for heading, inline in zip(tokens, tokens[1:]):
        if heading.type != "heading_open":
            continue
        text = "".join(child.content for child in inline.children
                       if child.type in ("text", "code_inline"))
        name = re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")
        count = seen.get(name, 0)
        seen[name] = count + 1
        yield name if count == 0 else "%s-%d" % (name, count)


def broken_links(root):
    """'file:line: target: what is wrong' for every relative link that
    points at nothing."""
    problems = []
    parsed = {}

    def tokens_of(path):
        if path not in parsed:
            with open(path, encoding="utf-8") as file:
                parsed[path] = PARSER.parse(file.read())
        return parsed[path]

    for name in markdown_files(root):
        source = os.path.join(root, name)
        for number, target in links(tokens_of(source)):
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
                if fragment.lower() not in set(anchors(tokens_of(resolved))):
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
                <img src="bench/gone.png"> `[code](nowhere.md)` [by reference][ref]

                | table | [cell](docs/none.md) |
                | --- | --- |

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
                "README.md:8: docs/none.md: no such file",
            ])


class Repository(unittest.TestCase):
    def test_every_relative_link_resolves(self):
        self.assertTrue(markdown_files(ROOT), "no Markdown files under " + ROOT)
        self.assertEqual(broken_links(ROOT), [])


if __name__ == "__main__":
    ROOT = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
