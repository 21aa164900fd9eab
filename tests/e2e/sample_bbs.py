"""The sample BBS of scripts/make-sample-bbs for the end-to-end tests: made once per test session,
copied fresh for every test, and the door started in one of its nodes as scripts/run (the local
console) or scripts/serve (a remote caller) start it."""

import pathlib
import shutil
import subprocess

import harness

MAKE_SAMPLE = harness.SOURCE / 'scripts' / 'make-sample-bbs'
SERVE = harness.SOURCE / 'scripts' / 'serve'
START = '10:00'
CLOCK = '2026-12-22 10:05:00'
PASSWORD = 'ORCHID'
PROMPT = 'Enter Filename:'
MENU = 'List  Quit  Type  Mark  Download  Help'   # the colour choice bar: each word in blanks
CLOSING = harness.CLOSING

# Offsets in CONFIG.SL2 and USER.SL2 that the tests read.
CURRENT_AREA = 629
USES_COLOUR = 693
USER_HEADER, USER_RECORD = 140, 256
DOWNLOADED_K, DOWNLOADS = 228, 232

_made = {}


def make(directory, *options, env=None, build=None):
    """Runs make-sample-bbs into directory; returns the finished process."""
    return subprocess.run([str(MAKE_SAMPLE), '--build', str(build or harness.BUILD),
                           '--start', START, *options, str(directory)],
                          capture_output=True, text=True, env=env, timeout=120)


def pristine(factory, plain=False):
    """The sample made once per session (and per colour), never touched by a test."""
    key = 'plain' if plain else 'colour'
    if key not in _made:
        directory = factory.mktemp(f'sample-{key}') / 'bbs'
        proc = make(directory, *(['--plain'] if plain else []))
        assert proc.returncode == 0, proc.stderr
        _made[key] = directory
    return _made[key]


class Sample:
    """One test's own copy of the sample BBS."""

    def __init__(self, path):
        self.path = pathlib.Path(path)

    def env(self):
        return {
            # libfaketime shifts file time stamps by the clock's offset too; the listing shows
            # the members' own.
            'NO_FAKE_STAT': '1',
            'ORVANE_DRIVES': f'C={self.path}',
        }

    def node(self, number):
        return harness.Bbs(self.path / f'NODE{number}')

    def start_local(self, clock=CLOCK, **kwargs):
        """The door on the local console of node 1, as scripts/run starts it."""
        return self.node(1).start(clock=clock, env=self.env(), **kwargs)

    def prepare_remote(self, number=2, colour=None):
        """A remote caller's node as scripts/serve sets it up: its CONFIG.SL2 from the template
        (RemoteCaller set; colour 0 makes the caller's terminal plain, as serve --plain does),
        archive.cfg and DSZ.EXE."""
        node = self.path / f'NODE{number}'
        node.mkdir(exist_ok=True)
        config = bytearray((self.path / 'DOOR' / 'node.cfg').read_bytes())
        if colour is not None:
            config[USES_COLOUR] = colour
        (node / 'CONFIG.SL2').write_bytes(bytes(config))
        shutil.copy(self.path / 'DOOR' / 'archive.cfg', node / 'archive.cfg')
        shutil.copy(self.path / 'DOOR' / 'DSZ.EXE', node / 'DSZ.EXE')
        return self.node(number)

    def start_node(self, number, clock=CLOCK, **kwargs):
        """The door with the host present in a node prepared before."""
        return self.node(number).start(clock=clock, host=True, env=self.env(), **kwargs)

    def start_remote(self, number=2, clock=CLOCK, **kwargs):
        self.prepare_remote(number)
        return self.start_node(number, clock=clock, **kwargs)

    def snapshot(self):
        return harness.Bbs(self.path).snapshot()

    def user_counters(self, number=2):
        data = (self.path / 'DATA' / 'USER.SL2').read_bytes()
        at = USER_HEADER + (number - 1) * USER_RECORD
        record = data[at:at + USER_RECORD]
        return (int.from_bytes(record[DOWNLOADED_K:DOWNLOADED_K + 4], 'little', signed=True),
                int.from_bytes(record[DOWNLOADS:DOWNLOADS + 4], 'little', signed=True))


def fresh(factory, tmp_path, plain=False):
    target = pathlib.Path(tmp_path) / 'bbs'
    shutil.copytree(pristine(factory, plain), target, symlinks=True)
    return Sample(target)


def current_area(config):
    length = config[CURRENT_AREA]
    return config[CURRENT_AREA + 1:CURRENT_AREA + 1 + length].decode('latin-1')


def member(sample, archive, name):
    """A member's bytes, read from the sample's archive with unzip."""
    return subprocess.run(['unzip', '-p', str(sample.path / 'FILES' / archive), name],
                          capture_output=True, check=True).stdout


def changes(before, after, node):
    """What differs between two snapshots of a sample BBS, leaving out the work directories that
    the door leaves in a node for its next start: {path: 'added'|'removed'|'changed'}."""
    work = (f'NODE{node}/TEMP$$.$$', f'NODE{node}/TEMP$$.DL')
    result = {}
    for path in set(before) | set(after):
        if any(path == w or path.startswith(w + '/') for w in work):
            continue
        if path not in before:
            result[path] = 'added'
        elif path not in after:
            result[path] = 'removed'
        elif before[path] != after[path]:
            result[path] = 'changed'
    return result
