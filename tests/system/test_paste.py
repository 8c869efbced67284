"""Pasting into real X applications: the core's paste commands (through the paste harness, with
the Linux backend) put the text on CLIPBOARD, give the focus back to the remembered application
and type Ctrl+V through XTest; a small GTK application logs what it gets."""
import json
import unittest

from paste_desktop import OTHER_USER, Client, Desktop, Harness, other_user_available

UNAVAILABLE = ("Copied to the clipboard, but automatic paste is unavailable. "
               "Press Ctrl+V in the target app.")


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


class PasteIntoApplications(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        cls.harness = Harness(cls.desktop)
        cls.elsewhere = Client(cls.desktop, title="elsewhere")
        cls.client = Client(cls.desktop)

    @classmethod
    def tearDownClass(cls):
        cls.elsewhere.close()
        cls.client.close()
        cls.harness.close()
        cls.desktop.close()

    def setUp(self):
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.client.window))
        self.client.clear()
        # What showing the main window does first: the application in front becomes the target.
        remembered = self.harness.request("__remember_paste_target")["ok"]
        self.assertEqual(remembered["window"], self.client.window)
        target = remembered["target"]
        self.assertTrue(target.startswith("python3"), target)  # the client's interpreter
        self.assertEqual(self.harness.request("paste_target_app"), {"ok": target})

    def paste(self, text, **args):
        mark = self.client.mark()
        reply = self.harness.request("paste_text", text=text, plainText=False, **args)
        return reply, mark

    def wait_for_text(self, text, mark):
        self.client.wait_for(lambda l: l[0] == "state" and json.loads(l[3]) == text, start=mark)

    def test_text_arrives_in_the_application(self):
        # The user moved on to another window; the paste gives the focus back first.
        self.desktop.run("xdotool", "windowactivate", "--sync", str(self.elsewhere.window))
        elsewhere = self.elsewhere.mark()
        reply, mark = self.paste("abc")
        self.assertEqual(reply, {"ok": None})
        self.wait_for_text("abc", mark)
        self.assertEqual(self.client.state(), (3, "abc"))
        self.assertEqual(self.elsewhere.keys(elsewhere), [])
        self.assertEqual(self.desktop.clipboard_text(), "abc")

    def test_held_modifiers_are_released_before_ctrl_v(self):
        mark = self.client.mark()
        self.desktop.run("xdotool", "keydown", "ctrl+shift")
        self.client.wait_for(lambda l: l[:3] == ["key", "press", "Shift_L"], start=mark)
        reply, _ = self.paste("held")
        self.assertEqual(reply, {"ok": None})
        self.wait_for_text("held", mark)
        keys = self.client.keys(mark)
        released = max(keys.index("release Shift_L"), keys.index("release Control_L"))
        typed = keys.index("press v")
        self.assertLess(released, keys.index("press Control_L", released), keys)
        self.assertLess(keys.index("press Control_L", released), typed, keys)
        self.assertNotIn("press Shift_L", keys[released:], keys)

    def test_cursor_offset_moves_the_caret_left_and_is_capped(self):
        reply, mark = self.paste("hello world", cursorOffset=5)
        self.assertEqual(reply, {"ok": None})
        self.client.wait_for(lambda l: l[0] == "state" and l[1] == "6", start=mark)
        self.assertEqual(self.client.keys(mark).count("press Left"), 5)

        self.client.clear()
        reply, mark = self.paste("hello world", cursorOffset=2049)
        self.assertEqual(reply, {"ok": None})
        self.wait_for_text("hello world", mark)
        # The Left presses would come 40 ms after the paste; a later paste shows none came.
        reply, _ = self.paste("!")
        self.wait_for_text("hello world!", mark)
        self.assertEqual(self.client.keys(mark).count("press Left"), 0)
        self.assertEqual(self.client.state(), (12, "hello world!"))

    def test_the_snippet_cursor_lands_where_it_was_after_emoji(self):
        # Each case is a snippet with its {{cursor}} mark; the pages send the text without it and
        # the offset in UTF-16 units from the end.
        cases = [("a😀{{cursor}}b", 2), ("a{{cursor}}😀b", 1), ("x{{cursor}}👍🏽y", 1),
                 ("🇫🇷{{cursor}}!", 2)]
        for snippet, caret in cases:
            with self.subTest(snippet=snippet):
                self.client.clear()
                before, after = snippet.split("{{cursor}}")
                text = before + after
                reply, mark = self.paste(text, cursorOffset=utf16_length(after))
                self.assertEqual(reply, {"ok": None})
                self.wait_for_text(text, mark)
                self.client.wait_for(lambda l: l[0] == "state" and l[1] == str(caret), start=mark)
                self.assertEqual(self.client.state(), (caret, text))


class TheWalkBehindTheWindowInFront(unittest.TestCase):
    """Windows that are no paste target, as the window manager describes them, are passed over."""

    def test_tool_minimised_and_other_workspace_windows_are_skipped(self):
        desktop = Desktop()
        harness = Harness(desktop)
        clients = []
        try:
            app = Client(desktop, title="the-application")
            other_workspace = Client(desktop, title="elsewhere")
            minimised = Client(desktop, title="minimised")
            tool = Client(desktop, title="palette", kind="utility")
            clients = [app, other_workspace, minimised, tool]
            desktop.run("xdotool", "set_desktop_for_window", str(other_workspace.window), "1")
            desktop.run("xdotool", "windowminimize", "--sync", str(minimised.window))
            desktop.run("xdotool", "windowactivate", "--sync", str(tool.window))
            stacking = desktop.run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").stdout
            order = [int(w, 16) for w in stacking.split("#", 1)[1].replace(",", " ").split()]
            # Each skipped window lies above the application, so the walk has to pass it.
            self.assertLess(order.index(app.window), order.index(minimised.window))
            self.assertLess(order.index(app.window), order.index(tool.window))
            remembered = harness.request("__remember_paste_target")["ok"]
            self.assertEqual(remembered["window"], app.window)
        finally:
            for client in clients:
                client.close()
            harness.close()
            desktop.close()


@unittest.skipUnless(other_user_available(), "needs root to run an application as another user")
class NoPasteIntoAnotherUsersApplication(unittest.TestCase):
    def test_no_keys_reach_it_and_the_clip_stays_on_the_clipboard(self):
        desktop = Desktop()
        harness = Harness(desktop)
        client = Client(desktop, title="other-user", user=OTHER_USER)
        try:
            desktop.run("xdotool", "windowactivate", "--sync", str(client.window))
            harness.request("__remember_paste_target")
            mark = client.mark()
            reply = harness.request("paste_text", text="for my eyes", plainText=True)
            self.assertEqual(reply, {"error": UNAVAILABLE})
            self.assertEqual(desktop.clipboard_text(), "for my eyes")
            self.assertEqual(client.keys(mark), [])
            self.assertIsNone(client.state())
        finally:
            client.close()
            harness.close()
            desktop.close()


if __name__ == "__main__":
    unittest.main()
