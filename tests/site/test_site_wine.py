"""The Windows build under wine on a Chinese desktop (LANG=zh_CN.UTF-8 gives
wine the ANSI code page 936 and a Chinese UI language), in a folder named in
Chinese: settings files in GBK, UTF-8 and UTF-16 that name Chinese files in
every way a file is named install, a missing Chinese name is shown readable,
the server's Chinese words and the program's own texts are Chinese in the box,
from the 64-bit build and from the 32-bit one. Python standard library only."""

import os
import re
import shutil
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(os.environ["QX_SOURCE_DIR"]) / "tests/install"))
import installtest  # noqa: E402

installtest.use_sandbox("site-wine")
import qxapp  # noqa: E402

WINDOWS_PROGRAM = Path(os.environ["QX_WINDOWS_PROGRAM"])
WINDOWS32_PROGRAM = Path(os.environ["QX_WINDOWS32_PROGRAM"])
PORT = installtest.port(1)
ENCODINGS = ("gbk", "utf-8", "utf-8-sig", "utf-16")
CJK = range(0x4E00, 0xA000)


def decoded(trace):
    """A box's text from wine's trace, which writes characters beyond ASCII
    as \\XXXX and a line break as \\n."""
    return re.sub(r"\\(x[0-9a-fA-F]{2}|[0-9a-fA-F]{4}|n|\\|\")",
                  lambda m: {"n": "\n", "\\": "\\", '"': '"'}.get(
                      m.group(1), None) or chr(int(m.group(1).lstrip("x"), 16)), trace)


class ChineseDesktop(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = installtest.Server("site-wine", PORT, ["--lc-messages=zh_CN"]).start()
        os.environ.pop("LC_ALL", None)
        os.environ["LANG"] = "zh_CN.UTF-8"
        cls._wine = qxapp.WinePrefix("qxwine-zh-")
        cls._wine.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls._wine.__exit__(None, None, None)
        cls.server.stop()

    def setUp(self):
        self.use(self._wine, WINDOWS_PROGRAM)
        self.server.empty()
        self.addCleanup(self.server.empty)

    def use(self, wine, executable):
        r"""Runs from now on go to this build in C:\医院软件\权限安装\ ("hospital
        software\permission install") of this prefix."""
        self.wine = wine
        drive = Path(wine.env["WINEPREFIX"]) / "drive_c"
        self.folder = drive / "医院软件" / "权限安装"
        shutil.rmtree(drive / "医院软件", ignore_errors=True)
        self.folder.mkdir(parents=True)
        self.program = self.folder / "qxinstall.exe"
        shutil.copy2(executable, self.program)

    def write(self, relative, text, encoding):
        path = self.folder / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(text.replace("\n", "\r\n").encode(encoding))

    def run_program(self, screenshot=None, limit=qxapp.WINE_FIRST_START_SECONDS):
        """(exit code or None while a box is up, the boxes' texts); with a
        file name, a screenshot of the box is saved for a person to look at."""
        stderr = self.folder.parent / "stderr.txt"
        with qxapp.running(self.wine.command("wine", self.program), self.wine.env,
                           stderr) as process:
            code, boxes = qxapp.wine_boxes_or_exit(process, limit)
            if code is None and screenshot:
                self.wine.desktop.wait_for("qxinstall", process)
                self.wine.desktop.screenshot(qxapp.screenshot_dir() / screenshot)
            return code, [decoded(box) for box in boxes]

    def test_chinese_file_names_open_in_every_encoding(self):
        for encoding in ENCODINGS:
            with self.subTest(encoding):
                self.server.empty()
                # A relative include, an included folder, an absolute include
                # and the server's key file, all named in Chinese.
                self.write("qxinstall.ini",
                           "[client]\nhost=127.0.0.1\nuser=root\ndatabase=velmora\n"
                           "!include 密码.cnf\n!includedir 配置\n"
                           "!include C:\\医院软件\\共享\\连接.cnf\n"
                           "[qxinstall]\nserver-public-key-path=公钥.pem\n", encoding)
                self.write("密码.cnf", "[client]\npassword=4711\n", encoding)
                self.write("配置/端口.cnf", f"[client]\nport={PORT}\n", encoding)
                self.write("../共享/连接.cnf", "[client]\nconnect-timeout=30\n", encoding)
                self.write("公钥.pem", "-----BEGIN PUBLIC KEY-----\n", "ascii")
                code, boxes = self.run_program()
                self.assertEqual((code, boxes), (0, []))
                self.assertTrue(self.server.complete(), self.server.state_text())

    def test_a_missing_chinese_name_is_shown_readable(self):
        cases = [
            ("!include 缺少的文件.cnf\n", "C:\\医院软件\\权限安装\\缺少的文件.cnf"),
            ("[qxinstall]\nserver-public-key-path=C:\\医院软件\\证书\\公钥.pem\n",
             "C:\\医院软件\\证书\\公钥.pem"),
        ]
        for encoding in ENCODINGS:
            for line, shown in cases:
                with self.subTest(encoding=encoding, name=shown):
                    self.write("qxinstall.ini",
                               f"[client]\nhost=127.0.0.1\nport={PORT}\n{line}", encoding)
                    code, boxes = self.run_program(
                        "wine-chinese-missing-file.png" if encoding == "gbk" else None)
                    self.assertIsNone(code)
                    self.assertEqual(len(boxes), 1, boxes)
                    self.assertIn(shown, boxes[0])

    def test_named_pipes_and_shared_memory_are_refused_before_connecting(self):
        for line in ("host=.", "protocol=PIPE", "protocol=memory"):
            with self.subTest(line):
                self.write("qxinstall.ini", f"[client]\nport={PORT}\n{line}\n", "utf-8")
                code, boxes = self.run_program()
                self.assertIsNone(code)
                self.assertEqual(len(boxes), 1, boxes)
                # wine's trace keeps only the start of a long text
                self.assertIn(f"qxinstall.ini 第 3 行（键 '{line.split('=')[0]}'）有误："
                              f"{line} 会让 mariadb 客户端使用命名管道或共享内存", boxes[0])

    def test_server_words_and_own_texts_are_chinese_in_the_box(self):
        self.check_server_words_and_own_texts("wine-chinese")

    def test_server_words_and_own_texts_are_chinese_in_the_32bit_box(self):
        if missing := qxapp.wine32_missing():
            self.skipTest(missing)
        wine32 = qxapp.WinePrefix("qxwine32-zh-", arch="win32")
        with wine32:
            self.use(wine32, WINDOWS32_PROGRAM)
            self.check_server_words_and_own_texts("wine32-chinese")

    def check_server_words_and_own_texts(self, shots):
        self.write("qxinstall.ini", f"[client]\nhost=127.0.0.1\nport={PORT}\nuser=root\n"
                                    "password=wrong\n", "utf-8")
        code, boxes = self.run_program(f"{shots}-server-words.png")
        self.assertIsNone(code)
        self.assertEqual(len(boxes), 1, boxes)
        self.assertIn("用户", boxes[0])
        self.assertNotIn("\\7528", boxes[0])

        self.write("qxinstall.ini", f"[client]\nhost=127.0.0.1\nport={qxapp.free_port()}\n",
                   "utf-8")
        code, boxes = self.run_program(f"{shots}-own-text.png")
        self.assertIsNone(code)
        self.assertEqual(len(boxes), 1, boxes)
        lines = boxes[0].split("\n")
        self.assertTrue(lines[0].startswith("Can't connect to MySQL server on '127.0.0.1'"),
                        lines)
        self.assertTrue(lines[1].startswith("尝试连接：主机 127.0.0.1"), lines)


if __name__ == "__main__":
    if not WINDOWS_PROGRAM.exists():
        print(f"skipped: no Windows build at {WINDOWS_PROGRAM}")
        sys.exit(77)
    installtest.take_argv_flags()
    qxapp.unittest_main()
