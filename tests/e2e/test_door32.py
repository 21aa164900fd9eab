"""orvane-door32 under a simulated host: the host accepts a TCP connection, writes DOOR32.SYS with
that socket's descriptor and starts the front end with the socket inherited. The caller on the
far end speaks telnet, asks for a file in an area made from a directory, lists it and downloads a
member by Zmodem received whole by rz. USER.SL2 counts the download, the next call of the same
caller starts with those counts and in the area the first one ended in, and a file dropped into an
area's directory meanwhile is found."""

import os
import pathlib
import select
import shutil
import socket
import subprocess
import sys
import time

import pyte
import pytest

import harness

MAKE_BOARD = harness.SOURCE / 'scripts' / 'make-sample-board'
HOST = pathlib.Path(__file__).resolve().parent / 'door32_host.py'
FRONT_END = harness.BUILD / 'orvane-door32'
PROMPT = 'Enter Filename:'
MENU = 'List  Quit  Type  Mark  Download  Help'
ZMODEM_START = b'\x18B00'
USER_HEADER, USER_RECORD, DOWNLOADED_K, DOWNLOADS = 140, 256, 228, 232

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA = 0, 1, 3

_pristine = {}


@pytest.fixture
def board(tmp_path_factory, tmp_path):
    """The sample board, made once per session and copied fresh for each test."""
    if 'board' not in _pristine:
        made = tmp_path_factory.mktemp('door32-board') / 'board'
        proc = subprocess.run([str(MAKE_BOARD), '--build', str(harness.BUILD), '--quiet', str(made)],
                              capture_output=True, text=True, timeout=120)
        assert proc.returncode == 0, proc.stderr
        _pristine['board'] = made
    target = tmp_path / 'board'
    shutil.copytree(_pristine['board'], target, symlinks=True)
    return target


class Host:
    """door32_host.py in a process of its own; it stops by itself."""

    def __init__(self, board, tmp_path, calls, user=5):
        drops = tmp_path / 'host'
        drops.mkdir()
        self.log = open(tmp_path / 'host.log', 'w+b')
        self.proc = subprocess.Popen(
            [sys.executable, str(HOST), '--front-end', str(FRONT_END), '--board', str(board),
             '--drop-dir', str(drops), '--calls', str(calls), '--user', str(user)],
            stdout=subprocess.PIPE, stderr=self.log, stdin=subprocess.DEVNULL,
            env=dict(os.environ, LANG='C.UTF-8', LC_ALL='C.UTF-8', TZ='UTC'))
        first = self.proc.stdout.readline().decode()
        assert first.startswith('listening '), first + self.errors()
        self.port = int(first.split()[1])

    def next_line(self, timeout=30):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        assert ready, 'the host wrote nothing\n' + self.errors()
        return self.proc.stdout.readline().decode().strip()

    def errors(self):
        self.log.seek(0)
        return self.log.read().decode('utf-8', 'replace')

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.log.close()


class TelnetCaller:
    """A telnet client on an 80x25 emulator screen: agrees to binary mode both ways, answers the
    rest of the negotiation, removes telnet commands from what it shows and doubles 255 in what
    it sends."""

    def __init__(self, port, timeout=20.0):
        self.sock = socket.create_connection(('127.0.0.1', port))
        self.sock.setblocking(False)
        self.timeout = timeout
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()     # what the door wrote, telnet removed
        self.heard = []               # (verb, option) as the door said them
        self.closed = False
        self._state, self._verb = 0, 0
        self._agreed = set()

    def _answer(self, verb, option):
        self.heard.append((verb, option))
        wanted = {WILL: (DO, DONT, (BINARY, ECHO, SGA)), DO: (WILL, WONT, (BINARY, SGA))}
        if verb in wanted:
            yes, no, known = wanted[verb]
            reply = yes if option in known else no
            if (reply, option) not in self._agreed:
                self._agreed.add((reply, option))
                self.sock.sendall(bytes([IAC, reply, option]))

    def decode(self, data):
        out = bytearray()
        for byte in data:
            if self._state == 0:
                if byte == IAC:
                    self._state = 1
                else:
                    out.append(byte)
            elif self._state == 1:
                if byte == IAC:
                    out.append(IAC)
                    self._state = 0
                elif byte in (WILL, WONT, DO, DONT):
                    self._verb, self._state = byte, 2
                elif byte == SB:
                    self._state = 3
                else:
                    self._state = 0
            elif self._state == 2:
                self._answer(self._verb, byte)
                self._state = 0
            elif self._state == 3:
                self._state = 4 if byte == IAC else 3
            else:
                self._state = 0 if byte == SE else 3
        return bytes(out)

    def _recv(self):
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return None
        except OSError:
            data = b''
        if not data:
            self.closed = True
            return b''
        return self.decode(data)

    def pump(self, duration=0.05):
        deadline = time.monotonic() + duration
        while not self.closed:
            ready, _, _ = select.select([self.sock], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                break
            data = self._recv()
            if data:
                self.output += data
                self.stream.feed(data)

    def text(self):
        return '\n'.join(self.screen.display)

    def wait_for(self, check, timeout=None):
        if isinstance(check, str):
            wanted = check
            check = lambda c: wanted in c.text()   # noqa: E731
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            self.pump(0.05)
            if check(self):
                return
            if time.monotonic() > deadline or self.closed:
                raise AssertionError('timed out\n' + '\n'.join(
                    f'{i + 1:2d}|{line}|' for i, line in enumerate(self.screen.display)) +
                    f'\nlast bytes: {bytes(self.output[-300:])!r}')

    def on_cursor_row(self, text):
        self.wait_for(lambda c: text in c.screen.display[c.screen.cursor.y])

    def settle(self, quiet=0.3):
        while not self.closed:
            before = len(self.output)
            self.pump(quiet)
            if len(self.output) == before:
                break

    def send(self, data):
        data = data.encode('latin-1') if isinstance(data, str) else data
        self.sock.setblocking(True)
        self.sock.sendall(data.replace(bytes([IAC]), bytes([IAC, IAC])))
        self.sock.setblocking(False)

    def wait_closed(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        while not self.closed and time.monotonic() < deadline:
            self.pump(0.1)
        return self.closed

    def receive(self, directory, timeout=60.0):
        """Hands the line to rz from the sender's first Zmodem header on, telnet removed on the
        way in and 255 doubled on the way out; gives rz's exit status."""
        self.wait_for(lambda c: ZMODEM_START in c.output)
        start = bytes(self.output[self.output.index(ZMODEM_START) - 2:])
        pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
        rz = subprocess.Popen(['rz', '-q'], cwd=directory, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        os.write(rz.stdin.fileno(), start)
        forwarded = bytearray(start)
        deadline = time.monotonic() + timeout
        rz_out = rz.stdout.fileno()
        try:
            while rz.poll() is None and time.monotonic() < deadline:
                ready, _, _ = select.select([self.sock, rz_out], [], [], 0.1)
                if self.sock in ready:
                    data = self._recv()
                    if self.closed:
                        break
                    if data:
                        forwarded += data
                        try:
                            os.write(rz.stdin.fileno(), data)
                        except BrokenPipeError:
                            pass
                if rz_out in ready:
                    data = os.read(rz_out, 65536)
                    if data:
                        self.send(data)
            rest = rz.stdout.read()
            if rest:
                self.send(rest)
        finally:
            if rz.poll() is None:
                rz.kill()
        fin = forwarded.rfind(b'\x18B08')
        over = forwarded.find(b'OO', fin) if fin >= 0 else -1
        if over >= 0:
            tail = bytes(forwarded[over + 2:])
            self.output += tail
            self.stream.feed(tail)
        return rz.wait()


def counters(board, number):
    data = (board / 'DATA' / 'USER.SL2').read_bytes()
    record = data[USER_HEADER + (number - 1) * USER_RECORD:][:USER_RECORD]
    return (int.from_bytes(record[DOWNLOADED_K:DOWNLOADED_K + 4], 'little', signed=True),
            int.from_bytes(record[DOWNLOADS:DOWNLOADS + 4], 'little', signed=True))


def member(archive, name):
    return subprocess.run(['unzip', '-p', str(archive), name], capture_output=True,
                          check=True).stdout


def open_archive(caller, request):
    caller.on_cursor_row(PROMPT)
    caller.send(request + '\r')
    caller.wait_for('Continue With Extraction?')
    caller.send('y')
    caller.settle()
    caller.on_cursor_row(MENU)


def leave(caller):
    caller.send('q')
    caller.wait_for('much better')
    caller.on_cursor_row(PROMPT)
    caller.settle()
    caller.send('\r')
    assert caller.wait_closed(), 'the door ends and the front end closes the connection'


@pytest.fixture
def hosts():
    started = []
    yield started
    for host in started:
        host.stop()


def test_a_telnet_caller_downloads_from_a_directory_and_comes_back(board, tmp_path, hosts):
    host = Host(board, tmp_path, calls=2)
    hosts.append(host)

    caller = TelnetCaller(host.port)
    open_archive(caller, 'DEMO.ZIP')
    assert (WILL, BINARY) in caller.heard and (DO, BINARY) in caller.heard
    caller.send('l')
    caller.wait_for('GUIDE.TXT')
    caller.settle()
    caller.on_cursor_row(MENU)
    caller.send('d')
    caller.wait_for('File to Download:')
    caller.send('GUIDE.TXT\r')
    caller.wait_for('Should I compress the file(s) before you download them?')
    caller.send('n')
    caller.on_cursor_row('Protocol?')
    caller.send('z')
    received = tmp_path / 'received'
    assert caller.receive(received) == 0
    guide = member(board / 'files' / 'general' / 'DEMO.ZIP', 'GUIDE.TXT')
    assert (received / 'GUIDE.TXT').read_bytes() == guide
    caller.wait_for('Updating Status...')
    caller.settle()
    caller.on_cursor_row(MENU)
    # The caller ends the call in another area.
    caller.send('q')
    caller.wait_for('much better')
    caller.settle()
    open_archive(caller, 'ZIPDEMO.ZIP')
    leave(caller)
    assert host.next_line() == 'call 1: exit 0', host.errors()
    assert len(guide) >= 1024
    after_first = counters(board, 5)
    assert after_first == (len(guide) // 1024, 1)

    # Between the calls, the sysop drops an archive with a long name into the area's directory.
    shutil.copy(board / 'files' / 'general' / 'TIPS.ZIP',
                board / 'files' / 'general' / 'Tips for New Callers.zip')
    caller = TelnetCaller(host.port)
    caller.on_cursor_row(PROMPT)
    # The next call starts where the last one ended.
    assert '[FORMATS]' in caller.screen.display[caller.screen.cursor.y]
    caller.send('TIPSFO\r')
    caller.wait_for('TIPSFO~1.ZIP')
    caller.send('y')
    caller.wait_for('Continue With Extraction?')
    caller.send('y')
    caller.wait_for('TIP01.TXT')
    caller.on_cursor_row('More?')
    caller.send('n')
    caller.on_cursor_row(MENU)
    # The record this call started with is the one the first call left.
    assert counters(board, 5) == after_first
    leave(caller)
    assert host.next_line() == 'call 2: exit 0', host.errors()
    assert counters(board, 5) == after_first


def test_a_bad_drop_file_starts_nothing(board, tmp_path):
    drop = tmp_path / 'DOOR32.SYS'
    drop.write_bytes(b'2\r\n7\r\n')
    proc = subprocess.run([str(FRONT_END), str(board), str(drop)], capture_output=True, text=True,
                          timeout=30, stdin=subprocess.DEVNULL)
    assert proc.returncode == 2
    assert proc.stderr == (f'orvane-door32: {drop}: line 3 (the baud rate) is missing: '
                           'the file has 2 lines of 11\n')
    assert not (board / 'DATA').exists() and not (board / 'NODE1').exists()


def spawn_on_pty(board, drop_lines):
    """The front end started on a pty, as a host that runs doors on a terminal of its own (or a
    sysop at the console) starts it."""
    import pexpect
    drop = board / 'DOOR32.SYS'
    drop.write_bytes(''.join(line + '\r\n' for line in drop_lines).encode())
    env = dict(os.environ, TERM='xterm', LANG='C.UTF-8', LC_ALL='C.UTF-8', TZ='UTC',
               ORVANE_CHARSET='utf8')
    child = pexpect.spawn(str(FRONT_END), [str(board), str(drop)], env=env, dimensions=(25, 80),
                          timeout=20)
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    return child, screen, stream


def wait_screen(child, screen, stream, text, timeout=20):
    deadline = time.monotonic() + timeout
    while text not in '\n'.join(screen.display):
        assert time.monotonic() < deadline, '\n'.join(screen.display)
        try:
            stream.feed(child.read_nonblocking(65536, timeout=0.1))
        except Exception as error:   # pexpect.TIMEOUT; EOF ends the wait with the screen
            if 'EOF' in type(error).__name__:
                raise AssertionError('ended early\n' + '\n'.join(screen.display))


@pytest.mark.parametrize('connection, handle, remote', [
    ('0', '0', 0),     # a local visit at the console
    ('2', '99', 1),    # a handle that means nothing here: the pty on standard input and output
])
def test_a_caller_on_the_front_ends_own_terminal(board, connection, handle, remote):
    child, screen, stream = spawn_on_pty(
        board, [connection, handle, '0', 'Host', '1', 'Robin Caller', 'Robin', '20', '45', '1', '1'])
    try:
        wait_screen(child, screen, stream, PROMPT)
        # At the console the status line names the caller by the handle; a remote caller's
        # screen has none (it is the host's local screen).
        assert ('Robin' in screen.display[24]) == (remote == 0)
        child.send('\r')
        child.expect(pexpect_eof(), timeout=20)
        child.close()
        assert child.exitstatus == 0
    finally:
        if child.isalive():
            child.kill(9)
    config = (board / 'NODE1' / 'CONFIG.SL2').read_bytes()
    assert config[690] == remote   # RemoteCaller in the caller's block


def pexpect_eof():
    import pexpect
    return pexpect.EOF


def test_a_caller_with_the_telnet_client_who_hangs_up_ends_the_door(board, tmp_path, hosts):
    """inetutils' telnet client as the caller's program: it negotiates with the relay, the door's
    screen reaches it in binary mode, and when the caller's line drops the door closes in order
    and the front end ends with the door's exit code."""
    import pexpect
    host = Host(board, tmp_path, calls=1)
    hosts.append(host)
    client = pexpect.spawn('telnet', ['-8', '127.0.0.1', str(host.port)], dimensions=(25, 80),
                           env=dict(os.environ, TERM='xterm'), timeout=20)
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    try:
        wait_screen(client, screen, stream, PROMPT)
        client.send('DEMO.ZIP\r')
        wait_screen(client, screen, stream, 'Continue With Extraction?')
        client.send('y')
        wait_screen(client, screen, stream, 'GUIDE.TXT')
        # The line drops in the middle of the visit.
        client.kill(9)
        client.close(force=True)
        assert host.next_line() == 'call 1: exit 0', host.errors()
    finally:
        if client.isalive():
            client.kill(9)
    node = board / 'NODE1'
    # The door wrote the caller's area back on its way out; its unpacked archive waits for the
    # node's next start, which removes it.
    assert (node / 'CONFIG.SL2').exists()
    assert (board / 'DATA' / 'LASTAREA' / '5').read_bytes() == b'GENERAL'
