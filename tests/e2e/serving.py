"""Helpers of the tests of remote callers: scripts/serve on a sample BBS under a fixed clock, on a
free port of 127.0.0.1, and a caller's terminal program (a real client such as telnet or ssh) in a
pty of 80x25 read through the emulator screen of harness.Door."""

import os
import re
import select
import signal
import socket
import subprocess
import time

import pexpect
import pyte

import harness
import sample_bbs as sb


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


IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, LINEMODE = 0, 1, 3, 34


class TelnetLine:
    """A caller's telnet program as BBS terminal programs are: it refuses line mode and every
    option but binary, echo and suppress-go-ahead, which it accepts when the server offers or asks
    for them (it asks for nothing itself). Gives the data without the telnet commands, the doubled
    255 and, while the server sends no binary, the NUL after a CR; `server_binary` and
    `client_binary` tell what was agreed."""

    def __init__(self, port, timeout=20.0):
        self.sock = socket.create_connection(('127.0.0.1', port))
        self.timeout = timeout
        self.pending = b''
        self.server_binary = self.client_binary = False
        self.after_cr = False
        self.screen = pyte.Screen(harness.COLUMNS, harness.ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.closed = False

    def _answer(self, command, option):
        if command == WILL:
            agree = option in (BINARY, ECHO, SGA)
            if option == BINARY:
                self.server_binary = agree
            self.sock.sendall(bytes([IAC, DO if agree else DONT, option]))
        elif command == WONT:
            if option == BINARY:
                self.server_binary = False
            self.sock.sendall(bytes([IAC, DONT, option]))
        elif command == DO:
            agree = option in (BINARY, SGA)
            if option == BINARY:
                self.client_binary = agree
            self.sock.sendall(bytes([IAC, WILL if agree else WONT, option]))
        elif command == DONT:
            if option == BINARY:
                self.client_binary = False
            self.sock.sendall(bytes([IAC, WONT, option]))

    def read(self, wait):
        """The data that came within `wait` seconds (b'' when nothing did)."""
        ready, _, _ = select.select([self.sock], [], [], wait)
        if not ready:
            return b''
        chunk = self.sock.recv(65536)
        if not chunk:
            self.closed = True
            return b''
        buffer, data, i = self.pending + chunk, bytearray(), 0
        while i < len(buffer):
            if buffer[i] != IAC:
                # Network virtual terminal text (no binary output agreed) sends a CR as CR NUL.
                if buffer[i] == 0 and not self.server_binary and self.after_cr:
                    self.after_cr = False
                    i += 1
                    continue
                self.after_cr = buffer[i] == 13
                data.append(buffer[i])
                i += 1
                continue
            if i + 1 >= len(buffer):
                break
            command = buffer[i + 1]
            if command == IAC:
                data.append(IAC)
                i += 2
            elif command in (WILL, WONT, DO, DONT):
                if i + 2 >= len(buffer):
                    break
                self._answer(command, buffer[i + 2])
                i += 3
            elif command == SB:
                end = buffer.find(bytes([IAC, SE]), i)
                if end < 0:
                    break
                i = end + 2
            else:
                i += 2
        self.pending = buffer[i:]
        return bytes(data)

    def pump(self, duration=0.05):
        deadline = time.monotonic() + duration
        while not self.closed:
            data = self.read(max(deadline - time.monotonic(), 0))
            if data:
                self.output += data
                self.stream.feed(data)
            elif time.monotonic() >= deadline:
                break

    def text(self):
        return '\n'.join(self.screen.display)

    def wait_for(self, text):
        deadline = time.monotonic() + self.timeout
        while text not in self.text():
            self.pump(0.05)
            assert time.monotonic() < deadline and not self.closed, (
                f'timed out waiting for {text!r}\n' + self.text())

    def settle(self, quiet=0.3):
        while not self.closed:
            before = len(self.output)
            self.pump(quiet)
            if len(self.output) == before:
                break

    def send(self, data):
        data = data.encode('latin-1') if isinstance(data, str) else data
        self.sock.sendall(data.replace(b'\xff', b'\xff\xff'))

    def receive(self, directory, timeout=60.0):
        """rz on the line from the first Zmodem header on, until it ends; gives its status."""
        start = b'\x18B00'
        deadline = time.monotonic() + self.timeout
        while start not in self.output:
            self.pump(0.05)
            assert time.monotonic() < deadline and not self.closed, self.text()
        first = bytes(self.output[self.output.index(start) - 2:])
        os.makedirs(directory, exist_ok=True)
        rz = subprocess.Popen(['rz', '-q'], cwd=directory, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        rz_in, rz_out = rz.stdin.fileno(), rz.stdout.fileno()
        os.write(rz_in, first)
        forwarded = bytearray(first)
        deadline = time.monotonic() + timeout
        try:
            while rz.poll() is None and time.monotonic() < deadline and not self.closed:
                ready, _, _ = select.select([self.sock, rz_out], [], [], 0.1)
                if self.sock in ready:
                    data = self.read(0)
                    forwarded += data
                    if data:
                        try:
                            os.write(rz_in, data)
                        except BrokenPipeError:
                            pass
                if rz_out in ready:
                    data = os.read(rz_out, 65536)
                    if data and not sender_closed(forwarded):
                        self.send(data)
        finally:
            if rz.poll() is None:
                rz.kill()
        # What the door wrote after the sender's closing ZFIN and "OO" belongs on the screen.
        self.screen.reset()
        fin = forwarded.rfind(b'\x18B08')
        over = forwarded.find(b'OO', fin) if fin >= 0 else -1
        if over >= 0:
            self.output += forwarded[over + 2:]
            self.stream.feed(bytes(forwarded[over + 2:]))
        return rz.wait()


ZMODEM_START = b'\x18B00'   # ZPAD ZDLE, then a hex header of type ZRQINIT


def sender_closed(forwarded):
    """Whether the sender's bytes hold its ZFIN header and the "OO" after it."""
    fin = forwarded.rfind(b'\x18B08')
    return fin >= 0 and forwarded.find(b'OO', fin) >= 0


def receive(term, directory, timeout=60.0):
    """rz on the terminal's pty once the sender has begun: from the first Zmodem header on, what
    the terminal shows goes to rz and what rz writes is typed on the terminal, until rz ends.
    What came after the sender's closing ZFIN and "OO" is the door's again, and goes to a fresh
    screen. Gives rz's status."""
    term.wait_for(lambda t: ZMODEM_START in t.output)
    first = bytes(term.output[term.output.index(ZMODEM_START) - 2:])
    os.makedirs(directory, exist_ok=True)
    rz = subprocess.Popen(['rz', '-q'], cwd=directory, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line, rz_in, rz_out = term.child.child_fd, rz.stdin.fileno(), rz.stdout.fileno()
    os.write(rz_in, first)
    forwarded = bytearray(first)
    deadline = time.monotonic() + timeout
    try:
        while rz.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([line, rz_out], [], [], 0.1)
            if line in ready:
                try:
                    data = os.read(line, 65536)
                except OSError:
                    break
                if not data:
                    break
                forwarded += data
                try:
                    os.write(rz_in, data)
                except BrokenPipeError:
                    pass
            if rz_out in ready:
                data = os.read(rz_out, 65536)
                # Once the sender has closed (its "OO" after ZFIN came), rz's repeats of its own
                # ZFIN would be keys to the door's menu: they stay here.
                if data and not sender_closed(forwarded):
                    os.write(line, data)
    finally:
        if rz.poll() is None:
            rz.kill()
    term.screen.reset()
    fin = forwarded.rfind(b'\x18B08')
    over = forwarded.find(b'OO', fin) if fin >= 0 else -1
    if over >= 0:
        term.output += forwarded[over + 2:]
        term.stream.feed(bytes(forwarded[over + 2:]))
    return rz.wait()
