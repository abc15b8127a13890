"""The Debian package that `make package` builds, built into a temporary folder and read with dpkg-deb."""
import gzip
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.environ["TOLVANE_BUILD_DIR"]
CPACK = os.environ["TOLVANE_CPACK"]
VERSION = os.environ["TOLVANE_VERSION"]

for tool, package in (("dpkg-deb", "dpkg"), ("dpkg-shlibdeps", "dpkg-dev")):
    if shutil.which(tool) is None:
        print(f"SKIPPED: {tool} is missing (Debian package {package}): no Debian package can be built here")
        sys.exit(77)

EXPECTED_FILES = [
    "usr/bin/tolvane",
    "usr/bin/tolvane-cli",
    "usr/share/tolvane/icon.png",
    "usr/share/icons/hicolor/256x256/apps/tolvane.png",
    "usr/share/applications/io.github.tolvane.Tolvane.desktop",
    "usr/share/metainfo/io.github.tolvane.Tolvane.metainfo.xml",
    "usr/share/man/man1/tolvane.1.gz",
    "usr/share/man/man1/tolvane-cli.1.gz",
    "usr/share/bash-completion/completions/tolvane-cli",
]


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        run = subprocess.run([CPACK, "-G", "DEB", "-B", cls.folder.name, "--config",
                              os.path.join(BUILD, "CPackConfig.cmake")], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            raise AssertionError("cpack failed:\n" + run.stdout + run.stderr)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        cls.name = f"tolvane_{VERSION}_{arch}.deb"
        cls.deb = os.path.join(cls.folder.name, cls.name)
        cls.root = os.path.join(cls.folder.name, "root")
        if os.path.exists(cls.deb):
            subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_name_and_files(self):
        self.assertEqual([n for n in os.listdir(self.folder.name) if n.endswith(".deb")], [self.name])
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 check=True).stdout
        paths = {line.split()[-1].removeprefix("./") for line in listing.splitlines()}
        for path in EXPECTED_FILES:
            self.assertIn(path, paths)
        # The programs, the .xls reader and the PDF writer they start beside them.
        for program in ("usr/bin/tolvane", "usr/bin/tolvane-cli", "usr/bin/tolvane-xls-reader",
                        "usr/bin/tolvane-pdf-writer"):
            self.assertTrue(os.access(os.path.join(self.root, program), os.X_OK), program)
        # The modules of the workbooks and of the long PDF reports' merge, loaded from the library folder.
        for module in ("tolvane-workbook.so", "tolvane-pdf-merge.so"):
            found = [p for p in paths if p.startswith("usr/lib/") and p.endswith("/tolvane/" + module)]
            self.assertEqual(len(found), 1, found)

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "tolvane")
        self.assertEqual(self.field("Version"), VERSION)
        depends = [d.split()[0] for d in self.field("Depends").split(", ")]
        # Computed from the programs' libraries, and what they load at run time named by hand.
        for package in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libxlsxwriter4", "libzip4",
                        "libcairo2", "libpango-1.0-0", "libqpdf29", "qt6-qpa-plugins", "fonts-dejavu-core"):
            self.assertIn(package, depends)

    def test_installed_programs_and_pages(self):
        run = subprocess.run([os.path.join(self.root, "usr/bin/tolvane-cli"), "--version"],
                             capture_output=True, text=True, timeout=60,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        self.assertEqual((run.returncode, run.stdout), (0, f"tolvane-cli {VERSION}\n"))
        # The installed program finds its module and its PDF writer where the package put them.
        with tempfile.TemporaryDirectory() as scratch:
            message = os.path.join(scratch, "message.hl7")
            with open(message, "w", encoding="utf-8") as f:
                f.write("MSH|^~\\&|A|B|C|D|20240101||ADT^A01|1|P|2.5\rPID|1||42\r")
            for conversion, name, start in (("hl7_to_pdf", "report.pdf", b"%PDF-"),
                                            ("hl7_to_excel", "report.xlsx", b"PK\x03\x04")):
                report = os.path.join(scratch, name)
                run = subprocess.run([os.path.join(self.root, "usr/bin/tolvane-cli"), "convert", conversion, message,
                                      report], capture_output=True, text=True, timeout=60,
                                     env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
                self.assertEqual(run.returncode, 0, run.stderr)
                with open(report, "rb") as f:
                    self.assertEqual(f.read(len(start)), start)
        for page, title in (("tolvane-cli.1.gz", ".TH TOLVANE\\-CLI 1"), ("tolvane.1.gz", ".TH TOLVANE 1")):
            with gzip.open(os.path.join(self.root, "usr/share/man/man1", page), "rt", encoding="utf-8") as f:
                self.assertIn(title, f.read())


if __name__ == "__main__":
    unittest.main()
