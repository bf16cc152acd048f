"""The alert command of the real binary in tmux against the simulator: it starts with standard input, output and
error on /dev/null and nothing else open, while every descriptor of the client is close-on-exec; it does not
keep the feed's connection after the client quits; its environment holds no API key, wherever the key came
from; and a run that hangs is ended after command_timeout, so that the rule's command runs again."""

import json
import os
import signal
import subprocess
import unittest

from tmux_harness import CLIENT, ClientTest, Simulator, wait_for

KEY = "k3y-of-the-e2e-test"
O_CLOEXEC = 0o2000000


def read(path):
    with open(path) as f:
        return f.read()


def alerts_section(log, command, extra=""):
    """An [alerts] table that runs `command` through sh, and one broad rule: new highs come every second."""
    return (f'[alerts]\nbell = false\nnotify = "off"\nlog = "{log}"\n'
            f'command = ["/bin/sh", "-c", {json.dumps(command)}, "sh"]\n{extra}'
            '\n[[alert]]\nkind = "new-high"\ncooldown = "0"\n')


class AlertCommand(ClientTest):
    def setUp(self):
        self.tmux = self.terminal()
        self.dir = self.tmux.dir
        self.log = os.path.join(self.dir, "alerts.jsonl")
        self.sim = self.simulator("--api-key", KEY)

    def path(self, name):
        return os.path.join(self.dir, name)

    def end_group_at_cleanup(self, pid):
        """A command left running when the client quits is ended with the test; it leads a group of its own."""
        def end():
            try:
                os.killpg(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.addCleanup(end)

    def run_client(self, config, options=f"--api-key {KEY}", env="", name="config.toml", server=None):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(config)
        os.chmod(path, 0o600)
        server = server or f"--url {self.sim.url}"
        self.tmux.type(f"cd {self.dir}; {env} TAPEWATCHER_CONFIG={path} {CLIENT} {server} {options}; echo EXIT:$?\n")

    def quit(self):
        self.tmux.type("q")
        self.tmux.wait_text("EXIT:0", timeout=20)
        self.tmux.run("send-keys", "-t", "0", "clear", "Enter")
        wait_for(lambda: "EXIT:0" not in self.tmux.screen(), what="a cleared shell")

    def test_the_command_gets_no_descriptor_and_keeps_no_connection(self):
        self.no_descriptor_and_no_connection(f"--url {self.sim.url}", self.sim.port, "-t")

    def test_over_quic_too(self):
        ca = os.environ.get("TW_TEST_CA_DIR")
        if not ca:
            self.skipTest("no test CA (needs root and unshare; run under tests/integration/with-test-ca)")
        sim = Simulator("--api-key", KEY, quic_tls=(os.path.join(ca, "server.pem"), os.path.join(ca, "server.key")))
        sim.start()
        self.addCleanup(sim.stop)
        self.no_descriptor_and_no_connection(f"--protocol quic --quic-url quic://localhost:{sim.port}", sim.port, "-u")

    def no_descriptor_and_no_connection(self, server, port, transport):
        """`server`: the options that pick the feed; `port`: the server's; `transport`: ss's option for its
        sockets."""
        # The command notes its own number and the client's, lists its descriptors (find, its child, opens its
        # own output), then stays, as a slow command would, past the client's end.
        fds, pids = self.path("fds"), self.path("pids")
        command = (f"echo $$ $PPID > {pids}.part; find /proc/$$/fd -mindepth 1 -fprintf {fds}.part '%f -> %l\\n'; "
                   f"mv {fds}.part {fds}; mv {pids}.part {pids}; exec sleep 60")
        config = alerts_section(self.log, command, 'command_interval = "1h"\n')
        self.run_client(config, env=f"TAPEWATCHER_LOG={self.path('connection.log')} "
                                    f"TAPEWATCHER_RECORD={self.path('session.twrec')}", server=server)
        wait_for(lambda: os.path.exists(pids), timeout=30, what="the command's first run")
        command_pid, client_pid = (int(p) for p in read(pids).split())
        self.end_group_at_cleanup(command_pid)
        self.assertEqual(sorted(read(fds).splitlines()), ["0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"])

        # Every descriptor the client opened (the shell's 0, 1 and 2 aside) is close-on-exec: the feed's socket,
        # the runtime's, the terminal opened again, the logs and the recording.
        opened = {}
        for name in os.listdir(f"/proc/{client_pid}/fd"):
            if int(name) <= 2:
                continue
            try:
                target = os.readlink(f"/proc/{client_pid}/fd/{name}")
                info = read(f"/proc/{client_pid}/fdinfo/{name}")
            except FileNotFoundError:
                continue  # closed meanwhile
            flags = int(next(line for line in info.splitlines() if line.startswith("flags:")).split()[1], 8)
            opened[int(name)] = (target, bool(flags & O_CLOEXEC))
        targets = [target for target, _ in opened.values()]
        for wanted in ("socket:", self.log, self.path("connection.log"), self.path("session.twrec"), "/dev/pts/"):
            self.assertTrue(any(t.startswith(wanted) for t in targets), f"{wanted} in {opened}")
        self.assertEqual([fd for fd, (_, cloexec) in opened.items() if not cloexec], [], opened)

        self.quit()
        # The command still runs; the connection ended with the client.
        self.assertTrue(os.path.exists(f"/proc/{command_pid}"))

        def closed():
            out = subprocess.run(["ss", transport, "-anH", "state", "established", f"dport = :{port}"],
                                 capture_output=True, text=True, check=True).stdout
            return out.strip() == ""
        wait_for(closed, timeout=10, what="the feed's connection to close")

    def test_the_key_never_reaches_the_commands_environment(self):
        env_out = self.path("env")
        command = f"env > {env_out}.part && mv {env_out}.part {env_out}"
        config = alerts_section(self.log, command, 'command_interval = "1h"\n')
        # The simulator takes only the key: an alert means the client used it.
        for source, file_key, options, env in (
                ("option", "", f"--api-key {KEY}", f"TAPEWATCHER_API_KEY=another-key TW_KEY_COPY={KEY}"),
                ("environment", "", "", f"TAPEWATCHER_API_KEY={KEY} TW_KEY_COPY=x{KEY}x"),
                ("file", f'api_key = "{KEY}"\n', "", f"TW_KEY_COPY={KEY}")):
            with self.subTest(source=source):
                if os.path.exists(env_out):
                    os.remove(env_out)
                self.run_client(file_key + config, options=options, env=f"TW_KEPT=kept {env}",
                                name=f"{source}.toml")
                wait_for(lambda: os.path.exists(env_out), timeout=30, what="the command's environment")
                self.quit()
                lines = read(env_out).splitlines()
                self.assertEqual([line for line in lines if KEY in line or "TW_KEY_COPY" in line
                                  or line.startswith("TAPEWATCHER_API_KEY=")], [])
                self.assertIn("TW_KEPT=kept", lines)
                self.assertIn(f"HOME={self.dir}", lines)
                self.assertTrue(any(line.startswith("TAPEWATCHER_ALERT_SYM=") for line in lines), lines)

    def test_a_command_that_hangs_is_ended_and_the_rule_runs_again(self):
        # The first run hangs in a child that ignores SIGTERM, as its shell does: only the group's SIGKILL ends
        # it. Each later run notes itself and ends.
        sleeper, after = self.path("sleeper"), self.path("after")
        command = (f"if mkdir {self.path('first')} 2>/dev/null; then trap '' TERM; sleep 1000 & "
                   f"echo $! > {sleeper}; wait; fi; echo ran >> {after}")
        self.run_client(alerts_section(self.log, command, 'command_interval = "0"\ncommand_timeout = "1s"\n'))
        wait_for(lambda: os.path.exists(sleeper) and read(sleeper).strip(), timeout=30, what="the hanging run")
        sleep_pid = int(read(sleeper))
        wait_for(lambda: os.path.exists(after), timeout=30, what="a later run of the rule's command")
        self.quit()

        def gone():
            try:
                return read(f"/proc/{sleep_pid}/stat").rsplit(")", 1)[1].split()[0] == "Z"
            except FileNotFoundError:
                return True
        wait_for(gone, timeout=10, what="the hung run's child to end")
        events = [line for line in read(self.log).splitlines() if '"event":"command' in line]
        ended = [i for i, line in enumerate(events)
                 if '"event":"command","rule":"new high","error":"/bin/sh ran longer than 1s and was ended"}' in line]
        self.assertEqual(len(ended), 1, events)
        # The alerts that came while it hung were counted, and said once it was gone.
        self.assertRegex(events[ended[0] + 1], r'"event":"command skipped","rule":"new high","count":[1-9]')


if __name__ == "__main__":
    unittest.main()
