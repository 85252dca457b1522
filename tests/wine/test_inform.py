#!/usr/bin/env python3
"""Auto-inform under Wine: a release published as a notice is shown in the
inform dialog (the robot reads it and presses its button, and the browser
stand-in sees the address), a notice without message opens the address
without a dialog, and an inform file with a foreign token is refused. The
browser is a recorder program registered as the shell's handler of http://
(the only addresses besides https:// that a notice opens)."""
import os
import subprocess
import unittest

from agent_rig import HELPERS, TOKEN, AgentRig, in_thread, wait_until

SCHEME = "http"


class AutoInform(unittest.TestCase):
    def setUp(self):
        self.rig = AgentRig(self.id().split(".")[-1])
        self.addCleanup(self.rig.cleanup)
        r = self.rig
        self.opened = os.path.join(r.dir, "opened.txt")
        recorder = r.win(os.path.join(HELPERS, "urlrecorder.exe"))
        # Wine reads the classes of HKEY_CLASSES_ROOT from the machine hive only.
        key = "HKLM\\Software\\Classes\\" + SCHEME
        for args in (["/ve", "/d", "URL:test"], ["/v", "URL Protocol", "/d", ""],
                     ["/ve", "/d", f'"{recorder}" "{r.win(self.opened)}" "%1"']):
            target = key + ("\\shell\\open\\command" if "%1" in args[-1] else "")
            r.wine.wine("reg", "add", target, *args, "/f", check=True)
        r.write_original(version=1, interval=0)

    def publish(self, message, url=f"{SCHEME}://release/2", token=TOKEN, scramble=False):
        r = self.rig
        options = ["--download-url", r.win(r.site), "--version-new", "2", "--stamp", "5", "--program-name", "Tool",
                   "--inform-file", os.path.join(r.site, "Tool.inform"), "--inform-message", message,
                   "--inform-url", url, "--token", token, "--inform-width", "420", "--inform-height", "300"]
        if scramble:
            options.append("--scramble-inform")
        r.publish(*options)

    def opened_lines(self):
        if not os.path.exists(self.opened):
            return []
        with open(self.opened, "rb") as f:
            return f.read().decode("latin-1").split("\r\n")[:-1]

    def run_agent_with_robot(self, record, press, cls, shot=None):
        """Starts the agent under the robot; stops the agent once the notice is done."""
        r = self.rig
        thread, result = in_thread(r.robot, f'"{r.win(r.x_agent)}" /SleepX=0', record, press, cls)
        if shot:
            # The dialog is up once the inform file has been read.
            self.assertTrue(wait_until(lambda: os.path.exists(r.trace) and
                                       any(l.endswith("==== PerformAutoInform-3 ====") for l in r.trace_lines()), 90))
            subprocess.run(["sleep", "2"])
            subprocess.run(["import", "-window", "root", shot], env=r.wine.env, check=True)
        self.assertTrue(wait_until(lambda: any("PerformAutoInform() - END" in l for l in r.agent_lines()), 120),
                        r.agent_lines())
        r.stop_agent()
        thread.join(300)
        return result

    def test_dialog_shows_the_message_and_its_button_opens_the_address(self):
        r = self.rig
        self.publish("Version <B>2</B> of Tool is out.|Read what is new.", scramble=True)
        record = os.path.join(r.dir, "dialog.txt")
        shot = os.path.join(os.environ["BRELOK_BUILD"], "screenshot-inform-dialog.png")
        with r.viewer():
            result = self.run_agent_with_robot(record, "sleep:3000,click:0", "BRichEditBox", shot)
        self.assertEqual(result, [0])
        with open(record, "rb") as f:
            rec = dict(l.split("=", 1) for l in f.read().decode("latin-1").splitlines() if "=" in l)
        self.assertEqual(rec["title"], "New Version")
        self.assertEqual(rec["control.class"], "RICHEDIT")
        # The message as it stands, "|" included.
        self.assertEqual(rec["text"], "Version <B>2</B> of Tool is out.|Read what is new.")
        self.assertTrue(rec["button0"].startswith("Download|"), rec["button0"])
        # 420 x 300 window: client width cw, text 3 px in, button centred
        # 160 x 25 at ch - 33.
        cw, ch = map(int, rec["client"].split()[2:4])
        self.assertEqual(rec["control.rect"], f"3 0 {cw - 3} {ch - 43}")
        self.assertTrue(rec["button0"].startswith(f"Download|{(cw - 160) // 2} {ch - 33} 160 25|"), rec["button0"])
        self.assertTrue(os.path.exists(shot))
        self.assertEqual(self.opened_lines(), [f"opened={SCHEME}://release/2"])
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertIn("PerformAutoInform() - END TRUE", "\n".join(r.agent_lines()))
        # Opened by the desktop's shell, not with the elevated agent's token.
        self.assertIn(f"Inform address {SCHEME}://release/2: started through the desktop shell",
                      "\n".join(r.agent_lines()))

    def test_dialog_without_address_has_no_button(self):
        r = self.rig
        self.publish("Plain notice.", url="")
        record = os.path.join(r.dir, "dialog.txt")
        with r.viewer():
            result = self.run_agent_with_robot(record, "close", "BRichEditBox")
        self.assertEqual(result, [0])
        with open(record, "rb") as f:
            rec = dict(l.split("=", 1) for l in f.read().decode("latin-1").splitlines() if "=" in l)
        self.assertEqual(rec["buttons"], "0")
        cw, ch = map(int, rec["client"].split()[2:4])
        self.assertEqual(rec["control.rect"], f"3 0 {cw - 3} {ch}")
        self.assertEqual(rec["gone"], "1")
        self.assertEqual(self.opened_lines(), [])
        self.assertEqual(r.original()["VersionOriginal"], "2")

    def test_no_message_opens_the_address_directly(self):
        r = self.rig
        self.publish("", url=f"  {SCHEME}://direct/2  ")
        r.start_agent()
        self.assertTrue(wait_until(lambda: any("PerformAutoInform() - END" in l for l in r.agent_lines()), 120),
                        r.agent_lines())
        self.assertTrue(wait_until(lambda: self.opened_lines(), 30))
        r.stop_agent()
        self.assertEqual(self.opened_lines(), [f"opened={SCHEME}://direct/2"])
        self.assertEqual(r.original()["VersionOriginal"], "2")
        self.assertIn("PerformAutoInform() - END TRUE", "\n".join(r.agent_lines()))
        self.assertIn(f"Inform address {SCHEME}://direct/2: started through the desktop shell",
                      "\n".join(r.agent_lines()))

    def test_foreign_token_is_refused(self):
        r = self.rig
        self.publish("Not ours", token="another-package", scramble=True)
        box = os.path.join(r.dir, "box.txt")
        with r.viewer():
            result = self.run_agent_with_robot(box, "enter", "BMsgBox")
        self.assertEqual(result, [0])
        with open(box, "rb") as f:
            self.assertIn("Bad Secret Token!", f.read().decode("latin-1"))
        self.assertFalse(os.path.exists(os.path.join(r.app, "Tool.inform")))
        self.assertEqual(r.original()["VersionOriginal"], "1")
        self.assertEqual(self.opened_lines(), [])
        self.assertIn("PerformAutoInform() - END FALSE", "\n".join(r.agent_lines()))


if __name__ == "__main__":
    unittest.main()
