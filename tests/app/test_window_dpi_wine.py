#!/usr/bin/env python3
"""The Windows window at the display's scale, under wine on Xvfb: at 100 %
(96 dpi) and 150 % (144 dpi) the window's outer size, its button's rectangle
and its font height are the 96-dpi ones times dpi/96, and the error box grows
with the scale too; the 32-bit build (in the wine32 chroot) has the scaled
sizes at 144 dpi; a change of scale (WM_DPICHANGED, as Windows sends when
the window moves to another monitor) rescales the window. The window is
measured from inside wine by qx_window_probe.exe, the font the button draws
with from wine's trace of the fonts selected for drawing; screenshots of the box and
the window at each scale are left in the screenshot folder."""

import os
import re
import sys
import time
import unittest
from pathlib import Path

import qxapp

WINDOWS_PROGRAM = Path(os.environ["QX_WINDOWS_PROGRAM"])
WINDOWS32_PROGRAM = Path(os.environ["QX_WINDOWS32_PROGRAM"])
FIRST_START_SECONDS = qxapp.WINE_FIRST_START_SECONDS
# wine's font channel traces each font selected for drawing, with its height.
BUTTON_FONT_TRACE = re.compile(r'trace:font:font_SelectFont L"MS Sans Serif", h=(-?\d+),')

# The window's dimensions at 96 dpi: outer size, button rectangle (left, top,
# width, height in the client area), font height.
FORM_SIZE = (870, 500)
BUTTON = (392, 200, 75, 25)
FONT_HEIGHT = -11


def scaled(value, dpi):
    """value * dpi / 96 rounded to the nearest pixel, halves away from zero."""
    magnitude = (abs(value) * dpi * 2 + 96) // (96 * 2)
    return magnitude if value >= 0 else -magnitude


def expected_at(dpi):
    return {"form": tuple(scaled(v, dpi) for v in FORM_SIZE),
            "button": tuple(scaled(v, dpi) for v in BUTTON),
            "font": scaled(FONT_HEIGHT, dpi)}


class WindowAtScale:
    """The program under wine at one scale, shown its error box (no server
    listens on its port), then its window; measured on the way."""

    def __init__(self, dpi, arch="win64"):
        self.dpi = dpi
        self.arch = arch
        self.box_size = None
        self.window = None

    def show(self, test):
        # Room for the window at 200 %: wine keeps a window within the screen.
        self.wine = qxapp.WinePrefix(f"qxdpi{self.dpi}-", arch=self.arch, dpi=self.dpi,
                                     screen="2048x1280")
        self.env = dict(self.wine.__enter__(), WINEDEBUG="-all,+msgbox,+font")
        test.addCleanup(self.wine.__exit__, None, None, None)
        self.desktop = self.wine.desktop
        executable = WINDOWS32_PROGRAM if self.arch == "win32" else WINDOWS_PROGRAM
        self.probe = executable.with_name("qx_window_probe.exe")
        program = qxapp.ProgramCopy(executable)
        test.addCleanup(program.close)
        program.write_settings(port=qxapp.free_port())
        self.trace = program.folder / "stderr.txt"
        process = test.enterContext(
            qxapp.running(self.wine.command("wine", program.path), self.env, self.trace))
        box = self.desktop.wait_for("qxinstall", process, FIRST_START_SECONDS)
        self.box_size = self.desktop.geometry(box)[2:]
        shots = qxapp.screenshot_dir()
        name = "wine32" if self.arch == "win32" else "wine"
        self.desktop.screenshot(shots / f"{name}-error-box-{self.dpi}dpi.png")
        self.desktop.press(box, "Return")
        self.desktop.wait_until_gone(box)
        self.window = self.desktop.wait_for("QxForm", process)
        self.desktop.screenshot(shots / f"{name}-window-{self.dpi}dpi.png")
        return self

    def measure(self, *rescale):
        """The probe's reading, after it sent WM_DPICHANGED when rescale is
        (dpi,)."""
        drawn_before = len(self.button_fonts())
        probe_env = dict(self.env, WINEDEBUG="-all")
        code, output = qxapp.wine_output(self.wine.command("wine", self.probe, *rescale),
                                         probe_env, FIRST_START_SECONDS)
        if code != 0:
            raise AssertionError(f"qx_window_probe failed ({code}): {output}")
        values = re.findall(r"^(form|button)=([-\d ]+)\r?$", output, re.M)
        numbers = {key: tuple(int(v) for v in value.split()) for key, value in values}
        # A new font makes the button draw itself again, soon after.
        deadline = time.monotonic() + qxapp.WAIT_SECONDS
        while rescale and len(self.button_fonts()) == drawn_before:
            if time.monotonic() > deadline:
                raise AssertionError("the button did not draw itself again")
            time.sleep(0.1)
        return {"form": numbers["form"], "button": numbers["button"],
                "font": int(self.button_fonts()[-1])}

    def button_fonts(self):
        """Heights of the fonts the button drew its caption with, in order."""
        return BUTTON_FONT_TRACE.findall(self.trace.read_text(errors="replace"))


class WindowScale(unittest.TestCase):
    def test_the_window_and_the_box_scale_with_the_display(self):
        at96 = WindowAtScale(96).show(self)
        at144 = WindowAtScale(144).show(self)
        self.assertEqual(at96.measure(), expected_at(96))
        self.assertEqual(at144.measure(), expected_at(144))

        # What the X server shows grew with it (the frame wine draws around it
        # keeps its width, so the ratio is not exact).
        width96, height96 = at96.desktop.geometry(at96.window)[2:]
        width144, height144 = at144.desktop.geometry(at144.window)[2:]
        self.assertGreater(width144, width96 * 1.45, (width96, width144))
        self.assertGreater(height144, height96 * 1.45, (height96, height144))

        # The system's box lays itself out with the scaled system font, so it
        # grows by about the scale, not exactly by it.
        for before, after in zip(at96.box_size, at144.box_size):
            self.assertGreater(after, before * 1.3, (at96.box_size, at144.box_size))

    def test_the_32bit_window_at_144_dpi(self):
        if missing := qxapp.wine32_missing():
            self.skipTest(missing)
        self.assertEqual(WindowAtScale(144, "win32").show(self).measure(), expected_at(144))

    def test_a_change_of_scale_rescales_the_window(self):
        window = WindowAtScale(96).show(self)
        for dpi in (192, 120, 96):
            with self.subTest(dpi=dpi):
                self.assertEqual(window.measure(dpi), expected_at(dpi))


if __name__ == "__main__":
    for build in (WINDOWS_PROGRAM, WINDOWS32_PROGRAM):
        if not build.with_name("qx_window_probe.exe").exists():
            print(f"skipped: no Windows build with its probe at {build.parent}")
            sys.exit(77)
    qxapp.unittest_main()
