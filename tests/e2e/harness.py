"""End-to-end harness: the real door in a pty of 80x25, read through a terminal emulator.

Every e2e test imports this module. A test

1. makes a scratch BBS directory of its own (so tests are independent and can run in parallel):

       bbs = make_bbs(tmp_path, '''
       config
         current_area = UPLOADS
         start = 14:00
         allowed_minutes = 60
       user 1
         name = "SOME ONE"
       area UPLOADS
         data_path = DATA\\
         file_path = FILES\\UPLOADS\\
         file FOO.ZIP
       ''')

   The description is the host-data builder's (tools/hostbuild/README.md); `build/hostbuild`
   writes CONFIG.SL2, USER.SL2, FILEDIR.SL2 and the area data files below the scratch directory.
   archive.cfg is copied from the source tree (or `archive_cfg=` gives its text, `None` to leave
   it out with `archive_cfg=False`).

2. puts archives where the areas expect them, made by the real tools:

       bbs.make_archive('FILES/UPLOADS/FOO.ZIP', {'README.TXT': b'hello\\r\\n'})

   (the kind is taken from the extension: zip, arj, lzh/lha, 7z; `kind=` overrides it).

3. starts the door:

       door = bbs.start(clock='2026-12-22 14:00:00', host=False)

   `clock` runs the door under libfaketime (the clock starts there and runs on; TZ is UTC), the
   same library the `faketime` command preloads (the command itself would stand between the pty
   and the door as a parent process, so the preload is set directly). `host=True` sets
   ORVANE_HOST (the host's resident interface present; its local screen is discarded unless
   `local_screen=` names a file). `env=` adds or overrides variables.

4. talks to it and looks at the emulator's screen:

       door.wait_for('Enter Filename:')       # fails with a dump of the screen on timeout
       door.type('foo.zip'); door.enter()
       door.send(RIGHT)                       # keys: ENTER, RIGHT, LEFT, HOME, END, ...
       door.row(25)                           # text of a row (1-based)
       door.colour_at(col, row)               # (fore, back) as PC colour numbers 0..15
       door.cursor()                          # (col, row), 1-based

5. ends it and looks at what is left:

       door.hang_up()                         # closes the pty master (the caller's line drops)
       door.hang_up(signal_only=True)         # or: SIGHUP only
       status = door.wait_exit()              # the exit status (a signal gives -signo)
       bbs.read('CONFIG.SL2'), bbs.exists('TEMP$$.$$')

The door's binary comes from ORVANE_BUILD (the build directory, default ../../build from this
file); the source tree from ORVANE_SOURCE (default ../.. from this file).
"""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pexpect
import pyte

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = pathlib.Path(os.environ.get('ORVANE_SOURCE', HERE.parent.parent)).resolve()
BUILD = pathlib.Path(os.environ.get('ORVANE_BUILD', HERE.parent.parent / 'build')).resolve()
DOOR = BUILD / 'orvane'
HOSTBUILD = BUILD / 'hostbuild'
FAKETIME_LIBS = [
    '/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1',
    '/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1',
    '/usr/lib/faketime/libfaketime.so.1',
]

COLUMNS, ROWS = 80, 25


def door_version():
    """The version the built door gives with --version ("Orvane 0.84" gives "0.84")."""
    out = subprocess.run([str(DOOR), '--version'], capture_output=True, text=True, check=True).stdout
    return out.split()[-1]


# The closing line ends with the same version; its first byte 0xE1 is a small beta in code page 437.
CLOSING = ' Orvane  v\u00df' + door_version()
RUNNING = []  # doors started by the current test; conftest.py ends what is left of them
DEFAULT_TIMEOUT = 10.0

# Keys as a VT/xterm terminal sends them.
ENTER = '\r'
BACKSPACE = '\x7f'
ESC = '\x1b'
UP, DOWN, RIGHT, LEFT = '\x1b[A', '\x1b[B', '\x1b[C', '\x1b[D'
HOME, END, INSERT, DELETE = '\x1b[H', '\x1b[F', '\x1b[2~', '\x1b[3~'

# pyte's colour names and the PC text colours.
_PC_OF_NAME = {
    'black': 0, 'blue': 1, 'green': 2, 'cyan': 3, 'red': 4, 'magenta': 5, 'brown': 6,
    'yellow': 6, 'white': 7, 'lightgray': 7, 'lightgrey': 7,
}
_PC_OF_HEX = {
    '000000': 0, '0000aa': 1, '00aa00': 2, '00aaaa': 3, 'aa0000': 4, 'aa00aa': 5, 'aa5500': 6,
    'aaaaaa': 7, '555555': 8, '5555ff': 9, '55ff55': 10, '55ffff': 11, 'ff5555': 12,
    'ff55ff': 13, 'ffff55': 14, 'ffffff': 15,
}


def _pc_colour(name, bright, default):
    if name == 'default':
        return default + (8 if bright and default < 8 else 0)
    if name in _PC_OF_HEX:
        return _PC_OF_HEX[name]
    extra = 0
    if name.startswith('bright'):
        name, extra = name[len('bright'):], 8
    elif bright:
        extra = 8
    return _PC_OF_NAME.get(name, -1) + extra


def faketime_lib():
    for lib in FAKETIME_LIBS:
        if os.path.exists(lib):
            return lib
    raise RuntimeError('libfaketime not found (apt-get install faketime)')


def run_hostbuild(description, outdir, drives=None):
    """Writes the host's data files of a description below outdir; returns the builder's stderr."""
    outdir = pathlib.Path(outdir)
    outdir.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile('w', suffix='.desc', delete=False, dir=outdir.parent) as f:
        f.write(description)
        desc_path = f.name
    try:
        args = [str(HOSTBUILD)]
        for letter, directory in (drives or {}).items():
            args += ['--drive', f'{letter}={directory}']
        proc = subprocess.run(args + [desc_path, str(outdir)], capture_output=True, text=True)
    finally:
        os.unlink(desc_path)
    if proc.returncode != 0:
        raise AssertionError(f'hostbuild failed ({proc.returncode}): {proc.stderr}')
    return proc.stderr


def _dos_to_rel(path):
    return pathlib.PurePosixPath(str(path).replace('\\', '/'))


class Bbs:
    """A scratch BBS directory: the door's current directory."""

    def __init__(self, path):
        self.path = pathlib.Path(path)

    def file(self, rel):
        return self.path / _dos_to_rel(rel)

    def exists(self, rel):
        return os.path.lexists(self.file(rel))

    def read(self, rel):
        return self.file(rel).read_bytes()

    def write(self, rel, data):
        target = self.file(rel)
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data if isinstance(data, bytes) else data.encode('latin-1'))
        return target

    def make_archive(self, rel, members, kind=None):
        """Creates an archive at rel (relative to the BBS) holding members {name: bytes}, with the
        real archiver. A name with '/' makes a subdirectory inside the archive."""
        target = self.file(rel)
        target.parent.mkdir(parents=True, exist_ok=True)
        if target.exists():
            target.unlink()
        kind = (kind or target.suffix.lstrip('.')).lower()
        with tempfile.TemporaryDirectory(dir=self.path.parent) as stage:
            stage = pathlib.Path(stage)
            names = []
            for name, data in members.items():
                member = stage / name
                member.parent.mkdir(parents=True, exist_ok=True)
                member.write_bytes(data if isinstance(data, bytes) else data.encode('latin-1'))
                names.append(name)
            out = str(target.resolve())
            if kind == 'zip':
                cmd = ['zip', '-q', '-X', out] + names
            elif kind == 'arj':
                cmd = ['arj', 'a', '-y', out] + names
            elif kind in ('lzh', 'lha'):
                cmd = ['lha', 'aq', out] + names
            elif kind == '7z':
                cmd = ['7z', 'a', '-bd', '-y', out] + names
            else:
                raise ValueError(f'no archiver for {kind}')
            proc = subprocess.run(cmd, cwd=stage, capture_output=True)
            if proc.returncode != 0:
                raise AssertionError(f'{cmd[0]} failed: {proc.stdout!r} {proc.stderr!r}')
            if kind == 'arj' and not target.exists() and target.with_suffix('.arj').exists():
                target.with_suffix('.arj').rename(target)
        return target

    def start(self, clock=None, host=False, env=None, local_screen=None, timeout=DEFAULT_TIMEOUT,
              args=()):
        door = Door(self, clock=clock, host=host, env=env, local_screen=local_screen,
                    timeout=timeout, args=args)
        RUNNING.append(door)
        return door

    def snapshot(self):
        """Every file below the BBS with its bytes (directories as None), for before/after checks."""
        result = {}
        for root, dirs, files in os.walk(self.path):
            for d in dirs:
                result[os.path.relpath(os.path.join(root, d), self.path)] = None
            for f in files:
                full = os.path.join(root, f)
                result[os.path.relpath(full, self.path)] = pathlib.Path(full).read_bytes()
        return result


def make_bbs(tmp_path, description, archive_cfg=None, drives=None):
    """A scratch BBS in tmp_path/bbs from a host-data description. archive_cfg: None copies the
    source tree's archive.cfg, a text writes that, False writes none."""
    bbs_dir = pathlib.Path(tmp_path) / 'bbs'
    bbs_dir.mkdir(parents=True, exist_ok=True)
    if description is not None:
        run_hostbuild(description, bbs_dir, drives=drives)
    if archive_cfg is None:
        shutil.copy(SOURCE / 'archive.cfg', bbs_dir / 'archive.cfg')
    elif archive_cfg is not False:
        (bbs_dir / 'archive.cfg').write_bytes(
            archive_cfg if isinstance(archive_cfg, bytes) else archive_cfg.encode('latin-1'))
    return Bbs(bbs_dir)


class Door:
    """The door running in a pty, its output fed into an 80x25 emulator screen."""

    def __init__(self, bbs, clock=None, host=False, env=None, local_screen=None,
                 timeout=DEFAULT_TIMEOUT, args=()):
        self.bbs = bbs
        self.timeout = timeout
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.status = None
        self._eof = False
        environment = {
            'PATH': os.environ.get('PATH', '/usr/bin:/bin'),
            'HOME': os.environ.get('HOME', '/tmp'),
            'TERM': 'xterm',
            'LANG': 'C.UTF-8',
            'LC_ALL': 'C.UTF-8',
            'TZ': 'UTC',
            'ORVANE_CHARSET': 'utf8',
        }
        # A door built with the sanitizers keeps their settings.
        for key, value in os.environ.items():
            if key.split('_')[0] in ('ASAN', 'UBSAN', 'LSAN'):
                environment[key] = value
        # The transfer program's log, when the one running the tests asks for it.
        if os.environ.get('DSZ_LOG'):
            environment['DSZ_LOG'] = os.environ['DSZ_LOG']
        if host:
            environment['ORVANE_HOST'] = '1'
            if local_screen:
                environment['ORVANE_LOCAL_SCREEN'] = str(local_screen)
        if clock:
            environment['LD_PRELOAD'] = faketime_lib()
            environment['FAKETIME'] = '@' + clock
            environment['FAKETIME_NO_CACHE'] = '1'
            # Only the clock is faked: the times of files (members' time stamps in a listing) stay
            # what the un-archiver set.
            environment['NO_FAKE_STAT'] = '1'
            # The preloaded clock stands before a sanitizer's run-time, which must not mind.
            asan = environment.get('ASAN_OPTIONS', '')
            environment['ASAN_OPTIONS'] = (asan + ':' if asan else '') + 'verify_asan_link_order=0'
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        self.child = pexpect.spawn(str(DOOR), list(args), cwd=str(bbs.path), env=environment,
                                   dimensions=(ROWS, COLUMNS), echo=False, timeout=timeout)

    # -- reading --------------------------------------------------------------------------

    def pump(self, duration=0.05):
        """Reads whatever the door wrote within about `duration` seconds into the screen."""
        deadline = time.monotonic() + duration
        while not self._eof:
            left = deadline - time.monotonic()
            try:
                data = self.child.read_nonblocking(65536, timeout=max(left, 0))
            except pexpect.TIMEOUT:
                break
            except (pexpect.EOF, OSError):
                self._eof = True
                break
            self.output += data
            self.stream.feed(data)
            if time.monotonic() >= deadline:
                break

    def text(self):
        return '\n'.join(self.screen.display)

    def row(self, n):
        """Text of screen row n (1-based), trailing blanks included."""
        return self.screen.display[n - 1]

    def rows(self):
        return list(self.screen.display)

    def cursor(self):
        """The cursor as (column, row), 1-based."""
        return self.screen.cursor.x + 1, self.screen.cursor.y + 1

    def cell(self, col, row):
        return self.screen.buffer[row - 1][col - 1]

    def colour_at(self, col, row):
        """(foreground, background) of a cell as PC colour numbers (0..15; -1 unknown)."""
        char = self.cell(col, row)
        fore = _pc_colour(char.fg, char.bold, 7)
        back = _pc_colour(char.bg, False, 0)
        if char.reverse:
            fore, back = back, fore
        return fore, back

    def find(self, text):
        """(column, row), 1-based, of the first occurrence of text on screen, or None."""
        for y, line in enumerate(self.screen.display):
            x = line.find(text)
            if x >= 0:
                return x + 1, y + 1
        return None

    def find_all(self, text):
        """Every (column, row), 1-based, where text stands on screen, top to bottom."""
        found = []
        for y, line in enumerate(self.screen.display):
            x = line.find(text)
            while x >= 0:
                found.append((x + 1, y + 1))
                x = line.find(text, x + 1)
        return found

    def dump(self):
        lines = [f'{i + 1:2d}|{line}|' for i, line in enumerate(self.screen.display)]
        col, row = self.cursor()
        lines.append(f'cursor at column {col}, row {row}; exited: {self.status}')
        tail = bytes(self.output[-600:])
        lines.append(f'last output bytes: {tail!r}')
        return '\n'.join(lines)

    def wait_for(self, text, timeout=None):
        """Waits until text (a string, or a predicate on the Door) holds on screen."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        check = text if callable(text) else (lambda door: text in door.text())
        while True:
            self.pump(0.05)
            if check(self):
                return self
            if time.monotonic() >= deadline or (self._eof and not check(self)):
                if self._eof:
                    self._reap(1.0)
                what = text if isinstance(text, str) else getattr(text, '__name__', 'condition')
                raise AssertionError(f'timed out waiting for {what!r}\n{self.dump()}')

    def wait_gone(self, text, timeout=None):
        return self.wait_for(lambda door: text not in door.text(), timeout)

    def settle(self, quiet=0.3, timeout=None):
        """Reads until the door has written nothing for `quiet` seconds."""
        timeout = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and not self._eof:
            before = len(self.output)
            self.pump(quiet)
            if len(self.output) == before:
                break
        return self

    # -- keys -----------------------------------------------------------------------------

    def send(self, keys):
        self.child.send(keys.encode('latin-1') if isinstance(keys, str) else keys)
        return self

    def type(self, text, delay=0.0):
        for ch in text:
            self.send(ch)
            if delay:
                time.sleep(delay)
        return self

    def enter(self):
        return self.send(ENTER)

    def answer(self, prompt, keys, timeout=None):
        """Waits for a prompt, then sends keys."""
        self.wait_for(prompt, timeout)
        return self.send(keys)

    # -- ending ---------------------------------------------------------------------------

    def hang_up(self, signal_only=False):
        """The caller's line drops: the pty master is closed (the kernel hangs up the terminal
        and sends SIGHUP to the door), or with signal_only the door gets SIGHUP alone."""
        if signal_only:
            os.kill(self.child.pid, signal.SIGHUP)
            return self
        self.pump(0.05)
        proc = self.child.ptyproc
        if not proc.closed:
            proc.fileobj.close()
            proc.closed = True
        self.child.closed = True
        self._eof = True
        return self

    def _reap(self, timeout):
        deadline = time.monotonic() + timeout
        proc = self.child.ptyproc
        while time.monotonic() < deadline:
            if not self._eof:
                self.pump(0.05)
            if not proc.isalive():
                self.status = (proc.exitstatus if proc.exitstatus is not None
                               else -proc.signalstatus)
                return self.status
            if self._eof:
                time.sleep(0.02)
        return None

    def wait_exit(self, timeout=None):
        """Waits for the door to end and returns its exit status (-N for signal N). Output still
        coming is read into the screen."""
        timeout = self.timeout if timeout is None else timeout
        status = self._reap(timeout)
        if status is None:
            raise AssertionError(f'the door did not end within {timeout}s\n{self.dump()}')
        self.pump(0.05)
        return status

    def kill(self):
        try:
            if self.child.ptyproc.isalive():
                os.kill(self.child.pid, signal.SIGKILL)
                self._reap(2.0)
        except OSError:
            pass
        try:
            self.child.close(force=True)
        except Exception:
            pass


# -- CONFIG.SL2 fields the tests look at -------------------------------------------------------

CONFIG_SIZE = 6858
CURRENT_AREA_OFFSET = 629   # counted string, 9 bytes


def current_area_of(config_bytes):
    length = config_bytes[CURRENT_AREA_OFFSET]
    return config_bytes[CURRENT_AREA_OFFSET + 1:CURRENT_AREA_OFFSET + 1 + length].decode('latin-1')


def differing_offsets(a, b):
    """Offsets where two byte strings differ (a length difference counts from the shorter end)."""
    diff = [i for i in range(min(len(a), len(b))) if a[i] != b[i]]
    diff += list(range(min(len(a), len(b)), max(len(a), len(b))))
    return diff


def kill_running():
    """Ends every door the test left running (called after each test by conftest.py)."""
    while RUNNING:
        RUNNING.pop().kill()
