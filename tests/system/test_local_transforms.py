"""The language model in the pages with the real executable on a private X desktop, its models
served from loopback: in Settings › On-device AI, "Download" installs the support models, AI
transforms is switched on, Balanced cannot be downloaded in this build, Lite is chosen and
downloaded; then two clips are selected, "Local AI" summarizes them as the model writes, and
"Save as new clip" (after Cancel, with the text so far) leaves a clip titled
"multi-summarize · generated" made from both. The views are reached by their places on a window
of a fixed size, the way the walk-through's test presses its buttons."""
import json
import shutil
import subprocess
import unittest

from library_probe import quoted
from main_window_desktop import SHOTS, MainWindowDesktopCase
from model_setup import ModelSource, models_folder, models_installed, sources_cached
from tarno_process import log_of, wait_for

FERRY = "The ferry leaves at noon from pier 4."
ISLAND = "The ferry to the island is cancelled."
LITE = "llm/SmolLM2-135M-Instruct.Q4_1.gguf"

# Places in the 1060 x 680 main window.
NAV_ON_DEVICE_AI = (59, 537)
AI_TRANSFORMS_SWITCH = (981, 420)
# The On-device AI tab scrolled to its end, support models installed.
BALANCED = (625, 448)
LITE_PRESET = (372, 448)
LLM_ACTION = (929, 370)
FIRST_CARD = (120, 210)
# The clip detail the card opens lies over the selection bar: its close button.
CLOSE_DETAIL = (1002, 66)
SELECTION_LOCAL_AI = (797, 642)
# The Local AI panel over the right of the library.
RUN = (780, 274)
CANCEL = (860, 274)
NOTE = (775, 235)
# From the top of the answer's box, so its first line already counts.
OUTPUT = "270x60+735+298"


class LocalTransformsOnTheDesktop(MainWindowDesktopCase):
    def key(self, *keys):
        self.desktop.run("xdotool", "key", "--clearmodifiers", *keys)

    def click(self, window, place):
        x, y = place
        self.desktop.run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")

    def shot(self, window, name):
        self.desktop.run("import", "-window", window, str(SHOTS / name))
        return SHOTS / name

    def pixel(self, window, place, name):
        x, y = place
        path = self.shot(window, name)
        return self.desktop.run("convert", str(path), "-format", f"%[pixel:p{{{x},{y}}}]",
                                "info:").stdout.strip()

    def region_differs(self, window, before, name, region):
        """True when the region of a new screenshot differs from the same region of `before`."""
        after = self.shot(window, name)
        out = subprocess.run(["compare", "-fuzz", "25%", "-metric", "AE", f"{before}[{region}]",
                              f"{after}[{region}]", "null:"], capture_output=True, text=True)
        try:
            return float(out.stderr.split()[0]) > 200
        except (ValueError, IndexError):
            return False

    def drawn(self, window, name):
        """Waits until a screenshot differs from the previous one no more than a few pixels."""
        previous = self.shot(window, f"previous-{name}")

        def still():
            nonlocal previous
            now = self.shot(window, name)
            out = subprocess.run(["compare", "-metric", "AE", str(now), str(previous), "null:"],
                                 capture_output=True, text=True)
            previous = self.shot(window, f"previous-{name}")
            try:
                return float(out.stderr.split()[0]) < 50
            except (ValueError, IndexError):
                return False
        return wait_for(still, timeout=30, step=0.3)

    def test_models_from_settings_then_local_ai_over_two_clips(self):
        if not sources_cached():
            self.skipTest("the pinned model files are missing: run scripts/bootstrap")
        for tool in ("import", "compare", "convert"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        source = ModelSource()
        self.addCleanup(source.close)
        proc = self.home.start(DISPLAY=self.desktop.display, TARNO_MODEL_SOURCE=source.base)
        self.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                        log_of(proc))
        ids = []
        for text in (FERRY, ISLAND):
            self.copy(text)
            ids.append(self.captured(proc, text))
        second = self.home.start(DISPLAY=self.desktop.display)
        self.assertEqual(second.wait(30), 0, log_of(second))
        windows = wait_for(lambda: self.visible(proc), timeout=30)
        self.assertTrue(windows, log_of(proc))
        window = windows[0]
        self.assertTrue(self.drawn(window, "lt-library.png"), log_of(proc))

        # Settings › On-device AI: AI transforms on, then the support models' "Download", the
        # next control after the switch while nothing is installed.
        self.key("ctrl+comma")
        self.assertTrue(self.drawn(window, "lt-settings.png"), log_of(proc))
        self.click(window, NAV_ON_DEVICE_AI)
        self.assertTrue(self.drawn(window, "lt-on-device-ai.png"), log_of(proc))
        self.click(window, AI_TRANSFORMS_SWITCH)
        self.key("Tab", "Return")
        self.assertTrue(wait_for(lambda: models_installed(self.home), timeout=180, step=0.5),
                        log_of(proc))
        self.assertTrue(self.drawn(window, "lt-support-installed.png"), log_of(proc))
        self.desktop.run("xdotool", "mousemove", "--window", window, "600", "400", "click",
                         "--repeat", "12", "5")
        self.assertTrue(self.drawn(window, "lt-models.png"), log_of(proc))

        # Balanced has no pinned file in this build: its download ends at once, asking nothing.
        source.requests()
        selection = models_folder(self.home) / ".llm-selection"
        self.click(window, BALANCED)
        self.assertTrue(wait_for(lambda: selection.exists()
                                 and selection.read_text().strip() == "balanced"), log_of(proc))
        self.assertTrue(self.drawn(window, "lt-balanced-chosen.png"), log_of(proc))
        chosen = SHOTS / "lt-balanced-chosen.png"
        self.click(window, LLM_ACTION)
        # "This model is not available in this build yet." under the storage card.
        self.assertTrue(wait_for(lambda: self.region_differs(
            window, chosen, "lt-balanced-refused.png", "760x40+235+595"), timeout=10, step=0.3),
            log_of(proc))
        self.assertEqual([p for p in source.requests() if "/llm" in p or ".gguf" in p], [])

        # Lite, chosen and downloaded.
        self.click(window, LITE_PRESET)
        self.assertTrue(wait_for(lambda: selection.read_text().strip() == "lite"), log_of(proc))
        self.assertTrue(self.drawn(window, "lt-lite-chosen.png"), log_of(proc))
        self.click(window, LLM_ACTION)
        model = models_folder(self.home) / LITE
        self.assertTrue(wait_for(model.exists, timeout=120, step=0.5), log_of(proc))
        self.assertTrue(self.drawn(window, "lt-lite-installed.png"), log_of(proc))

        # The library: both clips selected, "Local AI", summarize.
        self.key("Escape")
        self.assertTrue(self.drawn(window, "lt-library-again.png"), log_of(proc))
        self.click(window, FIRST_CARD)
        self.key("ctrl+a")
        self.assertTrue(self.drawn(window, "lt-selected.png"), log_of(proc))
        self.click(window, CLOSE_DETAIL)
        self.assertTrue(self.drawn(window, "lt-selected-detail-closed.png"), log_of(proc))
        self.click(window, SELECTION_LOCAL_AI)
        self.assertTrue(self.drawn(window, "lt-local-ai.png"), log_of(proc))
        ready = self.pixel(window, RUN, "lt-run-ready.png")
        panel = SHOTS / "lt-run-ready.png"
        self.click(window, RUN)
        # The answer shows while the model writes it. The box changes before the first piece
        # (its status line), so the page's own mark of a drawn piece says when there is text.
        self.assertTrue(wait_for(lambda: "llm.run.first-piece-drawn" in log_of(proc),
                                 timeout=120, step=0.3), log_of(proc))
        self.assertTrue(wait_for(lambda: self.region_differs(
            window, panel, "lt-streaming.png", OUTPUT), timeout=60, step=0.3), log_of(proc))
        self.click(window, CANCEL)
        self.assertTrue(wait_for(lambda: self.pixel(window, RUN, "lt-stopped.png") == ready,
                                 timeout=10, step=0.3), log_of(proc))
        # From the note, the run button, "Copy without saving", then "Save as new clip".
        self.click(window, NOTE)
        self.key("Tab", "Tab", "Tab", "Return")
        title = "multi-summarize · generated"
        saved = wait_for(lambda: self.rows(
            f"SELECT content, meta FROM clips WHERE title = {quoted(title)}"), timeout=20, step=0.3)
        self.assertTrue(saved, log_of(proc))
        self.shot(window, "lt-saved.png")
        content, meta = saved[0]
        self.assertNotEqual(content.strip(), "")
        made = json.loads(meta)["generatedFrom"]
        self.assertEqual(sorted(made["sourceClipIds"]), sorted(ids))
        self.assertEqual((made["operation"], made["model"]),
                         ("multi-summarize", "SmolLM2-135M-Instruct.Q4_1"))


if __name__ == "__main__":
    unittest.main()
