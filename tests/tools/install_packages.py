"""tools/install-packages.sh against tools/packages.list: on a machine that
has none of the packages, it asks apt-get for every package of every part
named, and of every part with `all`; it refuses a part the list does not
name.  apt-get, dpkg-query and sudo are fakes on the PATH, so nothing is
installed.

    python3 tests/tools/install_packages.py SOURCE_DIR
"""

import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

ROOT = None

# dpkg-query finds nothing installed; apt-get writes its arguments to
# $KARVEX_APT_LOG, one call a line; sudo runs its command.
FAKES = {
    "dpkg-query": "#!/bin/sh\nexit 1\n",
    "apt-get": '#!/bin/sh\necho "$*" >> "$KARVEX_APT_LOG"\n',
    "sudo": '#!/bin/sh\nexec "$@"\n',
}


def parts():
    """Each part of tools/packages.list and its packages."""
    found = {}
    for line in (ROOT / "tools" / "packages.list").read_text(encoding="utf-8").splitlines():
        if line and not line.startswith("#"):
            part, packages = line.split(":", 1)
            found[part] = set(packages.split())
    return found


class InstallPackages(unittest.TestCase):
    def install(self, *named):
        """The packages install-packages.sh asks apt-get to install for the
        parts named, and its status and output."""
        with tempfile.TemporaryDirectory(prefix="karvex-install-") as folder:
            for name, text in FAKES.items():
                path = pathlib.Path(folder, name)
                path.write_text(text, encoding="utf-8")
                path.chmod(0o755)
            log = pathlib.Path(folder, "apt-get.log")
            env = dict(os.environ, PATH=folder + os.pathsep + os.environ["PATH"],
                       KARVEX_APT_LOG=str(log))
            done = subprocess.run([str(ROOT / "tools" / "install-packages.sh"), *named], env=env,
                                  capture_output=True, text=True, timeout=30, check=False)
            calls = log.read_text(encoding="utf-8").splitlines() if log.exists() else []
        installs = [call.split() for call in calls if " install " in " " + call + " "]
        packages = {word for call in installs for word in call if not word.startswith("-")}
        return done, packages - {"install"}, len(installs)

    def test_every_package_of_the_parts_named(self):
        known = parts()
        for named in (["program"], ["tests", "bench"], ["bench", "tests"], ["windows", "format"],
                      list(known)):
            with self.subTest(parts=named):
                done, packages, installs = self.install(*named)
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
                self.assertEqual(installs, 1, "one apt-get install for all parts")
                wanted = set().union(*(known[part] for part in named))
                self.assertEqual(packages, wanted,
                                 "asked apt-get for %s; missing %s, not wanted %s"
                                 % (" ".join(named), sorted(wanted - packages),
                                    sorted(packages - wanted)))

    def test_all_is_every_part(self):
        done, packages, _ = self.install("all")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertEqual(packages, set().union(*parts().values()))

    def test_a_part_the_list_does_not_name(self):
        done, packages, _ = self.install("tests", "nonsense")
        self.assertEqual((done.returncode, packages), (2, set()), done.stderr)
        self.assertIn("unknown use 'nonsense'", done.stderr)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: install_packages.py SOURCE_DIR [unittest options]")
    ROOT = pathlib.Path(sys.argv.pop(1))
    unittest.main(verbosity=2)
