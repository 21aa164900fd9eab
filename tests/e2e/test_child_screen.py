"""The programs the door runs draw on the same screen as the door: an un-archiver's messages stand
on the caller's screen where the door's model and the local screen have them, it can ask the caller
a question, and nothing it prints (names from the archive above all) drives the caller's terminal.
After the transfer program, the caller's screen holds only the door's screen again. The PC's
letters reach a CP437 caller as they are."""

import os

import pyte
import pytest

import download_helpers
import harness
from flow_support import PROMPT, clock, description

AREAS = '''
area GAMES
  data_path = DATA\\
  file_path = FILES\\GAMES\\
  file {name}
'''
ERROR_LINE = 'ErrHi: 0 ErrLo: 9'
REPORT_LINE = 'Report this error to sysop and press enter to continue'


def make(tmp_path, name, colour=1, archive_cfg=None, remote=1):
    return harness.make_bbs(tmp_path, description(current_area='GAMES', areas=AREAS.format(name=name),
                                                  remote=remote, colour=colour),
                            archive_cfg=archive_cfg)


def extract(door, name):
    door.wait_for(PROMPT)
    door.type(name).enter()
    door.answer('Continue With Extraction? ', 'y')


def local_rows(path):
    screen = pyte.Screen(harness.COLUMNS, harness.ROWS)
    pyte.ByteStream(screen).feed(path.read_bytes())
    return list(screen.display)


def test_an_unarchivers_error_stands_on_every_screen_where_the_model_has_it(tmp_path):
    bbs = make(tmp_path, 'BAD.ZIP')
    bbs.write('FILES/GAMES/BAD.ZIP', b'PK\x03\x04' + b'\x00damaged beyond repair' * 20)
    local = tmp_path / 'local.screen'
    door = bbs.start(clock=clock(), host=True, local_screen=local)
    extract(door, 'BAD.ZIP')
    door.wait_for(REPORT_LINE)
    door.settle()
    rows = door.rows()
    # The un-archiver's own complaint is readable, and the door's lines follow it, each whole on a
    # row of its own.
    assert any('BAD.ZIP' in row and 'unzip' not in row for row in rows[2:]), door.dump()
    assert any(row.rstrip() == ERROR_LINE for row in rows), door.dump()
    assert any(row.rstrip() == REPORT_LINE for row in rows), door.dump()
    assert rows.index(next(r for r in rows if r.rstrip() == ERROR_LINE)) + 1 == rows.index(
        next(r for r in rows if r.rstrip() == REPORT_LINE))
    # The local screen shows the same rows (its row 25 is the status line, the caller's is not).
    assert local_rows(local)[:24] == rows[:24], door.dump()
    door.enter()
    door.wait_for('Download  Help')  # the visit goes on with what was unpacked
    assert download_helpers.quit_door(door) == 0


QUESTION_UNARCHIVER = '''#!/bin/sh
printf 'Replace README.TXT? [y]es, [n]o: '
read answer
echo "the caller said $answer"
exec unzip "$@"
'''
QUESTION_CFG = 'UN: "ZIP" "ASKUNZ" "-qq -n" $50 $4B $03 $04\r\n'


def test_the_caller_answers_an_unarchivers_question(tmp_path):
    bbs = make(tmp_path, 'ASK.ZIP', archive_cfg=QUESTION_CFG)
    bbs.make_archive('FILES/GAMES/ASK.ZIP', {'README.TXT': b'Read me.\r\n'})
    bbs.write('ASKUNZ', QUESTION_UNARCHIVER.encode())
    os.chmod(bbs.file('ASKUNZ'), 0o755)
    door = bbs.start(clock=clock(), host=True)
    extract(door, 'ASK.ZIP')
    door.wait_for('Replace README.TXT? [y]es, [n]o:')
    door.send('y').enter()
    door.wait_for('Download  Help')
    assert 'README.TXT' in door.text()
    # The un-archiver's text went by before the listing cleared the screen; the caller saw it.
    assert b'the caller said y' in bytes(door.output)


HOSTILE_NAME = 'E\x1b]0;ARJ-PWNED\x07.TXT'


@pytest.mark.parametrize('colour', [0, 1], ids=['plain', 'colour'])
def test_names_an_unarchiver_prints_never_drive_the_terminal(tmp_path, colour):
    bbs = make(tmp_path, 'NAMES.ARJ', colour=colour)
    bbs.make_archive('FILES/GAMES/NAMES.ARJ', {HOSTILE_NAME: b'x\r\n', 'C\x1b[2J.TXT': b'y\r\n'})
    door = bbs.start(clock=clock(), host=True)
    extract(door, 'NAMES.ARJ')
    door.wait_for('Download  Help' if colour else '[D]ownload [H]elp ->')
    out = bytes(door.output)
    assert b'\x1b]' not in out and b'\x1b[2J.TXT' not in out
    if not colour:
        assert b'\x1b' not in out, 'a plain caller gets no escape at all'
    # arj said the names; their escapes reached the caller as the PC's glyph of the byte.
    assert '\u2190]0;ARJ-PWNED'.encode() in out, door.dump()


TEXT = 'M\x81ller Fran\x87ais Caf\x82 \x9c5'


@pytest.mark.parametrize('charset, expected', [
    ('cp437', TEXT.encode('latin-1')),
    ('utf8', 'Müller Français Café £5'.encode('utf-8')),
])
def test_the_pcs_letters_reach_the_caller(tmp_path, charset, expected):
    bbs = make(tmp_path, 'TEXT.ZIP', colour=0)
    bbs.make_archive('FILES/GAMES/TEXT.ZIP', {'NAMES.TXT': TEXT.encode('latin-1') + b'\r\n'})
    door = bbs.start(clock=clock(), host=True, env={'ORVANE_CHARSET': charset})
    extract(door, 'TEXT.ZIP')
    door.answer('[D]ownload [H]elp ->', 't')
    door.answer('File to View: ', 'NAMES.TXT\r')
    door.wait_for(lambda d: expected in bytes(d.output))


def receive_as_a_terminal_would(door, directory, cancel=False):
    """The caller's terminal with its receiver: what the door sends before rz starts is on the
    screen (sz's first header included), as an auto-starting receiver leaves it; with `cancel` the
    caller cancels at once."""
    door.wait_for(lambda d: b'B00' in bytes(d.output))
    if cancel:
        door.send(b'\x18' * 10)
        door.wait_for('Download  Help')
        return None
    return download_helpers.receive(door, directory)


@pytest.mark.parametrize('cancel', [False, True], ids=['received', 'cancelled'])
def test_after_a_download_the_callers_screen_holds_only_the_doors(tmp_path, cancel):
    bbs = download_helpers.make_download_bbs(tmp_path, {'README.TXT': b'hello\r\n' * 50})
    door = bbs.start(clock=download_helpers.CLOCK, host=True, env=download_helpers.door_env())
    download_helpers.open_archive(door)
    door.send('d')
    door.answer('File to Download: ', 'README.TXT\r')
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', 'z')
    status = receive_as_a_terminal_would(door, tmp_path / 'caller', cancel)
    if not cancel:
        assert status == 0
        door.wait_for('Updating Status...')
    door.wait_for('Download  Help')
    door.settle()
    text = door.text()
    for stray in ('B00', 'OO', '**', 'Ctrl-X'):
        assert stray not in text, door.dump()
    # Only the door's lines: the status line's row is blank, and so is every row the door did
    # not write after its clear.
    assert door.row(25).strip() == '', door.dump()
    assert download_helpers.quit_door(door) == 0


def pty_masters(door):
    """The ptys the door holds: its descriptors open on the multiplexer."""
    fd_dir = f'/proc/{door.child.pid}/fd'
    held = 0
    for fd in os.listdir(fd_dir):
        try:
            held += 'ptmx' in os.readlink(os.path.join(fd_dir, fd))
        except OSError:
            pass  # closed meanwhile
    return held


def test_the_door_holds_a_pty_only_once_a_run_may_come_and_one_at_most(tmp_path):
    bbs = make(tmp_path, 'PLAY.ZIP')
    bbs.make_archive('FILES/GAMES/PLAY.ZIP', {'README.TXT': b'Read me.\r\n'})
    door = bbs.start(clock=clock(), host=True)
    door.wait_for(PROMPT)
    door.settle()
    assert pty_masters(door) == 0
    for _ in range(2):
        door.type('PLAY.ZIP').enter()
        door.wait_for('Continue With Extraction? ')
        door.settle()
        assert pty_masters(door) == 1  # made ready while the caller decides
        door.send('y')
        door.wait_for('Download  Help')
        door.settle()
        assert 'README.TXT' in door.text(), door.dump()
        assert pty_masters(door) == 1  # the used one closed, the next one ready
        door.send('q')
        door.wait_for(PROMPT)
        door.settle()
