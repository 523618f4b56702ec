"""Headless runs of a copy of the program, shared by the install and cluster
tests: its settings file's text, starting it without a display, and waiting
for it within a bound. Python standard library only."""

import os
import subprocess


def settings_text(client, install=None):
    """The settings file for [client] values and, when given, the program's
    own [qxinstall] options; `_` in a key is written as `-`."""

    def group(name, values):
        return f"[{name}]\n" + "".join(f"{key.replace('_', '-')}={value}\n"
                                       for key, value in values.items())

    return group("client", client) + (group("qxinstall", install) if install else "")


def start(program):
    """Starts a run with no X display; returns the process (stderr piped)."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    return subprocess.Popen([program], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def without_status(errors, title="qxinstall"):
    """Standard error without the lines that say what a run waits for (led by
    the program's title): what is left is a failure's text."""
    return "".join(line for line in errors.splitlines(keepends=True)
                   if not line.startswith(f"{title}: "))


def finish(process, timeout):
    """Waits for a run, bounded; returns (exit code, stderr text without the
    status lines of its waits). A run still going at the deadline is killed
    and reported with exit None."""
    try:
        _, errors = process.communicate(timeout=timeout)
        code = process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        _, errors = process.communicate(timeout=10)
        code = None
    return code, without_status(errors.decode("utf-8", "replace"))
