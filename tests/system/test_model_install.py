"""The support models installed from the walk-through with the real executable on a private X
desktop: "Download models" fetches the six pinned files from a loopback source, once each and in
install order, and writes the two manifests, so the core counts all eight under the current
release."""
import json
import os
import shutil
import unittest

from model_setup import (ModelSource, install_models, models_folder, sources_cached,
                         support_sources)
from paste_desktop import Desktop
from tarno_process import TarnoHome


class ModelInstallOnTheDesktop(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.skipTest("needs a session bus with a secret service (scripts/test starts one)")
        for tool in ("Xvfb", "openbox", "xdotool", "import", "compare"):
            if shutil.which(tool) is None:
                self.skipTest(f"{tool} is missing")
        if not sources_cached():
            self.skipTest("the pinned model files are missing: run scripts/bootstrap")
        self.desktop = Desktop()
        self.home = TarnoHome()
        self.source = ModelSource()

    def tearDown(self):
        self.source.close()
        self.home.close()
        self.desktop.close()

    def test_the_models_step_installs_the_support_models_from_the_source(self):
        install_models(self, self.desktop, self.home, self.source)
        self.assertEqual(self.source.requests(), [f"/{path}" for path in support_sources()])
        folder = models_folder(self.home)
        manifest = json.loads((folder / "embeddings/release.json").read_text())
        self.assertEqual(manifest["release"], "2026.07-support-1")
        ocr = json.loads((folder / "ocr/fallback/model.json").read_text())
        self.assertEqual((ocr["kind"], ocr["languages"]), ("ocr", ["eng"]))


if __name__ == "__main__":
    unittest.main()
