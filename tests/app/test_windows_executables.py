#!/usr/bin/env python3
"""What each Windows build of qxinstall.exe carries, read back from the file
with binutils' objdump and icoutils' wrestool: it is a GUI program for
Windows 7 and later, stripped, with its manifest and version resource, and it
imports only DLLs Windows maps from its system folder (the KnownDLLs of
Windows 7 SP1), and of those only functions Windows 7 SP1 exports. The DLLs
it loads by name at run time are exactly the ones the planted-DLL test
plants."""

import os
import re
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HERE = Path(__file__).resolve().parent
VERSION = os.environ["QX_VERSION"]
# The builds: (name, executable, objdump of its target, objdump's format
# name, the architecture tag of exports.txt).
BUILDS = [
    ("win64", Path(os.environ["QX_WINDOWS_PROGRAM"]), "x86_64-w64-mingw32-objdump", "pei-x86-64",
     "x64"),
    ("win32", Path(os.environ["QX_WINDOWS32_PROGRAM"]), "i686-w64-mingw32-objdump", "pei-i386",
     "x86"),
]
# The DLLs the program loads from the system folder by name at run time,
# which test_planted_dlls_wine.py plants beside it.
LOADED_AT_RUN_TIME = {"crypt32.dll", "bcrypt.dll", "secur32.dll", "schannel.dll"}


def listed(name):
    """Lines of a list in windows7/, without comments and blank lines."""
    lines = (HERE / "windows7" / name).read_text().splitlines()
    return [line.split("#", 1)[0].split() for line in lines if line.split("#", 1)[0].strip()]


KNOWN_DLLS = {fields[0] for fields in listed("knowndlls.txt")}


def windows7_exports(architecture):
    """{(dll, function)} Windows 7 SP1 exports on that architecture; an entry
    with no architecture tag is exported on both."""
    return {(fields[0], fields[1]) for fields in listed("exports.txt")
            if len(fields) == 2 or fields[2] == architecture}


def run(*args):
    return subprocess.run(args, capture_output=True, check=True, timeout=60).stdout


def imports(objdump, program):
    """{(dll in lower case, imported function name)} from objdump's import table."""
    found = set()
    dll = None
    for line in run(objdump, "-p", program).decode().splitlines():
        named = re.match(r"\s*DLL Name: (\S+)", line)
        if named:
            dll = named.group(1).lower()
            continue
        entry = re.match(r"\s*[0-9a-f]+\s+\d+\s+(\S+)$", line)
        if dll and entry:
            found.add((dll, entry.group(1)))
        elif dll and not line.strip():
            dll = None
    return found


def resource(program, kind):
    return run("wrestool", "--raw", "-x", "-t", str(kind), program)


def align4(offset):
    return (offset + 3) & ~3


def version_block(data, offset=0):
    """One block of a version resource: (key, value bytes, is text, children)
    and its length."""
    length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = align4(key_end + 2)
    value_end = value_start + (value_length * 2 if is_text else value_length)
    children = []
    child = align4(value_end)
    while child < offset + length:
        block, child_length = version_block(data, child)
        children.append(block)
        child = align4(child + child_length)
    return (key, data[value_start:value_end], is_text, children), length


def version_resource(data):
    """(the fixed file info's file and product versions as 4-tuples, the
    strings of its first string table)."""
    (key, fixed, _, children), _ = version_block(data)
    assert key == "VS_VERSION_INFO", key
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    assert signature == 0xFEEF04BD, hex(signature)

    def quad(most, least):
        return (most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF)

    strings = {}
    for name, _, _, tables in children:
        if name == "StringFileInfo":
            for _, _, _, entries in tables[:1]:
                for entry_key, value, _, _ in entries:
                    strings[entry_key] = value.decode("utf-16-le").rstrip("\0")
    return quad(file_ms, file_ls), quad(product_ms, product_ls), strings


MANIFEST = {
    "asm1": "urn:schemas-microsoft-com:asm.v1",
    "asm3": "urn:schemas-microsoft-com:asm.v3",
    "compat": "urn:schemas-microsoft-com:compatibility.v1",
    "ws2005": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
    "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
    "ws2019": "http://schemas.microsoft.com/SMI/2019/WindowsSettings",
}
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


class WindowsExecutables(unittest.TestCase):
    def test_a_stripped_gui_program_for_windows_7(self):
        for name, program, objdump, file_format, _ in BUILDS:
            with self.subTest(name):
                header = run(objdump, "-p", program).decode()
                self.assertIn(f"file format {file_format}", header)
                self.assertRegex(header, r"Subsystem\s+00000002\s+\(Windows GUI\)")
                self.assertRegex(header, r"MajorSubsystemVersion\s+6\n")
                self.assertRegex(header, r"MinorSubsystemVersion\s+1\n")
                self.assertIn("symbols stripped", header)
                self.assertIn("NX_COMPAT", header)
                sections = re.findall(r"^\s*\d+\s+(\.\S+)", run(objdump, "-h", program).decode(), re.M)
                self.assertIn(".text", sections)
                self.assertEqual([s for s in sections if s.startswith((".debug", ".zdebug"))], [])

    def test_only_known_dlls_are_imported(self):
        for name, program, objdump, *_ in BUILDS:
            with self.subTest(name):
                dlls = {dll for dll, _ in imports(objdump, program)}
                self.assertIn("kernel32.dll", dlls)
                self.assertEqual(dlls - KNOWN_DLLS, set(),
                                 "imports looked for in the program's folder first")

    def test_every_imported_function_is_exported_by_windows_7(self):
        for name, program, objdump, _, architecture in BUILDS:
            with self.subTest(name):
                imported = imports(objdump, program)
                self.assertGreater(len(imported), 100)
                self.assertEqual(imported - windows7_exports(architecture), set(),
                                 "functions Windows 7 SP1 does not export (look them up at run "
                                 "time) or not yet checked and listed in windows7/exports.txt")

    def test_the_list_holds_no_function_newer_than_windows_7(self):
        # Functions a Windows build is tempted to import, all newer than
        # Windows 7: the list must never admit them.
        newer = {("user32.dll", "GetDpiForWindow"), ("user32.dll", "GetDpiForSystem"),
                 ("user32.dll", "SetProcessDpiAwarenessContext"),
                 ("user32.dll", "AdjustWindowRectExForDpi"),
                 ("kernel32.dll", "GetSystemTimePreciseAsFileTime"),
                 ("kernel32.dll", "CreateFile2"), ("kernel32.dll", "SetDefaultDllDirectories"),
                 ("kernel32.dll", "AddDllDirectory")}
        for architecture in ("x86", "x64"):
            self.assertEqual(windows7_exports(architecture) & newer, set())

    def test_the_dlls_loaded_by_name_are_the_planted_ones(self):
        # The program names the DLLs it loads or looks up at run time as wide
        # string literals in its source.
        names = set()
        for source in (HERE.parents[1] / "src").rglob("*Win32*.cpp"):
            names |= {n.lower() for n in re.findall(r'L"(\w+\.dll)"', source.read_text(), re.I)}
        self.assertIn("kernel32.dll", names)
        self.assertEqual(names - KNOWN_DLLS, LOADED_AT_RUN_TIME)
        for name, program, *_ in BUILDS:
            with self.subTest(name):
                text = program.read_bytes()
                for dll in names:
                    self.assertIn(dll.encode("utf-16-le"), text)

    def test_the_manifest(self):
        for name, program, *_ in BUILDS:
            with self.subTest(name):
                text = resource(program, 24).decode("utf-8")
                root = ElementTree.fromstring(text)
                self.assertEqual([e.tag for e in root.iter() if e.tag.endswith("activeCodePage")],
                                 [], "the system code page must stay")
                level = root.find(".//asm3:requestedExecutionLevel", MANIFEST)
                self.assertEqual((level.get("level"), level.get("uiAccess")), ("asInvoker", "false"))
                self.assertEqual({e.get("Id") for e in root.findall(".//compat:supportedOS", MANIFEST)},
                                 SUPPORTED_OS)
                self.assertEqual(root.find(".//ws2005:dpiAware", MANIFEST).text, "true/pm")
                self.assertEqual(root.find(".//ws2016:dpiAwareness", MANIFEST).text.split(",")[0],
                                 "PerMonitorV2")
                controls = [e.attrib for e in root.findall(
                    "asm1:dependency/asm1:dependentAssembly/asm1:assemblyIdentity", MANIFEST)]
                self.assertEqual([(c["name"], c["version"], c["publicKeyToken"]) for c in controls],
                                 [("Microsoft.Windows.Common-Controls", "6.0.0.0",
                                   "6595b64144ccf1df")])
                identity = root.find("asm1:assemblyIdentity", MANIFEST)
                self.assertEqual(identity.get("version"), VERSION + ".0")

    def test_the_version_resource_carries_the_project_version(self):
        expected = tuple(int(part) for part in VERSION.split(".")) + (0,)
        for name, program, *_ in BUILDS:
            with self.subTest(name):
                file_version, product_version, strings = version_resource(resource(program, 16))
                self.assertEqual((file_version, product_version), (expected, expected))
                self.assertEqual(strings["FileVersion"], VERSION)
                self.assertEqual(strings["ProductVersion"], VERSION)
                self.assertEqual(strings["ProductName"], "qxinstall")
                self.assertEqual(strings["OriginalFilename"], "qxinstall.exe")
                for key in ("FileDescription", "CompanyName", "LegalCopyright"):
                    self.assertTrue(strings.get(key), key)

    def test_the_icon_stays(self):
        for name, program, *_ in BUILDS:
            with self.subTest(name):
                group = resource(program, 14)
                _, kind, count = struct.unpack_from("<HHH", group)
                self.assertEqual((kind, count), (1, 3), "one icon in 48, 32 and 16 pixels")


if __name__ == "__main__":
    for _, program, _, _, _ in BUILDS:
        if not program.exists():
            print(f"skipped: no Windows build at {program}")
            sys.exit(77)
    unittest.main(verbosity=2)
