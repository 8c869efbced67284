"""Statements that never end, sent through the loopback endpoint of the real application: each ends
at its limit with a clear answer while a read and a copy made meanwhile go through, and a session's
SIGTERM ends Tarno with its library closed while one runs."""
import signal
import uuid
from pathlib import Path

from library_probe import LibraryTestCase, copy_to_clipboard
from tarno_process import log_of, wait_for
from test_cli import answer_of, call, send

ENDLESS = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c"
STATEMENTS = (("database.select", f"SELECT ({ENDLESS})"),
              ("database.execute", f"DELETE FROM clips WHERE id = ({ENDLESS})"))
OVER_LIMIT = "The statement ran longer than its limit of 2 s and was stopped."
AT_EXIT = "The statement was stopped because Tarno is quitting."


def reader_cpu_ticks(pid):
    """CPU time, in clock ticks, of the database reader thread (named "tarno-database-")."""
    for task in Path(f"/proc/{pid}/task").iterdir():
        if (task / "comm").read_text().strip() == "tarno-database-":
            fields = (task / "stat").read_text().rsplit(")", 1)[1].split()
            return int(fields[11]) + int(fields[12])  # utime, stime
    return 0


class EndpointStatementsTest(LibraryTestCase):
    def test_endless_statements_end_at_their_limit_while_reads_and_copies_go_on(self):
        proc = self.start()
        self.capture_ready(proc)
        for command, sql in STATEMENTS:
            with self.subTest(command=command):
                endless = send(self.home, command, {"sql": sql})
                copied = f"copied meanwhile {uuid.uuid4()}"
                copy_to_clipboard(copied)
                read = call(self.home, "database.select", {"sql": "SELECT count(*) FROM clips"})
                self.assertEqual(read["ok"], True, read)
                self.assertEqual(answer_of(endless), {"error": OVER_LIMIT, "ok": False})
                self.assertTrue(wait_for(lambda: self.clip_with(copied), timeout=30, step=0.2),
                                log_of(proc))
        self.assertIsNone(proc.poll())

    def test_sigterm_while_an_endless_statement_runs_ends_tarno_with_its_library_closed(self):
        proc = self.start()
        library = self.home.path / ".tarno" / "clips.db"
        self.assertTrue(wait_for(lambda: library.stat().st_size > 0, timeout=60), log_of(proc))
        self.assertTrue(call(self.home, "status")["ok"])
        idle = reader_cpu_ticks(proc.pid)
        endless = send(self.home, "database.select", {"sql": STATEMENTS[0][1]})
        # The reader is counting.
        self.assertTrue(wait_for(lambda: reader_cpu_ticks(proc.pid) > idle + 5, step=0.02),
                        log_of(proc))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(60), 0, log_of(proc))
        # Stopped by the exit, or by its own limit when the machine was slow to act on the signal.
        self.assertIn(answer_of(endless), ({"error": AT_EXIT, "ok": False},
                                           {"error": OVER_LIMIT, "ok": False}))
        # A connection closed in order folds its log back and removes it.
        self.assertFalse(library.with_name("clips.db-wal").exists(), log_of(proc))
        self.assertNotIn("did not close its connection", log_of(proc))


if __name__ == "__main__":
    import unittest

    unittest.main()
