"""The cross-built Windows executables under Wine: the single-run end-to-end
cases of end_to_end.py, one whole stress-test iteration, and what the build
relies on from the platform (the probe's 12 threads, the colour call failing
on a pipe).

Usage: windows_end_to_end.py BUILD_DIR [unittest options]

BUILD_DIR holds karvex.exe and karvex_windows_probe.exe.  Everything runs in
a throwaway Wine prefix with Wine's debug output off; the prefix's wineserver
and every process in it are ended, and the prefix removed, before the script
exits.  WINE and WINESERVER override where Wine's programs are found, OBJDUMP
the objdump that reads the executables' imports, RUNTIME_DLL the OpenMP
runtime's DLL they import (none: the runtime is linked in).
"""

import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import end_to_end  # noqa: E402
from end_to_end import SingleRun  # noqa: E402,F401  (run here under Wine)
from stress_end_to_end import check_iteration  # noqa: E402

KARVEX = []
PROBE = []
# The OpenMP runtime's DLL that the executables import (RUNTIME_DLL), if any.
RUNTIME_DLL = os.environ.get("RUNTIME_DLL", "").lower()



def wine_program(variable, name):
    found = os.environ.get(variable) or shutil.which(name)
    if not found and os.access("/usr/lib/wine/" + name, os.X_OK):
        found = "/usr/lib/wine/" + name
    if not found:
        sys.exit("windows_end_to_end.py: %s not found (Debian: apt-get install wine64)" % name)
    return found


def start_wine(prefix, wine, wineserver):
    """A fresh prefix, its wineserver kept running and its services started,
    all with their standard streams on /dev/null: a wineserver that a test's
    process started would inherit that process's pipes and hold them open
    for seconds after it ended.  The server outlives the last program of the
    prefix by a minute at most, should this script be killed before it can
    end them."""
    os.environ["WINEPREFIX"] = prefix
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml,winemenubuilder.exe=d"
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, check=True, timeout=300)
    subprocess.run([wineserver, "-p60"], **quiet)
    subprocess.run([wine, "wineboot", "--init"], **quiet)


def stop_wine(prefix, wineserver):
    """Ends every process of the prefix and its wineserver, then removes
    the prefix."""
    try:
        subprocess.run([wineserver, "-k"], stdin=subprocess.DEVNULL, timeout=60)
        subprocess.run([wineserver, "-w"], stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def read_until(process, markers, timeout):
    """Standard output of a running process up to the end of the first
    occurrence of each marker in turn."""
    out = b""
    end = 0
    deadline = time.monotonic() + timeout
    with selectors.DefaultSelector() as selector:
        selector.register(process.stdout, selectors.EVENT_READ)
        for marker in markers:
            while out.find(marker, end) < 0:
                remaining = deadline - time.monotonic()
                if remaining <= 0 or not selector.select(remaining):
                    raise AssertionError("no %r within %d s: %r" % (marker, timeout, out[-300:]))
                chunk = os.read(process.stdout.fileno(), 65536)
                if not chunk:
                    raise AssertionError("output ended before %r: %r" % (marker, out[-300:]))
                out += chunk
            end = out.find(marker, end) + len(marker)
    return out[:end]


class StressTest(unittest.TestCase):
    def test_first_iteration_through_a_pipe(self):
        with subprocess.Popen(KARVEX, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) as process:
            try:
                process.stdin.write(b"Y\n")
                process.stdin.close()
                # The iteration ends with the line end of its verdict and an
                # empty line.
                raw = read_until(process, [b"verification: ", b"\r\n\r\n"], timeout=900)
                # The report is on the pipe while the loop goes on.
                self.assertIsNone(process.poll())
            finally:
                process.kill()
                process.wait(timeout=60)
            errors = process.stderr.read()
        # The colour calls fail on a pipe and leave the text as it is.
        self.assertNotIn(b"\x1b", raw)
        out = end_to_end.fold_line_ends(raw).decode()
        self.assertEqual(check_iteration(self, out), "")
        self.assertEqual(errors, b"")


# DLLs that every Windows installation has.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll",
               "psapi.dll"}


def imported_dlls(program):
    objdump = os.environ.get("OBJDUMP") or "x86_64-w64-mingw32-objdump"
    headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                             check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}


class Platform(unittest.TestCase):
    def test_only_system_dlls_and_the_runtime_are_imported(self):
        # The build on LLVM's libomp names its DLL, which ships beside the
        # executables and itself needs only system DLLs; the one on libgomp
        # links its runtime statically.
        runtime = {RUNTIME_DLL} if RUNTIME_DLL else set()
        for program in (KARVEX[-1], PROBE[-1]):
            dlls = imported_dlls(program)
            self.assertIn("kernel32.dll", dlls, program)
            self.assertEqual(dlls - SYSTEM_DLLS, runtime, program)
        if RUNTIME_DLL:
            runtime_path = os.path.join(os.path.dirname(KARVEX[-1]), RUNTIME_DLL)
            self.assertLessEqual(imported_dlls(runtime_path), SYSTEM_DLLS)

    def test_libomp_is_set_up_for_the_sort(self):
        if RUNTIME_DLL != "libomp.dll":
            self.skipTest("not the build on libomp")
        # With KMP_SETTINGS libomp prints its settings at start-up and again
        # after each change the program makes to them.
        result = subprocess.run(KARVEX, input=b"n\n1\nn\n", capture_output=True, timeout=300,
                                env=dict(os.environ, KMP_SETTINGS="1"))
        self.assertEqual(result.returncode, 0)
        settings = result.stderr.decode(errors="replace")
        last = settings[settings.rindex("KMP_USE_YIELD="):]
        self.assertTrue(last.startswith("KMP_USE_YIELD=0"), settings[-2000:])

    def test_twelve_threads_and_no_console_on_a_pipe(self):
        result = subprocess.run(PROBE, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0)
        facts = dict(line.split(": ", 1) for line in
                     end_to_end.fold_line_ends(result.stdout).decode().splitlines())
        self.assertEqual(facts["threads"], "12")
        self.assertEqual(facts["distinct thread ids"], "12")
        self.assertTrue(facts["SetConsoleTextAttribute"].startswith("0 "), facts)
        self.assertEqual(facts["set_text_attribute(bright_red)"], "0")
        self.assertEqual(facts["set_text_attribute(light_grey)"], "0")


def main():
    build_dir = sys.argv.pop(1)
    wine = wine_program("WINE", "wine64")
    wineserver = wine_program("WINESERVER", "wineserver")
    global KARVEX, PROBE
    KARVEX = [wine, os.path.join(build_dir, "karvex.exe")]
    PROBE = [wine, os.path.join(build_dir, "karvex_windows_probe.exe")]
    end_to_end.KARVEX = KARVEX

    # A termination request ends the tests through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("windows_end_to_end.py: terminated"))
    prefix = tempfile.mkdtemp(prefix="karvex-wine-")
    try:
        start_wine(prefix, wine, wineserver)
        program = unittest.main(exit=False, verbosity=2)
    finally:
        stop_wine(prefix, wineserver)
    sys.exit(0 if program.result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
