"""The program's output in one place: the banner, the prompts, the single
run's result line and the stress-test iteration, passed and failed, and the
messages on standard error (MESSAGES, with the OpenMP runtimes' own when
the team cannot start); how a stream is held to them as it arrives, and the
parse of a stress iteration.

Every test that reads the program's output, bench/stress_builds.py and
tools/soak.sh take the texts from here, so that a change of wording lands in
driver/ and in this file; tests/documents/facts.py holds the documents'
copies of the messages to MESSAGES.

A Text is one piece of output as the program writes it, its variable parts
written {name}; FIELDS says what each name may hold.  A Reader matches a
descriptor's bytes against the Texts it is told to expect next, character by
character as they arrive, and fails at the first one that cannot belong to
them, naming what it expected and what it got; each wait has its own bound.

As a command it reads a stress test on standard input and prints one row per
iteration, "COUNT T_STD T_PAR passed|failed" (tools/soak.sh reads these):

    python3 tests/support/karvex_output.py iterations [--no-banner]
"""

import os
import re
import select
import sys
import time

# What a field may hold: the characters of its run, and the run's pattern.
DIGITS = ("0-9", r"\d+")
SIGNED = ("-0-9", r"-?\d+")
FIXED = ("0-9.", r"\d+\.\d\d")
SIGNED_FIXED_OR_NA = ("-0-9.n/a", r"-?\d+\.\d\d|n/a")
FIXED_OR_NA = ("0-9.n/a", r"\d+\.\d\d|n/a")
COLOUR = ("\x1b\\[0-9;m", r"(?:\x1b\[[0-9;]*m)?")  # an ANSI colour on a terminal, else nothing
ELEMENTS = ("-0-9 ", r"(?:-?\d+ )*")
TYPED = ("-+0-9.", r"[-+]?\d+(?:\.\.\.)?")  # a count as typed, its first digits of a long one
REASON = ("^\n", r"[^\n]+")  # the system's text for an error

FIELDS = {
    "count": DIGITS, "time": SIGNED, "depth": DIGITS, "position": DIGITS,
    "t_std": SIGNED, "t_par": SIGNED, "colour": COLOUR,
    "diff": FIXED, "ratio": SIGNED_FIXED_OR_NA, "speedup": FIXED_OR_NA,
    "elements": ELEMENTS, "typed": TYPED, "bytes": DIGITS, "largest": DIGITS,
    "reason": REASON,
}
INTEGER_FIELDS = {DIGITS, SIGNED}


class Text:
    """One piece of output: literal text and {name} fields."""

    def __init__(self, template, **fields):
        self.template = template
        self.kinds = dict(FIELDS, **fields)
        self.parts = re.split(r"\{(\w+)\}", template)  # literal, name, literal, ...
        self.runs = {name: re.compile("[%s]*" % self.kinds[name][0]) for name in self.parts[1::2]}
        self.pattern = "".join(
            re.escape(part) if i % 2 == 0 else "(?P<%s>%s)" % (part, self.kinds[part][1])
            for i, part in enumerate(self.parts))

    def __str__(self):
        return self.template

    def format(self, **values):
        """The text with each field's value."""
        return self.template.format(**values)

    def scan(self, data, start, ended):
        """Matches data from start: (end, fields) when the whole text is
        there, "more" when what has come can still begin it, None when it
        cannot."""
        at, fields = start, {}
        for i, part in enumerate(self.parts):
            if i % 2 == 0:
                have = data[at:at + len(part)]
                if not part.startswith(have):
                    return None
                if len(have) < len(part):
                    return None if ended else "more"
                at += len(part)
                continue
            end = self.runs[part].match(data, at).end()
            if end == len(data) and not ended:
                return "more"
            value = data[at:end]
            if not re.fullmatch(self.kinds[part][1], value):
                return None
            fields[part] = int(value) if self.kinds[part] in INTEGER_FIELDS else value
            at = end
        return at, fields


class End:
    """The end of the output, expected like a text."""

    def __str__(self):
        return "the end of the output"

    def scan(self, data, start, ended):
        if start < len(data):
            return None
        return (start, {}) if ended else "more"


END = End()

# ---- The texts --------------------------------------------------------------------

BANNER = Text("Karvex v.1.00 by Doranek\n\n")
MODE_PROMPT = Text("Do you want to run stress test first [Y/N]?")
LINE_END = Text("\n")  # after the mode's answer, and an iteration's empty line
START = (BANNER, MODE_PROMPT, LINE_END)

COUNT_PROMPT = Text("Enter the number of data items N = ")
RESULT = Text("Execution Time: {time} ms depth = {depth} (verification: passed...)\n")
DUMP_PROMPT = Text("Do you want to output the array [Y/N]?")
ARRAY = Text("{elements}\n")  # the dump on Y, and the failure report's

SORTING = Text("sorting an array...\n")
# The line of the two times, in the two parts the program writes with the
# parallel sort between them; the colour of the verdict changes between.
STD_TIME = Text("array size = {count} execution time (std::sort): {t_std} ms ")
PAR_TIME = Text("{colour}<--> (internal::karvex): {t_par} ms \n")
PASSED = Text("verification: passed... [ time_diff: {diff} ms (ratio: {ratio}% "
              "({speedup}x faster)) depth = {depth} ]\n")
FAILED = Text("verification: failed at pos: {position}\n")
ITERATION = (SORTING, STD_TIME, PAR_TIME, PASSED, LINE_END)
FAILED_ITERATION = (SORTING, STD_TIME, PAR_TIME, FAILED, ARRAY, LINE_END)

# ---- Standard error ------------------------------------------------------------

# The program's messages, each one line on standard error before it ends
# with status 1.  A new message is one Text here and its entry in MESSAGES;
# the manual page's DIAGNOSTICS names it with the placeholders of
# PLACEHOLDERS.
REFUSED_NEGATIVE = Text("karvex: cannot sort {typed} elements: a count cannot be negative\n")
REFUSED_ABOVE = Text("karvex: cannot sort {typed} elements: the largest count accepted is "
                     "{largest}\n")
NO_MEMORY = Text("karvex: cannot obtain memory for {count} elements ({bytes} bytes)\n")
WRITE_FAILED = Text("karvex: cannot write to standard output: {reason}\n")
READ_FAILED = Text("karvex: cannot read standard input: {reason}\n")
NO_REGISTRATION = Text("karvex: cannot register the OpenMP runtime in /dev/shm: {reason}\n")
MESSAGES = (REFUSED_NEGATIVE, REFUSED_ABOVE, NO_MEMORY, WRITE_FAILED, READ_FAILED, NO_REGISTRATION)
# How the documents write each field of a message; {largest} is the largest
# count, which they give as a figure.
PLACEHOLDERS = {"typed": "N", "count": "N", "bytes": "B", "reason": "REASON"}

# What the OpenMP runtimes write, before the banner, when the team of
# threads cannot start: LLVM's libomp (then status 134), GNU libgomp (after
# an empty line, then status 1).
NO_TEAM_LIBOMP = Text("OMP: Error #34: System unable to allocate necessary resources for OMP "
                      "thread:\n")
NO_TEAM_LIBGOMP = Text("\nlibgomp: Thread creation failed: ")


def message(err):
    """(text, fields) of the one message of MESSAGES that err is; None when
    it is none of them."""
    for text in MESSAGES:
        match = re.fullmatch(text.pattern, err)
        if match:
            return text, match.groupdict()
    return None


def whole(text, data):
    """The fields of data (bytes or str) when it is text and nothing else,
    else None."""
    if isinstance(data, bytes):
        data = data.decode("latin-1")
    found = text.scan(data, 0, True)
    return found[1] if isinstance(found, tuple) and found[0] == len(data) else None


def literal(*texts):
    """The texts without fields, as one string."""
    return "".join(text.template for text in texts)


def pattern(*texts):
    """A regular expression for the texts one after the other."""
    return "".join(text.pattern for text in texts)


def comparison(t_std, t_par):
    """The difference, ratio and speed-up that a passed iteration prints for
    its two times."""
    diff = "%.2f" % abs(t_std - t_par)
    if t_std > 0 and t_par > 0:
        q = t_par / t_std
        return diff, "%.2f" % ((q - 1) * 100), "%.2f" % (1 / q)
    return diff, "n/a", "n/a"


# ---- Reading ----------------------------------------------------------------------

# Seconds on a loaded two-core machine for what the program does before each
# text: start up; generate the largest random array and
# copy it; sort it, with either sort; write text that needs no work first.
STARTING = 30
GENERATING = 90
SORTING_ONE = 120
PROMPTLY = 20
# The texts that come after such work: how long they may take, and what the
# program does before them.
WAITS = {
    BANNER: (STARTING, "banner (after the start-up)"),
    SORTING: (GENERATING, "first line of an iteration (after generating its array)"),
    STD_TIME: (SORTING_ONE, "std::sort's time (after the baseline sort)"),
    PAR_TIME: (SORTING_ONE, "internal::karvex's time (after the parallel sort and the check)"),
}


class Reader:
    """A program's output read from a descriptor (or given whole as text) and
    matched against the texts expected next as it arrives.  With crlf, every
    line must end in CR LF, which is read as LF."""

    def __init__(self, fd=None, text=None, crlf=False, slowdown=1):
        self.fd, self.crlf, self.slowdown = fd, crlf, slowdown
        self.data = text or ""
        self.ended = fd is None
        self.pos = 0
        self.held = b""  # a CR whose LF has not come yet

    def got(self, start):
        end = self.data.find("\n", start)
        return self.data[start:] if end < 0 else self.data[start:end + 1]

    def expect(self, *texts, timeout, waiting_for):
        """The fields of the first of texts that the output holds next; fails
        as soon as what came cannot begin any of them, when the output ends
        before one is complete, or when timeout seconds pass first."""
        bound = timeout * self.slowdown
        deadline = time.monotonic() + bound
        expected = " or ".join(repr(str(text)) for text in texts)
        if self.pos > 1 << 20:  # what is matched already is of no more use
            self.data, self.pos = self.data[self.pos:], 0
        checked = None
        while True:
            # A long line (a dump) is looked at again only once its end may
            # have come.
            if (checked is None or self.ended or len(self.data) - self.pos <= 4096
                    or "\n" in self.data[checked:]):
                results = [text.scan(self.data, self.pos, self.ended) for text in texts]
                for text, result in zip(texts, results):
                    if isinstance(result, tuple):
                        self.pos, fields = result
                        fields["text"] = text
                        return fields
                if "more" not in results:
                    raise AssertionError("expected %s (%s), got %r"
                                         % (expected, waiting_for, self.got(self.pos)[:400]))
            checked = len(self.data)
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([self.fd], [], [], remaining)[0]:
                raise AssertionError("no %s within %g s: expected %s, got so far %r"
                                     % (waiting_for, bound, expected, self.got(self.pos)[:400]))
            self.read_chunk()

    def read_chunk(self):
        try:
            chunk = os.read(self.fd, 1 << 16)
        except OSError:  # a terminal whose other side has closed
            chunk = b""
        if not chunk:
            self.ended = True
        chunk, self.held = self.held + chunk, b""
        if self.crlf:
            if chunk.endswith(b"\r") and not self.ended:
                chunk, self.held = chunk[:-1], b"\r"
            unpaired = chunk.replace(b"\r\n", b"")
            if b"\r" in unpaired or b"\n" in unpaired:
                raise AssertionError("line ends other than CR LF: %r" % chunk[:200])
            chunk = chunk.replace(b"\r\n", b"\n")
        self.data += chunk.decode("latin-1")

    def read_sequence(self, sequences, waits=None):
        """Reads one of sequences of texts, all alike up to where they part:
        at each step the texts that the sequences still read possible there
        are expected, each with its wait from waits (a text: its timeout and
        what it waits for), or as text that follows at once.  The fields of
        all, with the sequence read as "sequence"."""
        waits = {**WAITS, **(waits or {})}
        fields, at, candidates = {}, 0, list(sequences)
        while True:
            texts = list(dict.fromkeys(sequence[at] for sequence in candidates))
            timeout, what = max(waits.get(text, (PROMPTLY, "text that follows at once"))
                                for text in texts)
            found = self.expect(*texts, timeout=timeout, waiting_for=what)
            fields.update(found)
            candidates = [sequence for sequence in candidates if sequence[at] is found["text"]]
            at += 1
            for sequence in candidates:
                if len(sequence) == at:
                    del fields["text"]
                    fields["sequence"] = sequence
                    return fields

    def read_start(self):
        """The banner, the mode question and the line end after its answer,
        which the stress test writes out only with its first line, after
        generating the first array."""
        self.read_sequence([START], {LINE_END: (
            GENERATING, "line end after the mode's answer (after generating an array)")})

    def read_iteration(self, may_end=False, waits=None):
        """One stress-test iteration, passed or failed: its fields, with
        passed, and elements (as integers) for a failed one.  With may_end,
        None when the output ends instead."""
        fields = self.read_sequence([ITERATION, FAILED_ITERATION] + [(END,)] * may_end, waits)
        if fields["sequence"] == (END,):
            return None
        fields["passed"] = fields["sequence"] is ITERATION
        if not fields["passed"]:
            fields["elements"] = [int(x) for x in fields["elements"].split()]
        return fields


def parse_iteration(text):
    """The fields of the one stress iteration that text holds, and nothing
    else; AssertionError when it is not one."""
    reader = Reader(text=text)
    fields = reader.read_iteration()
    reader.expect(END, timeout=0, waiting_for="end after one iteration")
    return fields


def main():
    """Prints one row per iteration of the stress test on standard input."""
    if sys.argv[1:] not in (["iterations"], ["iterations", "--no-banner"]):
        sys.exit("usage: karvex_output.py iterations [--no-banner]")
    reader = Reader(sys.stdin.fileno())
    try:
        if "--no-banner" not in sys.argv:
            reader.read_start()
        while True:
            fields = reader.read_iteration()
            print(fields["count"], fields["t_std"], fields["t_par"],
                  "passed" if fields["passed"] else "failed", flush=True)
    except AssertionError as error:
        sys.exit("karvex_output.py: %s" % error)
    except BrokenPipeError:
        sys.exit(0)


if __name__ == "__main__":
    main()
