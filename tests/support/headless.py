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


def finish(process, timeout):
    """Waits for a run, bounded; returns (exit code, stderr text). A run still
    going at the deadline is killed and reported with exit None."""
    try:
        _, errors = process.communicate(timeout=timeout)
        code = process.returncode
    except subprocess.TimeoutExpired:
        process.kill()
        _, errors = process.communicate(timeout=10)
        code = None
    return code, errors.decode("utf-8", "replace")
