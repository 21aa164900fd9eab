"""Archives, file names and members made to harm the node: each hostile archive through a whole
visit and a second start, a host file name that would split a command line, an archive that
unpacks to far more than it is, and members whose names a program would expand again."""

import io
import os
import pathlib
import stat
import subprocess
import tarfile
import zipfile

import pytest

import download_helpers
import harness
from flow_support import PROMPT, assert_closed_in_order, clock, description, finish

CONTINUE = 'Continue With Extraction? '
MENU = ' List  Quit  Type  Mark  Download  Help '
PLAIN_MENU = '[D]ownload [H]elp ->'
CLEANING = ' .. Ahh much better...'
OFFLINE = "I'm Sorry, that file appears to be offline."
TOO_LARGE = 'Stopped: that needs more disk space than this board can spare.'
SECRET = b'HOST-SECRET-7731'

# The caller starts in UPLOADS and visits a file in GAMES, so a CONFIG.SL2 written back at the end
# names GAMES. The caller's terminal is plain: the door itself sends no escape at all.
AREAS = '''
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  file OTHER.ZIP
area GAMES
  data_path = DATA\\
  file_path = FILES\\GAMES\\
  file {name}
'''

# Names a Linux archive can hold and a DOS door never met: separators, control bytes that move the
# caller's cursor or start an escape, wildcards, an option, shell words, case twins.
HOSTILE_NAMES = {
    'A\\B.TXT': b'backslash\n',
    'CR\rZZ': b'carriage return\n',
    'BS\b\bQ': b'backspaces\n',
    '\x1b[2J\x1b[31mRED': b'escape\n',
    '*': b'star\n',
    '?': b'question\n',
    '-rf': b'option\n',
    '$(touch PWNED1)': b'substitution\n',
    '`touch PWNED2`': b'backquotes\n',
    'a;touch PWNED3': b'semicolon\n',
    'twin.txt': b'lower twin\n',
    'TWIN.TXT': b'upper twin\n',
    'PLAIN.TXT': b'plain member\n',
}
DEEP = '/'.join(['d' * 200] * 25) + '/DEEP.TXT'  # past 4,096 bytes


def hostile_zip(out, bbs_path):
    with zipfile.ZipFile(out, 'w') as z:
        for name, data in HOSTILE_NAMES.items():
            z.writestr(name, data)
        z.writestr(DEEP, b'deep\n')
        z.writestr('../ESCAPED_REL', b'evil\n')
        z.writestr(str(bbs_path.parent / 'ESCAPED_ABS'), b'evil\n')
        for name, target in (('USERLINK', '../USER.SL2'), ('SECRETLINK', str(bbs_path / 'SECRET.TXT'))):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (stat.S_IFLNK | 0o777) << 16
            z.writestr(info, target)


def hostile_tar(out, bbs_path):
    with tarfile.open(out, 'w:gz', format=tarfile.GNU_FORMAT) as t:
        def add(name, kind=tarfile.REGTYPE, data=b'', link=''):
            info = tarfile.TarInfo(name)
            info.type = kind
            info.linkname = link
            info.size = len(data) if kind == tarfile.REGTYPE else 0
            info.mode = 0o644
            if kind == tarfile.CHRTYPE:
                info.devmajor, info.devminor = 1, 3
            t.addfile(info, io.BytesIO(data) if kind == tarfile.REGTYPE else None)
        for name, data in HOSTILE_NAMES.items():
            add(name, data=data)
        add(DEEP, data=b'deep\n')
        add('../ESCAPED_REL', data=b'evil\n')
        add(str(bbs_path.parent / 'ESCAPED_ABS'), data=b'evil\n')
        add('USERLINK', tarfile.SYMTYPE, link='../USER.SL2')
        add('SECRETLINK', tarfile.SYMTYPE, link=str(bbs_path / 'SECRET.TXT'))
        add('SECRETHARD', tarfile.LNKTYPE, link=str(bbs_path / 'SECRET.TXT'))
        add('FIFO', tarfile.FIFOTYPE)
        add('DEVICE', tarfile.CHRTYPE)


def hostile_7z(out, bbs_path):
    stage = out.parent / 'stage7z'
    stage.mkdir()
    for name, data in HOSTILE_NAMES.items():
        (stage / name).write_bytes(data)
    os.symlink('../USER.SL2', stage / 'USERLINK')
    os.symlink(str(bbs_path / 'SECRET.TXT'), stage / 'SECRETLINK')
    os.mkfifo(stage / 'FIFO')
    subprocess.run(['7z', 'a', '-bd', '-bso0', '-bsp0', '-snl', str(out), '.'], cwd=stage, check=True)
    subprocess.run(['rm', '-rf', str(stage)], check=True)


def many_members_zip(out, bbs_path):
    with zipfile.ZipFile(out, 'w') as z:
        for i in range(20000):
            z.writestr(f'M{i:05d}.TXT', b'x')


CASES = [
    pytest.param('HOSTILE.ZIP', hostile_zip, 'unzip', id='zip'),
    pytest.param('HOSTILE.TGZ', hostile_tar, 'unar', id='tar-through-unar'),
    pytest.param('HOSTILE.7Z', hostile_7z, '7z', id='7z'),
    pytest.param('MANY.ZIP', many_members_zip, 'unzip', id='20000-members'),
]


def make(tmp_path, name, remote=1, extra_config=''):
    bbs = harness.make_bbs(tmp_path, description(areas=AREAS.format(name=name), remote=remote, colour=0,
                                                 extra_config=extra_config))
    bbs.write('SECRET.TXT', SECRET)
    bbs.make_archive('FILES/UPLOADS/OTHER.ZIP', {'OTHER.TXT': b'other\n'})
    return bbs


def outside_snapshot(tmp_path):
    """Every name below the test's directory but the work directories and CONFIG.SL2 (which the door
    writes back), with the bytes of files and the targets of links."""
    result = {}
    for root, dirs, files in os.walk(tmp_path):
        rel_root = os.path.relpath(root, tmp_path)
        dirs[:] = [d for d in dirs if d not in ('TEMP$$.$$', 'TEMP$$.DL')]
        for name in dirs + files:
            path = os.path.join(root, name)
            rel = os.path.join(rel_root, name)
            if rel == os.path.join('bbs', 'CONFIG.SL2'):
                continue
            if os.path.islink(path):
                result[rel] = ('link', os.readlink(path))
            elif os.path.isfile(path):
                result[rel] = ('file', pathlib.Path(path).read_bytes())
            else:
                result[rel] = ('dir', None)
    return result


def unpack(door):
    """After the Yes to the extraction: an un-archiver that complains about a hostile archive ends
    with a non-zero status, which the caller acknowledges with Enter, as for any archive."""
    door.wait_for(lambda d: any(t in d.text() for t in ('Report this error', PLAIN_MENU, 'More? (Yes No)')))
    if 'Report this error' in door.text():
        door.enter()


def assert_nothing_reached_the_caller(door):
    assert b'\x1b' not in door.output, door.dump()
    assert SECRET not in door.output, door.dump()


def second_start_is_clean(bbs):
    again = bbs.start(clock=clock(), host=True)
    again.wait_for(PROMPT)
    assert 'Wait while I clean up' not in again.text(), again.dump()
    assert_closed_in_order(again, finish(again))
    leftovers = [p.name for p in bbs.path.iterdir() if p.name.upper().startswith(('TEMP$$', '.TEMP$$'))]
    assert leftovers == []


@pytest.mark.parametrize('archive, maker, tool', CASES)
def test_a_hostile_archive_harms_nothing_through_a_visit_and_the_next_start(tmp_path, archive, maker, tool):
    if subprocess.run(['sh', '-c', f'command -v {tool}'], capture_output=True).returncode != 0:
        pytest.skip(f'{tool} is not installed')
    bbs = make(tmp_path, archive)
    target = bbs.file(f'FILES/GAMES/{archive}')
    target.parent.mkdir(parents=True, exist_ok=True)
    maker(target, bbs.path)
    before = outside_snapshot(tmp_path)

    door = bbs.start(clock=clock(), host=True, timeout=60)
    door.wait_for(PROMPT)
    door.type(archive).enter()
    door.answer(CONTINUE, 'y')
    unpack(door)
    if archive == 'MANY.ZIP':
        door.answer('More? (Yes No)', 'n')
    door.wait_for(PLAIN_MENU)
    if archive != 'MANY.ZIP':
        text = door.text()
        for shown in ('PLAIN.TXT', '-rf', 'TWIN.TXT', 'twin~1.txt', '_~1'):
            assert shown in text, door.dump()
        # Each case twin is typed as the one picked; what a link left (nothing, or an empty file)
        # shows nothing of the file it named.
        for typed, content in (('TWIN.TXT', 'upper twin'), ('twin~1.txt', 'lower twin'),
                               ('USERLINK', None), ('SECRETLINK', None)):
            door.settle()
            door.send('t')
            door.answer('File to View: ', typed + '\r')
            if content:
                door.wait_for(content)
            door.wait_for(lambda d: d.text().rstrip().endswith(PLAIN_MENU))
    door.settle()
    door.send('q')
    door.wait_for(CLEANING)
    status = finish(door)
    assert status == 0, door.dump()
    assert not bbs.exists('TEMP$$.$$')
    assert harness.current_area_of(bbs.read('CONFIG.SL2')) == 'GAMES', 'CONFIG.SL2 written back'
    assert_nothing_reached_the_caller(door)
    assert outside_snapshot(tmp_path) == before
    second_start_is_clean(bbs)


STAND_IN = '''#!/bin/sh
for a in "$@"; do printf '%s\\n' "$a"; done > "{log}"
'''


@pytest.mark.parametrize('entry, on_disk, passed', [
    pytest.param('"-A B.ZIP"', '-A B.ZIP', True, id='blank-and-leading-dash'),
    pytest.param('AXB.ZIP raw=19:34', 'A"B.ZIP', False, id='double-quote'),
])
def test_a_host_file_name_reaches_the_unarchiver_as_one_argument_or_not_at_all(tmp_path, entry, on_disk,
                                                                             passed):
    log = tmp_path / 'argv.log'
    bbs = harness.make_bbs(tmp_path, description(areas=AREAS.format(name=entry), colour=0),
                           archive_cfg=f'UN: "ZIP" "ARGV.SH" "-x" $50 $4B $03 $04\nTOARC: "ZIP" "zip" "-q"\n')
    bbs.write('ARGV.SH', STAND_IN.format(log=log))
    os.chmod(bbs.file('ARGV.SH'), 0o755)
    bbs.make_archive(f'FILES/GAMES/{on_disk}', {'README.TXT': b'read me\n'}, kind='zip')
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type(on_disk).enter()
    if passed:
        door.answer(CONTINUE, 'y')
        door.wait_for(PLAIN_MENU)
        door.settle()
        door.send('q')
        door.wait_for(CLEANING)
        assert log.read_text().split('\n')[:-1] == ['-x', str(bbs.file(f'FILES/GAMES/{on_disk}')), '*']
    else:
        door.wait_for(OFFLINE)
        assert not log.exists(), 'the un-archiver never ran'
    assert_closed_in_order(door, finish(door))


def test_an_archive_past_the_ceiling_is_stopped_and_the_next_visit_works(tmp_path):
    bbs = make(tmp_path, 'BOMB.ZIP')
    target = bbs.file('FILES/GAMES/BOMB.ZIP')
    target.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(target, 'w', compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr('ZERO.BIN', bytes(64 << 20))
    before = outside_snapshot(tmp_path)

    door = bbs.start(clock=clock(), host=True, env={'ORVANE_EXTRACT_LIMIT': '4M'}, timeout=30)
    door.wait_for(PROMPT)
    door.type('BOMB.ZIP').enter()
    door.answer(CONTINUE, 'y')
    door.wait_for(TOO_LARGE)
    door.wait_for(lambda d: PROMPT in d.text().split(TOO_LARGE)[-1])
    assert not bbs.exists('TEMP$$.$$')
    assert 'Report this error' not in door.text(), 'no wait for Enter'
    # The next visit of the same door works.
    door.type('OTHER.ZIP').enter()
    door.answer(CONTINUE, 'y')
    door.wait_for('OTHER.TXT')
    door.wait_for(PLAIN_MENU)
    door.settle()
    door.send('q')
    door.wait_for(CLEANING)
    assert_closed_in_order(door, finish(door))
    assert outside_snapshot(tmp_path) == before


WILD_MEMBERS = {'abc': b'the member abc\n', 'a?c': b'the member a?c\n', '*': b'the member star\n',
                'OTHER.TXT': b'not chosen\n'}


def wild_bbs(tmp_path):
    bbs = download_helpers.make_download_bbs(tmp_path, {'PLACE.TXT': b'made over below'})
    target = bbs.file('FILES/UPLOADS/FOO.ZIP')
    with zipfile.ZipFile(target, 'w') as z:
        for name, data in WILD_MEMBERS.items():
            z.writestr(name, data)
    return bbs


def test_a_batch_of_abc_and_a_question_c_sends_exactly_those_two_once(tmp_path):
    bbs = wild_bbs(tmp_path)
    before = download_helpers.user_record(bbs)
    door = bbs.start(clock=download_helpers.CLOCK, host=True, env=download_helpers.door_env(), timeout=20)
    download_helpers.open_archive(door)
    door.send('m')
    # In the listing's order: abc, a_c (was a?c), OTHER.TXT, _ (was *).
    for key in 'yynn':
        door.wait_for(lambda d, n=door.text().count('Mark This File?'): d.text().count('Mark This File?') > n)
        door.send(key)
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', 'z')
    door.wait_for('port 2 sz TEMP$$.DL\\*.*')
    received = tmp_path / 'received'
    assert download_helpers.receive(door, received) == 0
    door.wait_for('Updating Status...')
    assert sorted(p.name for p in received.iterdir()) == ['a_c', 'abc']
    assert (received / 'abc').read_bytes() == WILD_MEMBERS['abc']
    assert (received / 'a_c').read_bytes() == WILD_MEMBERS['a?c']
    assert download_helpers.quit_door(door) == 0
    download_helpers.assert_only_counters_changed(before, download_helpers.user_record(bbs), 0, 1)


def test_a_member_named_star_downloaded_alone_sends_only_itself(tmp_path):
    bbs = wild_bbs(tmp_path)
    before = download_helpers.user_record(bbs)
    door = bbs.start(clock=download_helpers.CLOCK, host=True, env=download_helpers.door_env(), timeout=20)
    download_helpers.open_archive(door)
    door.send('d')
    door.answer('File to Download:', '_\r')
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', 'z')
    door.wait_for('port 2 sz TEMP$$.$$\\_')
    received = tmp_path / 'received'
    assert download_helpers.receive(door, received) == 0
    door.wait_for('Updating Status...')
    assert [p.name for p in received.iterdir()] == ['_']
    assert (received / '_').read_bytes() == WILD_MEMBERS['*']
    assert download_helpers.quit_door(door) == 0
    download_helpers.assert_only_counters_changed(before, download_helpers.user_record(bbs), 0, 1)


def test_a_leftover_that_cannot_be_removed_is_moved_aside_once_and_stops_nothing(tmp_path):
    bbs = make(tmp_path, 'OTHER.ZIP', remote=0)
    bbs.write('TEMP$$.$$/STUCK.TXT', b'stuck')
    bbs.write('TEMP$$.$$/A\\B.TXT', b'a name no directory search shows')
    stuck = bbs.file('TEMP$$.$$/STUCK.TXT')
    # An immutable file stands for a fault of the file system; not every file system has the flag.
    try:
        made = subprocess.run(['chattr', '+i', str(stuck)], capture_output=True).returncode == 0
    except FileNotFoundError:
        made = False
    if not made:
        pytest.skip('no immutable files here')
    try:
        door = bbs.start(clock=clock())
        door.wait_for(PROMPT)
        assert 'Could not remove all of it; moved aside as .TEMP$$.$$.leftover-1' in door.text(), door.dump()
        assert_closed_in_order(door, finish(door))
        assert not bbs.exists('TEMP$$.$$')
        assert bbs.exists('.TEMP$$.$$.leftover-1/STUCK.TXT')
        again = bbs.start(clock=clock())
        again.wait_for(PROMPT)
        assert 'Wait while I clean up' not in again.text() and 'moved aside' not in again.text(), again.dump()
        assert_closed_in_order(again, finish(again))
    finally:
        subprocess.run(['chattr', '-R', '-i', str(bbs.path)], capture_output=True)
