"""Benchmark: a setting changed in one window until another window's clip store has taken it, on
the real executable under Xvfb. The main window's Settings › Capture "Capture images" switch is
pressed through the accessibility bus, 30 rounds; the main window's `updateSetting` saves the key
and broadcasts "tarno://settings", and the paste strip's page reloads the record. Both pages trace
their steps to the core's log in one clock (the system's, read through each page's
performance.timeOrigin + now, whole milliseconds in WebKit):

  settings.announced  {setting, window, startedAt (updateSetting called), sentAt (broadcast sent)}
  settings.reloaded   {origin, window, heardAt (broadcast heard), appliedAt (record reloaded)}

The floor, from the same rounds: the broadcast alone, sent by one page and heard by the other
through the core, with no storage on the way. Goal: p50 under 50 ms. Run in a desktop session of
its own:

  python3 tests/system/run_modules.py settings_bench
"""
import json
import re
import shutil
import statistics
import subprocess
import sys
import unittest
from pathlib import Path

from paste_desktop import SYSTEM_PYTHON, Desktop, timing_summary
from tarno_process import TarnoHome, log_of, wait_for

READER = Path(__file__).resolve().parent / "clients" / "page_reader.py"
ROUNDS = 30
SWITCH = "Capture images"
TRACE = re.compile(r"\] (settings\.(?:announced|reloaded)) fields=(\{.*\})$", re.M)


def traces(log):
    """The settings traces of the log, in order, as (event, fields)."""
    return [(event, json.loads(fields)) for event, fields in TRACE.findall(log)]


class SettingsBroadcastBench(unittest.TestCase):
    def setUp(self):
        for tool in ("Xvfb", "openbox", "xdotool"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.home = TarnoHome()
        self.addCleanup(self.home.close)

    def page(self, proc, op, text):
        out = subprocess.run([SYSTEM_PYTHON, str(READER), str(proc.pid), op, text],
                             env=self.desktop.env, capture_output=True, text=True, timeout=60)
        self.assertEqual(out.returncode, 0, (out.stderr[-1500:], log_of(proc)))
        return json.loads(out.stdout)

    def press(self, proc, name):
        self.assertTrue(wait_for(lambda: self.page(proc, "press", name)["pressed"], timeout=60,
                                 step=0.3), (name, log_of(proc)))

    def round(self, proc):
        """Flips the switch once: the main window's announcement and the strip's reload of it."""
        seen = len(traces(log_of(proc)))
        self.press(proc, SWITCH)

        def both():
            announced = reloaded = None
            for event, fields in traces(log_of(proc))[seen:]:
                if (event == "settings.announced" and fields.get("window") == "main"
                        and announced is None):
                    self.assertEqual(fields.get("setting"), "captureImages", fields)
                    announced = fields
                if (event == "settings.reloaded" and fields.get("window") == "strip"
                        and fields.get("origin") == "main" and reloaded is None):
                    reloaded = fields
            return announced and reloaded and (announced, reloaded)
        found = wait_for(both, timeout=30, step=0.05)
        self.assertTrue(found, log_of(proc)[-3000:])
        return found

    def strip_shown(self):
        return bool(self.desktop.run("xdotool", "search", "--onlyvisible", "--name",
                                     "^Tarno Paste Strip$").stdout.split())

    def series(self, proc):
        """ROUNDS changes; their figures as lines."""
        total, save, floor, reload = [], [], [], []
        for _ in range(ROUNDS):
            announced, reloaded = self.round(proc)
            total.append(reloaded["appliedAt"] - announced["startedAt"])
            save.append(announced["sentAt"] - announced["startedAt"])
            floor.append(reloaded["heardAt"] - announced["sentAt"])
            reload.append(reloaded["appliedAt"] - reloaded["heardAt"])
        met = "met" if statistics.median(total) < 50 else "NOT met"
        return [
            f"{ROUNDS} rounds, the strip {'shown' if self.strip_shown() else 'hidden'}:",
            timing_summary("  updateSetting in the main window -> applied in the strip", total)
            + f" (goal p50 under 50 ms: {met})",
            timing_summary("    of which saved, until the broadcast is sent", save),
            timing_summary("    of which the strip's reload of the record", reload),
            timing_summary("  floor: the broadcast alone, main window to strip", floor),
            f"  ratio of medians: {statistics.median(total) / max(statistics.median(floor), 1):.1f}"
            " (a floor under 1 ms counts as 1 ms)",
        ]

    def test_a_setting_changed_in_the_main_window_reaches_the_strip(self):
        proc = self.home.start(DISPLAY=self.desktop.display)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        # The strip's page, loaded by its first show, stays loaded while it is hidden.
        strip = self.home.start("--strip", DISPLAY=self.desktop.display)
        self.assertEqual(strip.wait(30), 0, log_of(strip))
        self.assertTrue(wait_for(self.strip_shown, timeout=30), log_of(proc))
        self.desktop.run("xdotool", "key", "Escape")
        self.assertTrue(wait_for(lambda: not self.strip_shown(), timeout=30), log_of(proc))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        self.press(proc, "Settings")
        self.press(proc, "Capture")
        self.round(proc)  # the first change also settles the pages' start-up writes
        lines = self.series(proc)
        # Summoned again, the strip is in front while the main window's switch is pressed.
        strip = self.home.start("--strip", DISPLAY=self.desktop.display)
        self.assertEqual(strip.wait(30), 0, log_of(strip))
        self.assertTrue(wait_for(self.strip_shown, timeout=30), log_of(proc))
        lines += self.series(proc)
        print("\n" + "Page clocks count whole milliseconds.\n" + "\n".join(lines),
              file=sys.stderr)

if __name__ == "__main__":
    unittest.main()
