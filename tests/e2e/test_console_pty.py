"""The console in a real pty, read through a terminal emulator.

The console probe (tools/console_probe) draws the status line and runs the line editor and the
choice bar. After each step the emulator's screen must match the probe's own screen model, cell
by cell and colour by colour; a hang-up during a wait must end the probe at once.
"""

import os
import pathlib
import signal
import termios
import time

import pexpect
import pyte

HERE = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get('ORVANE_BUILD', HERE.parent.parent / 'build')).resolve()
PROBE = BUILD / 'console_probe'

RIGHT = b'\x1b[C'
LEFT = b'\x1b[D'

# What the PC shows for the bytes the cp437 codec leaves as controls.
LOW_GLYPHS = ' \u263a\u263b\u2665\u2666\u2663\u2660\u2022\u25d8\u25cb\u25d9\u2642\u2640\u266a\u266b\u263c' \
             '\u25ba\u25c4\u2195\u203c\u00b6\u00a7\u25ac\u21a8\u2191\u2193\u2192\u2190\u221f\u2194\u25b2\u25bc'
# PC colour (low three bits) -> pyte's name of the ANSI colour that shows it.
PC_COLOUR_NAMES = ['black', 'blue', 'green', 'cyan', 'red', 'magenta', 'brown', 'white']


def glyph_of(byte):
    if byte < 32:
        return LOW_GLYPHS[byte]
    if byte == 127:
        return '\u2302'
    if byte == 255:
        return '\u00a0'
    return bytes([byte]).decode('cp437')


class Probe:
    def __init__(self, tmp_path, **env_extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(('ORVANE_', 'PROBE_'))}
        env.update(TERM='xterm', LANG='C.UTF-8', ORVANE_CHARSET='utf8')
        self.dump = tmp_path / 'screen'
        env['PROBE_DUMP'] = str(self.dump)
        env.update({k: str(v) for k, v in env_extra.items()})
        self.screen = pyte.Screen(80, 25)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b''
        self.child = pexpect.spawn(str(PROBE), env=env, dimensions=(25, 80))
        self.ended = False

    def pump(self, timeout=0.05):
        try:
            data = self.child.read_nonblocking(65536, timeout)
        except pexpect.TIMEOUT:
            return False
        except pexpect.EOF:
            self.ended = True
            return False
        self.raw += data
        self.stream.feed(data)
        return True

    def text(self):
        return '\n'.join(self.screen.display)

    def wait_for(self, what, timeout=5.0):
        deadline = time.monotonic() + timeout
        while what not in self.text():
            if time.monotonic() > deadline or self.ended:
                raise AssertionError(f'no {what!r} on the screen:\n{self.text()}')
            self.pump()
        self.settle()

    def settle(self):
        """Reads until the probe has been quiet for a while and its model dump is fresh."""
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 0.25:
            if self.pump():
                quiet_since = time.monotonic()

    def send(self, data):
        self.child.send(data)
        self.settle()

    def model(self, which='local'):
        lines = (pathlib.Path(f'{self.dump}.{which}')).read_text().splitlines()
        cells = [[(int(line[i:i + 2], 16), int(line[i + 2:i + 4], 16)) for i in range(0, 320, 4)]
                 for line in lines[:25]]
        _, x, y = lines[25].split()
        return cells, (int(x), int(y))

    def assert_matches_model(self, which='local', check_cursor=True):
        cells, cursor = self.model(which)
        problems = []
        for y in range(25):
            for x in range(80):
                glyph, attr = cells[y][x]
                shown = self.screen.buffer[y][x]
                want_fore = PC_COLOUR_NAMES[attr & 7]
                want_back = PC_COLOUR_NAMES[(attr >> 4) & 7]
                fore = 'white' if shown.fg == 'default' else shown.fg
                back = 'black' if shown.bg == 'default' else shown.bg
                got = (shown.data, fore, bool(shown.bold), back)
                want = (glyph_of(glyph), want_fore, bool(attr & 8), want_back)
                if got != want:
                    problems.append(f'{x + 1},{y + 1}: terminal {got} model {want}')
        assert not problems, '\n'.join(problems[:20]) + '\n' + self.text()
        if check_cursor:
            assert (self.screen.cursor.x + 1, self.screen.cursor.y + 1) == cursor

    def hang_up(self):
        """Closes the pty's master side: the caller's line drops."""
        self.child.ptyproc.fileobj.close()   # through its file object, so nothing closes it twice
        self.closed_by_hang_up = True

    def wait_exit(self, timeout=5.0):
        """The exit status; everything the probe wrote has been read (unless the line dropped)."""
        deadline = time.monotonic() + timeout
        if getattr(self, 'closed_by_hang_up', False):
            while time.monotonic() < deadline:
                pid, status = os.waitpid(self.child.pid, os.WNOHANG)
                if pid:
                    self.child.closed = True
                    self.child.ptyproc.closed = True
                    return os.waitstatus_to_exitcode(status)
                time.sleep(0.01)
            raise AssertionError('the probe did not end')
        while not self.ended:
            if time.monotonic() > deadline:
                raise AssertionError('the probe did not end')
            self.pump()
        self.child.wait()
        if self.child.signalstatus is not None:
            return -self.child.signalstatus
        return self.child.exitstatus


def test_terminal_shows_what_the_model_holds_through_a_whole_dialogue(tmp_path):
    probe = Probe(tmp_path)
    probe.wait_for('Name:')
    probe.assert_matches_model()
    assert 'PROBE USER' in probe.screen.display[24]
    assert '14: 5' in probe.screen.display[24]

    probe.send(b'my-file')
    probe.wait_for('My-file')
    probe.assert_matches_model()

    probe.send(LEFT + b'\x1b[3~' + b'\x7f')   # Delete capitalises, Backspace closes up
    probe.assert_matches_model()

    probe.send(b'\r')
    probe.wait_for('Got [My-Fi')
    probe.assert_matches_model()

    probe.send(RIGHT)
    probe.assert_matches_model()
    probe.send(RIGHT + RIGHT + LEFT)
    probe.assert_matches_model()

    probe.send(b'a')
    probe.wait_for('Choice 3')
    probe.assert_matches_model()

    probe.child.send(b'x')
    assert probe.wait_exit() == 0
    assert probe.screen.display[24].strip() == ''   # the status line is cleared at the end


def test_broken_input_never_sticks_or_counts_as_enter(tmp_path):
    probe = Probe(tmp_path)
    probe.wait_for('Name:')
    probe.send(b'\x1b[' + b'9' * 300 + b'x' + b'\x00\xff\x1b[1;' + b'\x1bO')
    time.sleep(0.1)
    probe.send(b'ok')
    assert 'Got' not in probe.text()
    probe.send(b'\r\n')   # one Enter, not two
    probe.wait_for('Got [Ok]')
    assert 'Choice' not in probe.text()
    probe.assert_matches_model()


def test_with_the_host_the_caller_sees_everything_but_the_status_line(tmp_path):
    local = tmp_path / 'local.screen'
    probe = Probe(tmp_path, ORVANE_HOST='1', ORVANE_LOCAL_SCREEN=local)
    probe.wait_for('Name:')
    probe.send(b'caller')
    probe.wait_for('Caller')
    probe.assert_matches_model('caller', check_cursor=False)
    assert probe.screen.display[24].strip() == ''
    local_bytes = local.read_bytes()
    assert b'PROBE USER' in local_bytes and b'Caller' in local_bytes
    assert b'PROBE USER' not in probe.raw


def test_plain_caller_gets_no_control_sequences(tmp_path):
    probe = Probe(tmp_path, ORVANE_HOST='1', PROBE_PLAIN='1')
    probe.wait_for('Name:')
    probe.send(b'abc\x1b[D\x7f\r')
    probe.wait_for('[Y]es [N]o [A]bort -> ')
    probe.send(b'n')
    probe.wait_for('Choice 2')
    assert b'\x1b' not in probe.raw
    assert set(probe.raw) <= set(range(32, 256)) | {7, 8, 10, 13}
    assert 'Name:  Ab' in probe.text()
    assert '[Y]es [N]o [A]bort -> No' in probe.text()


def test_hang_up_during_a_wait_ends_the_probe_at_once(tmp_path):
    for how in ('close', 'sighup'):
        for host in (False, True):
            extra = {'ORVANE_HOST': '1'} if host else {}
            probe = Probe(tmp_path, **extra)
            probe.wait_for('Name:')
            probe.send(b'half')
            started = time.monotonic()
            if how == 'close':
                probe.hang_up()
            else:
                os.kill(probe.child.pid, signal.SIGHUP)
            status = probe.wait_exit(timeout=3.0)
            assert time.monotonic() - started < 1.0, (how, host)
            assert status == 3, (how, host, status)   # gone, not a run-time error
            assert b'Runtime error' not in probe.raw
            if how == 'sighup':
                assert 'Got' not in probe.text()   # the editor wrote nothing more


def test_terminal_mode_is_restored_when_the_probe_is_told_to_stop(tmp_path):
    probe = Probe(tmp_path)
    probe.wait_for('Name:')
    lflag = termios.tcgetattr(probe.child.child_fd)[3]
    assert not lflag & termios.ECHO and not lflag & termios.ICANON   # raw while it runs
    os.kill(probe.child.pid, signal.SIGTERM)
    assert probe.wait_exit() == -signal.SIGTERM
    lflag = termios.tcgetattr(probe.child.child_fd)[3]
    assert lflag & termios.ECHO and lflag & termios.ICANON
