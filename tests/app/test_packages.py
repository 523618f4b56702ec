#!/usr/bin/env python3
"""The release packages as scripts/package makes them, signed with a
throw-away certificate: the checksums hold; each zip holds the program, a
GBK + CRLF sample settings file that the client's own reader
(my_print_defaults) reads and a read-me, and its program, signed, installs
the 782 rows under wine straight from the unpacked folder with the sample
filled in; the .deb is laid out as Debian expects, installs into a
throw-away root, and its command installs the rows from its settings in
/etc/qxinstall/ (seen through a private mount of that root's /etc), unless
a settings file sits beside the program."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile
from pathlib import Path

import qxapp

SOURCE_DIR = qxapp.SOURCE_DIR
VERSION = os.environ["QX_VERSION"]
PACKAGE_SECONDS = 1800


def run(*args, **kwargs):
    """A command's standard output; a failure carries what the command said."""
    kwargs.setdefault("timeout", qxapp.WAIT_SECONDS)
    result = subprocess.run(args, capture_output=True, text=True, check=False, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{args[0]} ended with {result.returncode}:\n"
                             f"{result.stdout[-4000:]}{result.stderr[-4000:]}")
    return result.stdout


def settings_lines(port=None):
    """key=value lines for the sandbox's root account."""
    values = qxapp.sandbox_settings()
    if port is not None:
        values["port"] = str(port)
    return values


def filled_in(sample_text, values):
    """The sample with its [client] values replaced, as a site fills it in."""
    for key in ("host", "port", "user", "password", "database"):
        sample_text = re.sub(rf"(?m)^{key}=.*?(\r?)$", lambda m, k=key: f"{k}={values[k]}{m[1]}",
                             sample_text)
    return sample_text


class Packages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._folder = tempfile.TemporaryDirectory(prefix="qxpackage-")
        folder = Path(cls._folder.name)
        cls.out = folder / "out"
        cls.certificate = folder / "sign.pem"
        key = folder / "sign-key.pem"
        run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=qxinstall test signing", "-addext", "extendedKeyUsage=codeSigning",
            "-keyout", key, "-out", cls.certificate)
        run(SOURCE_DIR / "scripts/package", "--out", cls.out, "--sign-cert", cls.certificate,
            "--sign-key", key, cwd=SOURCE_DIR, timeout=PACKAGE_SECONDS)

    @classmethod
    def tearDownClass(cls):
        cls._folder.cleanup()

    def setUp(self):
        qxapp.empty_database()
        self.addCleanup(qxapp.empty_database)

    def unpacked(self, arch):
        folder = Path(tempfile.mkdtemp(prefix=f"qxzip-{arch}-"))
        self.addCleanup(shutil.rmtree, folder)
        with zipfile.ZipFile(self.out / f"qxinstall-{VERSION}-{arch}.zip") as archive:
            archive.extractall(folder)
        return folder / f"qxinstall-{VERSION}-{arch}"

    def test_the_packages_and_their_checksums(self):
        names = sorted(p.name for p in self.out.iterdir())
        self.assertEqual(names, sorted(["SHA256SUMS", f"qxinstall-{VERSION}-win32.zip",
                                        f"qxinstall-{VERSION}-win64.zip",
                                        f"qxinstall_{VERSION}_amd64.deb"]))
        run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=self.out)
        self.assertEqual(len((self.out / "SHA256SUMS").read_text().splitlines()), 3)

    def test_each_zip_holds_the_signed_program_a_sample_and_a_read_me(self):
        for arch, file_format in (("win64", "pei-x86-64"), ("win32", "pei-i386")):
            with self.subTest(arch):
                folder = self.unpacked(arch)
                self.assertEqual(sorted(p.name for p in folder.iterdir()),
                                 ["README.txt", "qxinstall.exe", "qxinstall.sample.ini"])
                program = folder / "qxinstall.exe"
                self.assertIn(file_format, run("x86_64-w64-mingw32-objdump", "-f", program))
                run("osslsigncode", "verify", "-CAfile", self.certificate, "-in", program)

                sample = (folder / "qxinstall.sample.ini").read_bytes()
                self.assertNotIn(b"\n", sample.replace(b"\r\n", b""), "every line ends CR LF")
                text = sample.decode("gbk")
                self.assertIn("\u6570\u636e\u5e93", text)  # Chinese comments, in GBK
                with self.assertRaises(UnicodeDecodeError):
                    sample.decode("utf-8")
                options = run("my_print_defaults", f"--defaults-file={folder}/qxinstall.sample.ini",
                              "client").split()
                self.assertEqual(options, ["--host=127.0.0.1", "--port=3308", "--user=root",
                                           "--password=", "--database=velmora",
                                           "--connect-timeout=15"])
                readme = (folder / "README.txt").read_bytes().decode("utf-8-sig")
                self.assertIn(VERSION, readme)
                self.assertIn("qxinstall.sample.ini", readme)
                self.assertRegex(readme, "[\u4e00-\u9fff]")

    def test_each_zip_installs_under_wine_from_the_unpacked_folder(self):
        for arch in ("win64", "win32"):
            with self.subTest(arch):
                if arch == "win32" and (missing := qxapp.wine32_missing()):
                    self.skipTest(missing)
                folder = self.unpacked(arch)
                sample = (folder / "qxinstall.sample.ini").read_bytes().decode("gbk")
                (folder / "qxinstall.ini").write_bytes(
                    filled_in(sample, settings_lines()).encode("gbk"))
                qxapp.empty_database()
                wine = qxapp.WinePrefix(f"qxzip-{arch}-", arch=arch)
                with wine:
                    with qxapp.running(wine.command("wine", folder / "qxinstall.exe"), wine.env,
                                       folder.parent / "stderr.txt") as process:
                        code, boxes = qxapp.wine_boxes_or_exit(process,
                                                               qxapp.WINE_FIRST_START_SECONDS)
                self.assertEqual((code, boxes), (0, []))
                self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

    def test_the_deb_layout(self):
        deb = self.out / f"qxinstall_{VERSION}_amd64.deb"
        fields = run("dpkg-deb", "--field", deb)
        self.assertIn(f"Version: {VERSION}", fields)
        depends = re.search(r"^Depends: (.*)$", fields, re.M)[1]
        for needed in ("libc6", "libfltk1.3", "libx11-6", "libssl3",
                       "fonts-wqy-microhei | fonts-noto-cjk"):
            self.assertIn(needed, depends)
        self.assertEqual(run("dpkg-deb", "--info", deb, "conffiles"),
                         "/etc/qxinstall/qxinstall.ini\n")
        contents = {}
        for line in run("dpkg-deb", "--contents", deb).splitlines():
            mode, owner, _, _, _, name, *link = line.split()
            contents[name.lstrip(".")] = (mode, owner, link[-1] if link else None)
        self.assertEqual(contents["/usr/lib/qxinstall/qxinstall"][:2], ("-rwxr-xr-x", "root/root"))
        self.assertEqual(contents["/usr/lib/qxinstall/qxforms-fltk.so"][:2],
                         ("-rw-r--r--", "root/root"))
        self.assertEqual(contents["/usr/bin/qxinstall"],
                         ("lrwxrwxrwx", "root/root", "../lib/qxinstall/qxinstall"))
        self.assertEqual(contents["/etc/qxinstall/qxinstall.ini"][:2], ("-rw-r-----", "root/root"))

    def test_the_deb_installs_into_a_throwaway_root_and_runs(self):
        root = Path(tempfile.mkdtemp(prefix="qxroot-"))
        self.addCleanup(shutil.rmtree, root)
        for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
            (root / folder).mkdir(parents=True)
        (root / "var/lib/dpkg/status").touch()
        run("dpkg", f"--root={root}", "--force-depends", "--install",
            self.out / f"qxinstall_{VERSION}_amd64.deb")
        self.assertIn("Status: install ok installed", run("dpkg", f"--root={root}", "--status",
                                                          "qxinstall"))
        command = root / "usr/bin/qxinstall"
        self.assertEqual(command.resolve(), root / "usr/lib/qxinstall/qxinstall")
        system_settings = root / "etc/qxinstall/qxinstall.ini"
        self.assertEqual(system_settings.stat().st_mode & 0o777, 0o640)

        def install():
            """Runs the command with no display, the root's /etc over the
            system's in a mount namespace of its own; (exit code, stderr)."""
            env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
            result = subprocess.run(
                ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                 f"mount -t overlay overlay -o lowerdir={root}/etc:/etc /etc && exec {command}"],
                env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                timeout=qxapp.WAIT_SECONDS, check=False)
            return result.returncode, qxapp.without_status(result.stderr)

        # /etc/qxinstall/qxinstall.ini, filled in as a site would.
        sample = system_settings.read_text()
        system_settings.write_text(filled_in(sample, settings_lines()))
        self.assertEqual(install(), (0, ""))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)

        # A settings file beside the program comes first.
        qxapp.empty_database()
        system_settings.write_text(filled_in(sample, settings_lines(port=qxapp.free_port())))
        beside = root / "usr/lib/qxinstall/qxinstall.ini"
        beside.write_text(filled_in(sample, settings_lines()))
        beside.chmod(0o600)
        self.assertEqual(install(), (0, ""))
        self.assertEqual(qxapp.row_counts(), qxapp.SEED_ROWS)


if __name__ == "__main__":
    if shutil.which("unshare") is None or os.geteuid() != 0:
        print("skipped: installing a .deb into a throw-away root needs root and unshare")
        sys.exit(77)
    qxapp.unittest_main()
