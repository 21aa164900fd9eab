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
import subprocess
import sys
import time

import pyte
import pytest

import harness
from socket_caller import BINARY, DO, WILL, SocketCaller

MAKE_BOARD = harness.SOURCE / 'scripts' / 'make-sample-board'
HOST = pathlib.Path(__file__).resolve().parent / 'door32_host.py'
FRONT_END = harness.BUILD / 'orvane-door32'
PROMPT = 'Enter Filename:'
MENU = 'List  Quit  Type  Mark  Download  Help'
USER_HEADER, USER_RECORD, DOWNLOADED_K, DOWNLOADS = 140, 256, 228, 232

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


def TelnetCaller(port):
    """A telnet client on an 80x25 emulator screen: agrees to binary mode both ways, answers the
    rest of the negotiation once, removes telnet commands from what it shows and doubles 255 in
    what it sends."""
    return SocketCaller(port, telnet=True)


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
