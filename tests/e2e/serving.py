"""Helpers of the tests of remote callers: scripts/serve on a sample BBS under a fixed clock, on a
free port of 127.0.0.1, and a caller's terminal program (a real client such as telnet or ssh) in a
pty of 80x25 read through the emulator screen of harness.Door."""

import os
import re
import signal
import socket
import subprocess
import time

import pexpect
import pyte

import harness
import sample_bbs as sb
from socket_caller import ZMODEM_START, SocketCaller, after_sender, hand_to_rz


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


def listening(port):
    """Whether 127.0.0.1:port is in the LISTEN state (looked up without connecting, which would
    start a caller)."""
    wanted = f'0100007F:{port:04X}'
    with open('/proc/net/tcp') as table:
        return any(line.split()[1] == wanted and line.split()[3] == '0A'
                   for line in list(table)[1:])


def clock_env():
    """The door's clock fixed at the sample's time, for every process below the server."""
    return dict(os.environ, LD_PRELOAD=harness.faketime_lib(), FAKETIME='@' + sb.CLOCK,
                FAKETIME_NO_CACHE='1', NO_FAKE_STAT='1', TZ='UTC', LANG='C.UTF-8',
                LC_ALL='C.UTF-8')


class Server:
    """scripts/serve on the sample, in a process group of its own, under a fixed clock."""

    def __init__(self, sample, *options):
        self.port = free_port()
        self.log = open(sample.path.parent / 'serve.log', 'w+b')
        self.proc = subprocess.Popen(
            [str(sb.SERVE), '--bbs', str(sample.path), *options, str(self.port)],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            env=clock_env(), start_new_session=True)
        deadline = time.monotonic() + 30
        while not listening(self.port):
            assert self.proc.poll() is None, self.output()
            assert time.monotonic() < deadline, 'serve did not listen\n' + self.output()
            time.sleep(0.05)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode('utf-8', 'replace')

    def wait_log(self, pattern, timeout=20.0):
        """Waits until a line of the log matches pattern; gives the match."""
        deadline = time.monotonic() + timeout
        while True:
            found = re.search(pattern, self.output())
            if found:
                return found
            assert time.monotonic() < deadline, f'no log line {pattern!r}\n' + self.output()
            time.sleep(0.05)

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.log.close()


# A call's two log lines (scripts/serve-caller).
ON_LINE = r'node (\d+) \((127\.0\.0\.1:\d+)\): caller on line'


def ended(node, how, code):
    return rf'node {node} \(127\.0\.0\.1:\d+\): the door ended {how}, exit code {code}'


def terminal(argv, env=None, timeout=20.0):
    """A terminal program (argv) in a pty of 80x25, with the methods of harness.Door: wait_for,
    text, send, hang_up (the caller's terminal is closed), and the pty for receive(). Ended after the test like a door."""
    term = harness.Door.__new__(harness.Door)
    term.bbs = None
    term.timeout = timeout
    term.screen = pyte.Screen(harness.COLUMNS, harness.ROWS)
    term.stream = pyte.ByteStream(term.screen)
    term.output = bytearray()
    term.status = None
    term._eof = False
    environment = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'HOME': os.environ.get(
        'HOME', '/tmp'), 'TERM': 'xterm', 'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8'}
    environment.update(env or {})
    term.child = pexpect.spawn(argv[0], list(argv[1:]), env=environment,
                               dimensions=(harness.ROWS, harness.COLUMNS), echo=False,
                               timeout=timeout)
    harness.RUNNING.append(term)
    return term


def cursor_row(term):
    return term.row(term.cursor()[1])


def on_cursor_row(term, *texts):
    def check(t):
        row = cursor_row(t)
        return all(text in row for text in texts)
    check.__name__ = 'cursor row with ' + ' + '.join(texts)
    return term.wait_for(check)


def TelnetLine(port):
    """A caller's telnet program as BBS terminal programs are: it refuses line mode and every
    option but binary, echo and suppress-go-ahead, which it accepts when the server offers or asks
    for them (it asks for nothing itself), answering each request. Gives the data without the
    telnet commands, the doubled 255 and, while the server sends no binary, the NUL after a CR;
    `server_binary` and `client_binary` tell what was agreed. After a transfer the door's screen
    starts afresh, and rz's repeats after the sender closed stay off the line."""
    return SocketCaller(port, timeout=20.0, telnet=True, answer_every_request=True,
                        fresh_screen_after_transfer=True, hold_rz_after_close=True)


def receive(term, directory, timeout=60.0):
    """rz on the terminal's pty once the sender has begun: from the first Zmodem header on, what
    the terminal shows goes to rz and what rz writes is typed on the terminal, until rz ends.
    Once the sender has closed, rz's repeats of its own ZFIN would be keys to the door's menu:
    they stay here. What came after the sender's closing ZFIN and "OO" is the door's again, and
    goes to a fresh screen. Gives rz's status."""
    term.wait_for(lambda t: ZMODEM_START in t.output)
    first = bytes(term.output[term.output.index(ZMODEM_START) - 2:])
    line = term.child.child_fd

    def read():
        try:
            return os.read(line, 65536)
        except OSError:
            return b''
    status, forwarded = hand_to_rz(first, directory, line, read, lambda data: os.write(line, data),
                                   timeout, hold_after_close=True)
    term.screen.reset()
    tail = after_sender(forwarded)
    term.output += tail
    term.stream.feed(tail)
    return status
