"""The program as a user installs it: `cmake --install` into a prefix, the
Debian package installed with dpkg, and the Windows zip unpacked and run
under Wine.  Each installed program gets a single run on a count of 1 through
standard input, its output compared byte for byte (the time aside); the
install's manual page, documentation and stripped binary are checked, and the
Debian package is put to lintian (skipped without it, except under CI=true).

Usage: packages.py BUILD_DIR [WINDOWS_BUILD_DIR] [unittest options]

BUILD_DIR is a configured release build on Linux, WINDOWS_BUILD_DIR the
MinGW-w64 cross build (preset windows); without it the zip is not checked.
The packages are made with cpack into a temporary folder, so the build
folders keep no package.  Installing the Debian package needs root and is
skipped without it, and also when a package named karvex is installed
already: that one is left as it is.  The package this script installed is
removed again whatever the outcome, on SIGTERM too.
"""

import glob
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest
import zipfile

# The end-to-end tests' helper module, which the checks of the installed program share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "end_to_end"))
from karvex_e2e import (BANNER, COUNT_PROMPT, DUMP_PROMPT, output, start_wine, stop_wine,
                        wine_program)

BUILD_DIR = None
WINDOWS_BUILD_DIR = None
ANSWERS = b"n\n1\nn\n"
EXPECTED = BANNER + COUNT_PROMPT + output.RESULT.format(time=0, depth=0) + DUMP_PROMPT


def run_count_of_one(test, command, cwd, line_end=b"\n"):
    """A single run of one element by `command` started in `cwd`, compared
    byte for byte with the run of the build; the time of sorting one element
    is 0 ms unless the machine is so loaded that the process is preempted
    between the two clock readings, and any whole number is taken."""
    result = subprocess.run(command, input=ANSWERS, capture_output=True, cwd=cwd, timeout=300)
    test.assertEqual((result.returncode, result.stderr), (0, b""))
    out = result.stdout
    if line_end != b"\n":
        test.assertEqual(out.replace(line_end, b"").count(b"\n"), 0, out)
        out = out.replace(line_end, b"\n")
    out = re.sub(output.pattern(output.RESULT),
                 lambda result: output.RESULT.format(time=0, depth=result["depth"]), out.decode())
    test.assertEqual(out, EXPECTED)


def make_package(build_dir, generator, out_dir):
    """The single package file that cpack's `generator` makes of `build_dir`
    in `out_dir`."""
    subprocess.run(["cmake", "--build", build_dir], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cpack", "-G", generator, "-B", out_dir], cwd=build_dir, check=True,
                   stdout=subprocess.DEVNULL)
    made = glob.glob(os.path.join(out_dir, "*." + generator.lower()))
    assert len(made) == 1, made
    return made[0]


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as cache:
        return re.search(r"^%s:\w+=(.*)$" % name, cache.read(), re.M).group(1)


def project_version(build_dir):
    return cache_value(build_dir, "CMAKE_PROJECT_VERSION")


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package],
                            capture_output=True, text=True).stdout
    return status.endswith(" installed")


def owning_package(path):
    """The Debian package that ships the library at `path`, which the loader
    may have found through the /lib alias of /usr/lib."""
    real = os.path.realpath(path)
    for candidate in (path, "/usr" + path, real, "/usr" + real):
        owner = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            return owner.stdout.split(":", 1)[0]
    raise AssertionError("no package ships " + path)


def loaded_libraries(binary):
    """The paths of the shared libraries that `binary` itself names, as the
    loader resolves them."""
    dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True,
                             check=True).stdout
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+)\]", dynamic)
    ldd = subprocess.run(["ldd", binary], capture_output=True, text=True, check=True).stdout
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", ldd, re.M))
    return [resolved[name] for name in needed]


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(path, name), folder)
                  for path, _, names in os.walk(folder) for name in names)


def install(prefix, *options):
    """`cmake --install` of the build into prefix; the files it put there."""
    subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, *options], check=True,
                   stdout=subprocess.DEVNULL)
    return files_under(prefix)


# The package's tags that come from its contact having no mail address (there
# is none to give; docs/development.md says why they are accepted).
LINTIAN_ACCEPTED = ("malformed-contact", "bogus-mail-host-in-debian-changelog")


class Install(unittest.TestCase):
    def test_install_into_a_prefix_runs_from_there(self):
        with tempfile.TemporaryDirectory(prefix="karvex-prefix-") as prefix:
            files = install(prefix)
            for needed in ("bin/karvex", "share/man/man1/karvex.1.gz",
                           "share/doc/karvex/README.md", "share/doc/karvex/copyright",
                           "share/doc/karvex/changelog.gz"):
                self.assertIn(needed, files)
            # The program, its manual page, and documentation alone: what a
            # user reads, not the bench's raw measurements.
            others = [name for name in files
                      if not name.startswith("share/doc/karvex/") and
                      name not in ("bin/karvex", "share/man/man1/karvex.1.gz")]
            self.assertEqual(others, [])
            self.assertIn("share/doc/karvex/bench/RESULTS.md", files)
            self.assertEqual([name for name in files if name.endswith(".json")], [])
            # The pages a user reads, not the developers' notes or the dated
            # record of measurements.
            for page in ("docs/behaviour.md", "docs/reliability.md"):
                self.assertIn("share/doc/karvex/" + page, files)
            for page in ("docs/development.md", "docs/measurements.md"):
                self.assertNotIn("share/doc/karvex/" + page, files)
            run_count_of_one(self, [os.path.join(prefix, "bin", "karvex")], cwd="/")

    def test_installed_documentation_links_resolve(self):
        with tempfile.TemporaryDirectory(prefix="karvex-prefix-") as prefix:
            install(prefix)
            checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "documents",
                                   "markdown_links.py")
            result = subprocess.run([sys.executable, checker,
                                     os.path.join(prefix, "share", "doc", "karvex"), "Repository"],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)

    def test_manual_page_reads_without_warnings(self):
        with tempfile.TemporaryDirectory(prefix="karvex-prefix-") as prefix:
            install(prefix)
            page = os.path.join(prefix, "share", "man", "man1", "karvex.1.gz")
            result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                    text=True, env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
            self.assertEqual((result.returncode, result.stderr), (0, ""))
            for section in ("NAME", "SYNOPSIS", "EXIT STATUS", "DIAGNOSTICS",
                            "MEMORY AND LIMITS", "OPENMP RUNTIME", "ENVIRONMENT", "FILES",
                            "SEE ALSO"):
                self.assertRegex(result.stdout, "(?m)^" + section + "$")
            # The documents it names are installed.
            with gzip.open(page, "rt", encoding="utf-8") as source:
                named = re.findall(r"/usr/share/doc/karvex/([\w./-]*)", source.read())
            self.assertIn("docs/behaviour.md", named)
            for name in named:
                self.assertTrue(os.path.exists(os.path.join(prefix, "share", "doc", "karvex", name)),
                                name)

    def test_stripped_install_keeps_no_symbols_or_compiler_notes(self):
        with tempfile.TemporaryDirectory(prefix="karvex-prefix-") as prefix:
            install(prefix, "--strip")
            binary = os.path.join(prefix, "bin", "karvex")
            sections = subprocess.run(["readelf", "-S", "-W", binary], capture_output=True,
                                      text=True, check=True).stdout
            for section in (".symtab", ".comment", ".note "):
                self.assertNotIn(section, sections)
            self.assertIn(".dynsym", sections)


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out_dir = tempfile.mkdtemp(prefix="karvex-deb-")
        cls.deb = make_package(BUILD_DIR, "DEB", cls.out_dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out_dir, ignore_errors=True)

    def dpkg_deb(self, option, *fields):
        return subprocess.run(["dpkg-deb", option, self.deb, *fields], capture_output=True,
                              text=True, check=True).stdout

    def test_fields_and_files(self):
        fields = dict(re.findall(r"^(\S+): (.*)$", self.dpkg_deb("-f"), re.M))
        self.assertEqual(fields["Package"], "karvex")
        self.assertEqual(fields["Version"], project_version(BUILD_DIR))
        self.assertTrue(fields.get("Maintainer"), fields)
        self.assertTrue(fields.get("Description"), fields)
        files = [line.split()[-1] for line in self.dpkg_deb("-c").splitlines()
                 if not line.startswith("d")]
        with tempfile.TemporaryDirectory(prefix="karvex-prefix-") as prefix:
            self.assertEqual(sorted(files), ["./usr/" + name for name in install(prefix)])

    def test_installed_size_fits_what_it_ships(self):
        # In KiB; each entry may take up to a block of 4 KiB more than its bytes.
        entries = [line.split() for line in self.dpkg_deb("-c").splitlines()]
        content = sum(int(entry[2]) for entry in entries)
        size = int(self.dpkg_deb("-f", "Installed-Size"))
        self.assertGreaterEqual(size * 1024, content)
        self.assertLessEqual(size * 1024, content + 4096 * len(entries))

    def test_lintian_reports_nothing_else(self):
        if not shutil.which("lintian"):
            if os.environ.get("CI"):
                self.fail("lintian is not installed (Debian: lintian)")
            self.skipTest("lintian is not installed (Debian: lintian)")
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info",
                                 "--pedantic", "--suppress-tags", ",".join(LINTIAN_ACCEPTED),
                                 self.deb], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        # Not even a pedantic or informational tag.
        tags = [line for line in result.stdout.splitlines() if re.match(r"[EWIPX]: ", line)]
        self.assertEqual(tags, [])

    def test_depends_on_the_packages_of_the_libraries_it_loads(self):
        depends = self.dpkg_deb("-f", "Depends")
        names = {re.match(r"\s*([^\s(]+)", item).group(1) for item in depends.split(",")}
        built = os.path.join(BUILD_DIR, "karvex")
        self.assertEqual(names, {owning_package(path) for path in loaded_libraries(built)})

    def test_dpkg_install_runs_and_removes(self):
        if os.geteuid() != 0:
            self.skipTest("dpkg -i needs root")
        if installed("karvex"):
            self.skipTest("a karvex package is installed already; it is left as it is")
        try:
            subprocess.run(["dpkg", "-i", self.deb], check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
            self.assertTrue(installed("karvex"))
            run_count_of_one(self, ["/usr/bin/karvex"], cwd="/")
            page = subprocess.run(["man", "karvex"], capture_output=True, text=True,
                                  env=dict(os.environ, MANPAGER="cat"))
            self.assertEqual(page.returncode, 0, page.stderr)
            self.assertIn("karvex - time a task-parallel three-way quicksort", page.stdout)
        finally:
            subprocess.run(["dpkg", "--purge", "karvex"], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
        self.assertFalse(installed("karvex"))
        self.assertFalse(os.path.exists("/usr/bin/karvex"))


class WindowsZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not WINDOWS_BUILD_DIR:
            raise unittest.SkipTest("no Windows build given")
        cls.out_dir = tempfile.mkdtemp(prefix="karvex-zip-")
        cls.zip = make_package(WINDOWS_BUILD_DIR, "ZIP", cls.out_dir)
        cls.folder = "karvex-%s-win64" % project_version(WINDOWS_BUILD_DIR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out_dir, ignore_errors=True)

    def test_holds_the_executable_and_how_to_start_it(self):
        # Karvex's licence ships beside the executable, and on libomp its DLL
        # and LLVM's licence.
        names = ["LICENSE.txt", "README.txt", "karvex.exe"]
        on_libomp = cache_value(WINDOWS_BUILD_DIR, "KARVEX_OPENMP_RUNTIME") == "libomp"
        if on_libomp:
            names += ["LICENSE-libomp.txt", "libomp.dll"]
        with zipfile.ZipFile(self.zip) as archive:
            self.assertEqual(sorted(archive.namelist()),
                             sorted(self.folder + "/" + name for name in names))
            text = archive.read(self.folder + "/README.txt")
            licence = archive.read(self.folder + "/LICENSE.txt")
            sources = cache_value(WINDOWS_BUILD_DIR, "CMAKE_HOME_DIRECTORY")
            with open(os.path.join(sources, "LICENSE"), "rb") as source:
                self.assertEqual(licence, source.read().replace(b"\n", b"\r\n"))
            if on_libomp:
                libomp_licence = archive.read(self.folder + "/LICENSE-libomp.txt")
                self.assertIn(b"Apache License", libomp_licence)
                self.assertIn(b"LLVM Exceptions", libomp_licence)
        self.assertNotIn(b"\n", text.replace(b"\r\n", b""))
        self.assertIn(b"karvex.exe", text)
        self.assertIn(b"LICENSE.txt", text)
        self.assertEqual(b"libomp.dll" in text, on_libomp)

    def test_runs_under_wine_where_unpacked(self):
        unpacked = os.path.join(self.out_dir, "unpacked")
        with zipfile.ZipFile(self.zip) as archive:
            archive.extractall(unpacked)
        wine = wine_program("WINE", "wine64")
        wineserver = wine_program("WINESERVER", "wineserver")
        prefix = tempfile.mkdtemp(prefix="karvex-wine-")
        try:
            start_wine(prefix, wine, wineserver)
            run_count_of_one(self, [wine, "karvex.exe"], cwd=os.path.join(unpacked, self.folder),
                             line_end=b"\r\n")
        finally:
            stop_wine(prefix, wineserver)


def main():
    global BUILD_DIR, WINDOWS_BUILD_DIR
    BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        WINDOWS_BUILD_DIR = os.path.abspath(sys.argv.pop(1))
    # A termination request still removes the package through the clean-up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("packages.py: terminated"))
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
