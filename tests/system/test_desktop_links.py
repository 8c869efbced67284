"""Tarno on the desktop: its desktop entry, icon and the tarno:// scheme, links opened by xdg-open
and by a launcher's action reaching the running instance, a file manager's script putting a file's
digest on the clipboard, a first start naming a relative file from its own folder, and the
uninstall clean-up. Runs under a real window manager on the session bus scripts/test gives the
system tests."""
import hashlib
import os
import shutil
import struct
import subprocess
import time
import unittest

from tarno_process import EXE, OpenboxOnDisplay, TarnoHome, log_of, visible_windows, wait_for

GIO_LAUNCH_ACTION = EXE.parent / "tests" / "gio_launch_action"


def clipboard_text():
    # What an earlier test left on the display's clipboard may be a picture, not text.
    out = subprocess.run(["xclip", "-o", "-selection", "clipboard"], capture_output=True,
                         timeout=5)
    return out.stdout.decode("utf-8", "replace") if out.returncode == 0 else None


def png_size(path):
    """(width, height) from a PNG's header, or None when the file does not start as one."""
    data = path.read_bytes()
    if not data.startswith(b"\x89PNG\r\n\x1a\n") or data[12:16] != b"IHDR" or \
            not data.endswith(b"IEND\xaeB`\x82"):
        return None
    return struct.unpack(">II", data[16:24])


@unittest.skipUnless(shutil.which("openbox") and shutil.which("xdg-mime"),
                     "needs openbox and xdg-utils (scripts/bootstrap installs them)")
class DesktopLinksTest(OpenboxOnDisplay, unittest.TestCase):
    def setUp(self):
        self.home = TarnoHome()
        self.data = self.home.path / ".local/share"
        self.entry = self.data / "applications" / "com.tarno.desktop.desktop"
        self.icons = [self.data / f"icons/hicolor/{n}x{n}/apps/com.tarno.desktop.png"
                      for n in (48, 128, 256)]
        # No desktop named: xdg-utils take their generic road, as on a plain window manager.
        self.env = self.home.env(XDG_CURRENT_DESKTOP=None, DESKTOP_SESSION=None)

    def tearDown(self):
        self.home.close()

    def scheme_handler(self):
        out = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/tarno"],
                             env=self.env, capture_output=True, text=True, timeout=20)
        return out.stdout.strip()

    def start(self):
        proc = self.home.start()
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        self.assertTrue(wait_for(lambda: self.scheme_handler() == "com.tarno.desktop.desktop",
                                 timeout=30))
        self.assertEqual(visible_windows(proc.pid), [])
        return proc

    def test_the_entry_lists_the_four_actions_and_owns_the_scheme(self):
        self.start()
        text = self.entry.read_text()
        self.assertIn("Actions=search;latest;pause;snippets;\n", text)
        self.assertIn("MimeType=x-scheme-handler/tarno;\n", text)
        names = [line[5:] for line in text.splitlines() if line.startswith("Name=")]
        self.assertEqual(names, ["Tarno", "Search clips", "Latest clip", "Pause capture", "Snippets"])
        self.assertEqual(self.scheme_handler(), "com.tarno.desktop.desktop")
        # The entry's Icon= names a picture the icon theme now has, at each size.
        self.assertIn("Icon=com.tarno.desktop\n", text)
        self.assertEqual([png_size(icon) for icon in self.icons], [(48, 48), (128, 128), (256, 256)])

    def test_xdg_open_of_a_link_maps_the_running_main_window(self):
        proc = self.start()
        opened = subprocess.run(["xdg-open", "tarno://v1/search?q=invoice"], env=self.env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(opened.returncode, 0, opened.stderr)
        self.assertTrue(wait_for(lambda: visible_windows(proc.pid), timeout=30))

    def test_a_launcher_action_through_gio_maps_the_running_main_window(self):
        proc = self.start()
        launched = subprocess.run([str(GIO_LAUNCH_ACTION), str(self.entry), "pause"], env=self.env,
                                  capture_output=True, text=True, timeout=30)
        self.assertEqual(launched.returncode, 0, launched.stderr)
        self.assertTrue(wait_for(lambda: visible_windows(proc.pid), timeout=30))

    def test_the_nautilus_hash_script_puts_the_digest_on_the_clipboard(self):
        proc = self.start()
        folder = self.home.path / "Documents"
        folder.mkdir()
        (folder / "report.txt").write_bytes(b"quarterly numbers\n")
        expected = hashlib.sha256(b"quarterly numbers\n").hexdigest()
        script = self.data / "nautilus" / "scripts" / "Tarno" / "Copy SHA-256 hash"
        # Nautilus runs a script in the selection's folder with the names as arguments.
        ran = subprocess.run([str(script), "report.txt"], cwd=folder, env=self.env,
                             capture_output=True, text=True, timeout=30)
        self.assertEqual(ran.returncode, 0, ran.stderr)
        self.assertEqual(wait_for(lambda: clipboard_text() == expected, timeout=30) and
                         clipboard_text(), expected)
        self.assertEqual(visible_windows(proc.pid), [])

    def test_a_first_start_names_a_relative_file_from_the_folder_it_started_in(self):
        folder = self.home.path / "Documents"
        folder.mkdir()
        (folder / "report.txt").write_bytes(b"quarterly numbers\n")
        proc = self.home.start("--explorer-action", "path", "report.txt", cwd=folder)
        expected = str(folder / "report.txt")
        self.assertTrue(wait_for(lambda: clipboard_text() == expected, timeout=30),
                        (clipboard_text(), log_of(proc)))
        self.assertEqual(visible_windows(proc.pid), [])

    def test_uninstall_cleanup_removes_every_entry_without_a_window(self):
        proc = self.start()
        autostart = self.home.path / ".config/autostart/com.tarno.desktop.desktop"
        autostart.parent.mkdir(parents=True, exist_ok=True)
        autostart.write_text("[Desktop Entry]\nType=Application\n")
        service_menu = self.data / "kio/servicemenus/com.tarno.desktop.desktop"
        scripts = self.data / "nautilus/scripts/Tarno"
        self.assertTrue(service_menu.exists() and len(list(scripts.iterdir())) == 6)
        self.assertTrue(all(icon.exists() for icon in self.icons))
        proc.terminate()
        proc.wait(10)
        done = subprocess.run([str(EXE), "--uninstall-cleanup"], env=self.env, capture_output=True,
                              text=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, "")
        for gone in (self.entry, autostart, service_menu, scripts, *self.icons):
            self.assertFalse(gone.exists(), gone)
        self.assertEqual(self.scheme_handler(), "")


if __name__ == "__main__":
    unittest.main()
