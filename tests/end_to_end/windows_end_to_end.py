"""The cross-built Windows executables under Wine: the single-run end-to-end
cases of end_to_end.py, one whole stress-test iteration, and what the build
relies on from the platform (the DLLs imported, libomp's settings where it is
the runtime, the team of the sort's threads in the probe, the colour call
failing on a pipe).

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
import signal
import subprocess
import sys
import tempfile

from end_to_end import SingleRun  # noqa: F401  (run here under Wine)
from karvex_e2e import (Program, ProgramTest, Session, check_iteration_figures, run_tests,
                        start_wine, stop_wine, take_arguments, wine_program)


class StressTest(ProgramTest):
    def test_first_iteration_through_a_pipe(self):
        session = Session(self.karvex, b"Y\n")
        session.read_start()
        # CR LF line ends, read as LF; the colour calls fail on a pipe and
        # leave the text as it is.
        iteration = session.reader.read_iteration()
        check_iteration_figures(self, iteration)
        self.assertEqual(iteration["colour"], "")
        # The report is on the pipe while the loop goes on.
        self.assertIsNone(session.process.poll())
        session.process.kill()
        self.assertEqual(session.end(output_ends=False)[1], b"")


# The threads the sort asks for (karvex_threads), held as a literal: the probe
# asks for the constant.
THREADS_ASKED = 12

# DLLs that every Windows installation has.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll", "advapi32.dll", "user32.dll",
               "psapi.dll"}
# The OpenMP runtime's DLL that the executables import, if any.
RUNTIME_DLL = os.environ.get("RUNTIME_DLL", "").lower()


def imported_dlls(program):
    objdump = os.environ.get("OBJDUMP") or "x86_64-w64-mingw32-objdump"
    headers = subprocess.run([objdump, "-p", program], capture_output=True, text=True,
                             check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", headers)}


class Platform(ProgramTest):
    def test_only_system_dlls_and_the_runtime_are_imported(self):
        # The build on LLVM's libomp names its DLL, which ships beside the
        # executables and itself needs only system DLLs; the one on libgomp
        # links its runtime in.
        runtime = {RUNTIME_DLL} if RUNTIME_DLL else set()
        for program in (self.karvex.command[-1], self.probe.command[-1]):
            dlls = imported_dlls(program)
            self.assertIn("kernel32.dll", dlls, program)
            self.assertEqual(dlls - SYSTEM_DLLS, runtime, program)
        if RUNTIME_DLL:
            beside = os.path.join(os.path.dirname(self.karvex.command[-1]), RUNTIME_DLL)
            self.assertLessEqual(imported_dlls(beside), SYSTEM_DLLS)

    def test_libomp_is_set_up_for_the_sort(self):
        if RUNTIME_DLL != "libomp.dll":
            self.skipTest("not the build on libomp")
        # With KMP_SETTINGS libomp prints its settings at start-up and again
        # after each change the program makes to them, on standard error and
        # with its own LF line ends.
        result = subprocess.run(self.karvex.command, input=b"n\n1\nn\n", capture_output=True,
                                timeout=300, env=dict(os.environ, KMP_SETTINGS="1"))
        self.assertEqual(result.returncode, 0)
        settings = result.stderr.decode(errors="replace")
        last = settings[settings.rindex("KMP_USE_YIELD="):]
        self.assertTrue(last.startswith("KMP_USE_YIELD=0"), settings[-2000:])

    def test_the_sorts_threads_and_no_console_on_a_pipe(self):
        result = self.probe.run(b"", timeout=120)
        self.assertEqual(result.returncode, 0)
        facts = dict(line.split(": ", 1) for line in
                     result.stdout.decode().splitlines())
        change = "karvex_threads is not the THREADS_ASKED of windows_end_to_end.py: change one"
        self.assertEqual(facts["threads"], str(THREADS_ASKED), change)
        self.assertEqual(facts["distinct thread ids"], str(THREADS_ASKED), change)
        self.assertTrue(facts["SetConsoleTextAttribute"].startswith("0 "), facts)
        self.assertEqual(facts["set_text_attribute(bright_red)"], "0")
        self.assertEqual(facts["set_text_attribute(light_grey)"], "0")


def main():
    build_dir, = take_arguments("windows_end_to_end.py BUILD_DIR [unittest options]", 1)
    wine = wine_program("WINE", "wine64")
    wineserver = wine_program("WINESERVER", "wineserver")
    karvex = Program([wine, os.path.join(build_dir, "karvex.exe")])
    probe = Program([wine, os.path.join(build_dir, "karvex_windows_probe.exe")])

    # A termination request ends the tests through the clean-up below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("windows_end_to_end.py: terminated"))
    prefix = tempfile.mkdtemp(prefix="karvex-wine-")
    try:
        start_wine(prefix, wine, wineserver)
        passed = run_tests(karvex=karvex, probe=probe)
    finally:
        stop_wine(prefix, wineserver)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
