"""The MySQL 8 login front (mysql8_front.py) as the program tests run it: on
a loopback port in front of the sandbox MariaDB, with a few accounts of its
own, its public key in a file and a log of every login."""

import json
import os
import subprocess
import sys
import tempfile
from pathlib import Path

import qxapp

FRONT = Path(__file__).resolve().parent / "mysql8_front.py"
# The front's accounts; each is a fresh entry in its cache until a full login.
ACCOUNTS = {
    "client": "c1ient pw",     # the mariadb client's, then the installer's fast path
    "fetcher": "f3tch",        # the installer fetching the key
    "filekey": "fi1e key",     # the installer with the key from a file
    "nokey": "n0key secret",   # the installer with no key allowed
}


class RunningFront:
    def __init__(self):
        self._folder = tempfile.TemporaryDirectory(prefix="qxmysql8-")
        folder = Path(self._folder.name)
        self.key_file = folder / "public_key.pem"
        self.log_file = folder / "front.log"
        self.port = int(os.environ.get("QX_MYSQL8_FRONT_PORT") or qxapp.free_port())
        backend = qxapp.sandbox_settings()
        args = [sys.executable, str(FRONT), "--port", str(self.port),
                "--backend-port", backend["port"], "--backend-user", backend["user"],
                "--backend-password", backend["password"],
                "--public-key-out", str(self.key_file), "--log", str(self.log_file)]
        for user, password in ACCOUNTS.items():
            args += ["--account", f"{user}:{password}"]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                        text=True)
        # The first line is "ready" once it listens; it ends on a failure.
        if self.process.stdout.readline().strip() != "ready":
            self.stop()
            raise RuntimeError("the MySQL 8 front did not start")

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=10)
        self.process.stdout.close()
        self._folder.cleanup()

    def logins(self, user):
        """The front's log entries for this account, oldest first."""
        if not self.log_file.exists():
            return []
        entries = [json.loads(line) for line in self.log_file.read_text().splitlines()]
        return [entry for entry in entries if entry["user"] == user]

    def program_reads_key_settings(self):
        """The key settings come from the settings file reader; a reader that
        does not know [qxinstall] server-public-key-path never tries the
        missing file, and the login cases that need a key cannot run."""
        with qxapp.ProgramCopy() as program:
            installer_settings(program, self.port, "probe", "x",
                               server_public_key_path="/nonexistent/k.pem")
            code, errors = qxapp.run_headless(program)
        return code == 1 and "/nonexistent/k.pem" in errors


def installer_settings(program, port, user, password, **own_options):
    """The program's settings for an account of the front; own_options go in
    [qxinstall]."""
    text = (f"[client]\nhost=127.0.0.1\nport={port}\nuser={user}\n"
            f"password={password}\ndatabase=velmora\nconnect-timeout=15\n[qxinstall]\n"
            + "".join(f"{key.replace('_', '-')}={value}\n" for key, value in own_options.items()))
    ini = program.path.with_suffix(".ini")
    ini.write_text(text)
    ini.chmod(0o600)
