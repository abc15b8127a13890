"""What an installation adds to the desktop and the shell: the desktop entry and AppStream metainfo as
their validators accept them, the manual page and the bash completion of tolvane-cli as they follow
`tolvane-cli --help`, and the version everywhere the same."""
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

import cli_help

SOURCE = os.environ["TOLVANE_SOURCE_DIR"]
BUILD = os.environ["TOLVANE_BUILD_DIR"]
VERSION = os.environ["TOLVANE_VERSION"]
DESKTOP_ID = "io.github.tolvane.Tolvane.desktop"
METAINFO = os.path.join(SOURCE, "packaging", "io.github.tolvane.Tolvane.metainfo.xml")
COMPLETION = os.path.join(SOURCE, "packaging", "tolvane-cli.bash")


def completions(*words):
    """What the completion offers for the last of the words (the word being typed, maybe empty)."""
    script = (f'source "{COMPLETION}"\n'
              'COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n'
              '_tolvane_cli\n'
              'printf "%s\\n" "${COMPREPLY[@]}"\n')
    run = subprocess.run(["bash", "-c", script, "bash", "tolvane-cli", *words], capture_output=True,
                         text=True, timeout=30, check=True)
    return [line for line in run.stdout.splitlines() if line]


class DesktopFiles(unittest.TestCase):
    @unittest.skipIf(shutil.which("desktop-file-validate") is None, "desktop-file-validate is missing")
    def test_desktop_entry_validates(self):
        with tempfile.TemporaryDirectory() as folder:
            entry = os.path.join(folder, DESKTOP_ID)  # the name it is installed under
            shutil.copy(os.path.join(SOURCE, "assets", "tolvane.desktop"), entry)
            run = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
            self.assertEqual((run.returncode, run.stdout + run.stderr), (0, ""))

    @unittest.skipIf(shutil.which("appstreamcli") is None, "appstreamcli is missing")
    def test_metainfo_validates(self):
        run = subprocess.run(["appstreamcli", "validate", "--no-net", METAINFO], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_metainfo_names_the_entry_and_the_version(self):
        root = ElementTree.parse(METAINFO).getroot()
        self.assertEqual(root.findtext("launchable[@type='desktop-id']"), DESKTOP_ID)
        self.assertEqual(root.find("releases/release").get("version"), VERSION)
        self.assertEqual(sorted(b.text for b in root.findall("provides/binary")), ["tolvane", "tolvane-cli"])


class CommandLine(unittest.TestCase):
    def test_version(self):
        self.assertEqual(cli_help.cli_output("--version"), f"tolvane-cli {VERSION}\n")

    def test_completion_of_conversions(self):
        conversions = cli_help.conversions()
        self.assertEqual(len(conversions), 9)
        self.assertEqual(completions("convert", ""), conversions)
        self.assertEqual(completions("convert", "json_"), ["json_to_hl7"])
        # After the conversion come files.
        with tempfile.TemporaryDirectory() as folder:
            open(os.path.join(folder, "message.hl7"), "w").close()
            self.assertEqual(completions("convert", "hl7_to_csv", os.path.join(folder, "mess")),
                             [os.path.join(folder, "message.hl7")])

    def test_completion_follows_the_usage(self):
        commands = cli_help.commands()
        self.assertEqual(sorted(completions("")), sorted(commands),
                         "the commands of --help and of packaging/tolvane-cli.bash differ")
        self.assertEqual(completions("--"), ["--help", "--version"])
        for command, options in commands.items():
            self.assertEqual(set(completions(command, "--")), options,
                             f"the options of {command} in --help and in packaging/tolvane-cli.bash differ")
        self.assertIn("2.5.1", completions("validate", "--version", ""))

    def test_manual_page_follows_the_usage(self):
        with gzip.open(os.path.join(BUILD, "man", "tolvane-cli.1.gz"), "rt", encoding="utf-8") as f:
            page = f.read()
        self.assertIn(f'"tolvane-cli {VERSION}"', page)

        def plain(roff):
            return re.sub(r"\\f[BIRP]|\\(?=-)", "", roff).replace("\\e", "\\")

        sections = dict(re.findall(r"^\.SH (.+?)\n(.*?)(?=^\.SH |\Z)", page, re.M | re.S))
        synopsis = [line for line in sections["SYNOPSIS"].splitlines() if not line.startswith(".")]
        self.assertEqual([plain(line) for line in synopsis], cli_help.usage_lines())
        described = re.findall(r"^\.TP\n\.B (\S+)", sections["COMMANDS"], re.M)
        self.assertEqual(described, list(cli_help.commands()),
                         "every command of --help has its paragraph in packaging/tolvane-cli.1.in")
        options = set(re.findall(r"--[a-z][a-z-]*", plain(sections["OPTIONS"])))
        for command, command_options in cli_help.commands().items():
            self.assertLessEqual(command_options, options, f"options of {command} missing from the page")
        for conversion in cli_help.conversions():
            self.assertIn(conversion, sections["COMMANDS"])
        self.assertIn("EXIT STATUS", sections)


if __name__ == "__main__":
    unittest.main()
