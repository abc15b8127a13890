"""What `tolvane-cli --help` lists: its commands with their options, and the conversions."""
import os
import re
import subprocess

CLI = os.environ["TOLVANE_CLI"]


def cli_output(*arguments):
    run = subprocess.run([CLI, *arguments], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        raise AssertionError(f"tolvane-cli {' '.join(arguments)} failed: {run.stderr}")
    return run.stdout


def usage_lines():
    """The lines of the usage, without the leading "tolvane-cli "."""
    return [line.strip()[len("tolvane-cli "):] for line in cli_output("--help").splitlines()
            if line.startswith("  tolvane-cli ")]


def commands():
    """Each command with the options its usage lines name, in the order of the usage."""
    found = {}
    for line in usage_lines():
        words = line.split()
        if words[0].startswith("-"):
            continue
        found.setdefault(words[0], set()).update(re.findall(r"--[a-z][a-z-]*", line))
    return found


def conversions():
    text = cli_output("--help")
    return re.findall(r"\b[a-z0-9]+_to_[a-z0-9]+\b", text[text.index("Conversions:"):])
