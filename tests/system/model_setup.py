"""The support models installed as a user installs them: the pinned files of the dependency cache
served on 127.0.0.1, and the walk-through's models step, whose "Download models" runs the page's
installer against that source. Other system tests call `install_models` before their own start."""
import json
import os
import signal
import subprocess
import sys
import urllib.request
from pathlib import Path

from tarno_process import (ONBOARDING_DISMISSED, ONBOARDING_KEY, ROOT, log_of, page_drawn,
                           store_local, wait_for)

SHOTS = ROOT / "build" / "test-artifacts" / "system"
CACHE = Path(os.environ.get("TARNO_DEPS_CACHE")
             or Path(os.environ.get("XDG_CACHE_HOME") or Path.home() / ".cache") / "tarno-deps")
RELEASE = "2026.07-support-1"
# The eight files the core counts, the two manifests the pages write among them.
REQUIRED = ("embeddings/all-MiniLM-L6-v2/model_quantized.onnx",
            "embeddings/all-MiniLM-L6-v2/tokenizer.json",
            "embeddings/all-MiniLM-L6-v2/tokenizer_config.json",
            "embeddings/all-MiniLM-L6-v2/special_tokens_map.json",
            "embeddings/release.json",
            "ocr/fallback/text-detection.model",
            "ocr/fallback/text-recognition.model",
            "ocr/fallback/model.json")


def support_sources():
    """The source paths of the downloaded support files, in the pinned table's order."""
    rows = []
    for line in (ROOT / "models/pinned-models.tsv").read_text().splitlines():
        if line and not line.startswith("#"):
            relative, source, *_ = line.split("\t")
            if not relative.startswith("llm/"):
                rows.append(source)
    return rows


def sources_cached():
    return all((CACHE / "models" / source).is_file() for source in support_sources())


class ModelSource:
    """scripts/model-server.py over the dependency cache's models, on loopback, with its request
    log; `base` is what TARNO_MODEL_SOURCE takes."""

    def __init__(self):
        self.proc = subprocess.Popen(
            [sys.executable, str(ROOT / "scripts/model-server.py"), "--faults", "--root",
             str(CACHE / "models")], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.base = f"http://127.0.0.1:{self.proc.stdout.readline().split()[1]}"

    def requests(self):
        """The paths asked for since the last call."""
        with urllib.request.urlopen(f"{self.base}/__log", timeout=10) as reply:
            return [line.split(" ")[0] for line in reply.read().decode().splitlines() if line]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()


def models_folder(home):
    return home.path / ".local/share/com.tarno.desktop/models"


def models_installed(home):
    """True once all eight support files are there under the current release."""
    folder = models_folder(home)
    if not all((folder / path).exists() for path in REQUIRED):
        return False
    try:
        return json.loads((folder / "embeddings/release.json").read_text())["release"] == RELEASE
    except (OSError, ValueError, KeyError):
        return False


def install_models(case, desktop, home, source):
    """Starts Tarno on the walk-through's models step with `source` as its model source, presses
    "Download models", waits for the install and ends Tarno; the walk-through is then marked
    done, so the next start shows the library. Asserts through `case`."""
    store_local(home.path, ONBOARDING_KEY, {"version": 2, "dismissed": False, "step": "models"})
    proc = home.start(DISPLAY=desktop.display, TARNO_MODEL_SOURCE=source.base)
    case.assertTrue(wait_for(lambda: "application started" in log_of(proc), timeout=30),
                    log_of(proc))
    shown = lambda: desktop.run("xdotool", "search", "--onlyvisible", "--pid", str(proc.pid),
                                "--name", "^Tarno$").stdout.split()
    windows = wait_for(shown, timeout=30)
    case.assertTrue(windows, log_of(proc))
    window = windows[0]
    SHOTS.mkdir(parents=True, exist_ok=True)
    case.assertTrue(wait_for(lambda: page_drawn(window, SHOTS / "models-step.png", desktop.env),
                             timeout=30, step=0.3), log_of(proc))
    active = lambda: desktop.run("xdotool", "getactivewindow").stdout.strip() == window
    case.assertTrue(wait_for(active, timeout=10), log_of(proc))
    # The step holds the focus until the install status has come; then "Download models" is
    # the step's first control.
    case.assertTrue(settled(desktop, window, "models-step-settled.png"), log_of(proc))
    desktop.run("xdotool", "key", "--clearmodifiers", "Tab", "Return")
    case.assertTrue(wait_for(lambda: models_installed(home), timeout=180, step=0.5), log_of(proc))
    subprocess.run(["import", "-window", window, str(SHOTS / "models-installed.png")],
                   env=desktop.env, capture_output=True, timeout=20)
    proc.send_signal(signal.SIGTERM)
    case.assertEqual(proc.wait(60), 0, log_of(proc))
    store_local(home.path, ONBOARDING_KEY, ONBOARDING_DISMISSED)


def settled(desktop, window, name):
    """Waits until two screenshots of the window in a row are alike: the page has drawn what it
    learned from the core."""
    def shot(path):
        subprocess.run(["import", "-window", window, str(path)], env=desktop.env,
                       capture_output=True, timeout=20)
        return path

    previous = shot(SHOTS / f"previous-{name}")

    def alike():
        nonlocal previous
        now = shot(SHOTS / name)
        out = subprocess.run(["compare", "-metric", "RMSE", str(now), str(previous), "null:"],
                             capture_output=True, text=True).stderr
        previous = shot(SHOTS / f"previous-{name}")
        try:
            return float(out.split("(", 1)[1].split(")", 1)[0]) < 0.002
        except (IndexError, ValueError):
            return False

    return wait_for(alike, timeout=30, step=0.3)
