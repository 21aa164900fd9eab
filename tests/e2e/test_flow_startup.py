"""The door's start, its time limit and its close, through the real binary in a pty."""

import os

import pytest

import harness
from flow_support import (CLOSING, PROMPT, REPORT_LINES, assert_closed_in_order, clock,
                          description, finish)


@pytest.mark.parametrize('start, allowed, level, now, shown', [
    ('23:00', 90, 10, '23:00:00', '23:59'),     # 1470 is capped at the last minute of the day
    ('14:00', 5, 10, '14:00:00', '14: 5'),      # minutes are blank-padded, not zero-padded
    ('10:00', 30, 240, '10:00:00', '24: 0'),    # the level lifts the limit
])
def test_status_line_shows_the_end_of_the_allowance(tmp_path, start, allowed, level, now, shown):
    bbs = harness.make_bbs(tmp_path, description(start=start, allowed=allowed, level=level))
    door = bbs.start(clock=clock(now))
    door.wait_for(PROMPT)
    status_line = door.row(25)
    assert status_line.startswith(' Orvane        SOME ONE    ..' + shown), door.dump()
    # Local output, always coloured: white on red across the whole row.
    assert door.colour_at(2, 25) == (15, 4)
    assert door.colour_at(80, 25)[1] == 4
    assert_closed_in_order(door, finish(door))


def test_no_time_left_gives_up_at_the_first_prompt_and_closes(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(start='09:05', allowed=0))
    before = bbs.read('CONFIG.SL2')
    door = bbs.start(clock=clock('09:05:10'))
    status = door.wait_exit()      # no key is ever sent
    assert status == 0, door.dump()
    door.wait_for(CLOSING)
    assert bbs.read('CONFIG.SL2') == before


def test_unlimited_level_has_time_after_midnight(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(start='23:50', allowed=5, level=240))
    door = bbs.start(clock=clock('00:10:00', day='2026-12-23'))
    door.wait_for(PROMPT)
    assert '..24: 0' in door.row(25)
    door.type('nothing').enter()
    door.wait_for('No Match for "NOTHING" found')
    door.wait_for(lambda d: d.text().count(PROMPT) == 2)
    assert_closed_in_order(door, finish(door))


@pytest.mark.parametrize('host', [False, True])
def test_local_visit_goes_on_with_or_without_the_host(tmp_path, host):
    bbs = harness.make_bbs(tmp_path, description(remote=0))
    door = bbs.start(clock=clock(), host=host)
    for name in ('nothing', 'neither'):
        door.wait_for(PROMPT)
        door.type(name).enter()
        door.wait_for(f'No Match for "{name.upper()}" found')
    assert_closed_in_order(door, finish(door))


def test_config_is_written_back_with_the_new_area_and_every_other_byte_as_read(tmp_path):
    # Bytes the door does not understand, all over the record, and a tail after the area's name.
    extra = '\n'.join(['  raw 0 = 0xA5 0x5A', '  raw 640 = 1 2 3 4', '  raw 3000 = "kept as read"',
                       '  raw 6857 = 0x77'])
    areas = '''
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  file FOO.ZIP
area LONGNAME
  data_path = DATA\\
  file_path = FILES\\LONG\\
  file LONGFILE.ZIP
'''
    bbs = harness.make_bbs(tmp_path, description(current_area='UP', areas=areas,
                                                 extra_config=extra))
    before = bbs.read('CONFIG.SL2')
    door = bbs.start(clock=clock())
    door.wait_for('[UP]')
    door.type('longf').enter()
    door.wait_for('Yes')
    door.send('y')
    door.wait_for('appears to be offline')     # the archive itself is not there
    door.wait_for('[LONGNAME]')
    assert_closed_in_order(door, finish(door))
    after = bbs.read('CONFIG.SL2')
    assert len(after) == len(before) == harness.CONFIG_SIZE
    assert harness.current_area_of(after) == 'LONGNAME'
    assert set(harness.differing_offsets(before, after)) <= set(range(629, 638))
    assert after[0:2] == b'\xa5\x5a' and after[3000:3012] == b'kept as read' and after[6857] == 0x77


def test_without_leftovers_nothing_is_cleaned(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    assert 'Wait while I clean up' not in door.text()
    assert_closed_in_order(door, finish(door))


def test_leftovers_of_every_kind_are_removed_at_start(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    bbs.write('TEMP$$.$$/A.TXT', 'a')
    bbs.write('TEMP$$.$$/SUB/B.TXT', 'b')
    bbs.write('TEMP$$.$$/.HIDDEN/C.TXT', 'c')           # a hidden subdirectory
    bbs.write('TEMP$$.$$/.HIDDEN/.D.TXT', 'd')          # a hidden file in it
    locked = bbs.write('TEMP$$.$$/LOCKED/E.TXT', 'e')
    os.chmod(locked, 0o444)                             # a read-only file
    os.chmod(locked.parent, 0o555)                      # in a read-only directory
    readonly = bbs.write('TEMP$$.$$/RO.TXT', 'ro')
    os.chmod(readonly, 0o400)
    # A link out of the directory, as an un-archiver cut short may leave: it must not be followed.
    outside = tmp_path / 'outside'
    outside.mkdir()
    (outside / 'PRECIOUS.TXT').write_text('keep me')
    os.symlink(outside, bbs.file('TEMP$$.$$/LINK'))
    bbs.write('TEMP$$.DL/F.TXT', 'f')

    door = bbs.start(clock=clock(), env={'ORVANE_DRIVES': f'C={tmp_path}'})
    door.wait_for(PROMPT)
    text = door.text()
    assert 'Wait while I clean up C:\\BBS\\TEMP$$.$$ . . . Ok better.' in text, door.dump()
    assert 'Wait while I clean up C:\\BBS\\TEMP$$.DL . . . Ok better.' in text, door.dump()
    assert not bbs.exists('TEMP$$.$$') and not bbs.exists('TEMP$$.DL')
    assert (outside / 'PRECIOUS.TXT').read_text() == 'keep me'
    assert_closed_in_order(door, finish(door))


def test_a_leftover_off_the_mapped_drives_is_named_by_its_linux_path(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    bbs.write('TEMP$$.$$/A.TXT', 'a')
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    expected = f'Wait while I clean up {bbs.path}/TEMP$$.$$'
    assert expected in door.text().replace('\n', ''), door.dump()
    assert_closed_in_order(door, finish(door))


@pytest.mark.parametrize('spoil, code, text', [
    ('no config', 2, 'DOS error: file not found; file must exist'),
    ('short config', 100, 'I/O error: disk read error; read past end of file. corrupted file?'),
    ('no user file', 2, 'DOS error: file not found; file must exist'),
    ('short user file', 100, 'I/O error: disk read error; read past end of file. corrupted file?'),
    ('caller beyond the user file', 100,
     'I/O error: disk read error; read past end of file. corrupted file?'),
])
def test_unreadable_host_files_end_with_the_report(tmp_path, spoil, code, text):
    extra = {'no config': '  write = 0', 'short config': '  config_size = 6000',
             'caller beyond the user file': '  caller = 3'}.get(spoil, '')
    desc = description(extra_config=extra)
    if spoil == 'short user file':
        desc += '\nuserfile\n  truncate = 300\n'
    bbs = harness.make_bbs(tmp_path, desc)
    if spoil == 'no user file':
        os.unlink(bbs.file('USER.SL2'))
    before = bbs.read('CONFIG.SL2') if bbs.exists('CONFIG.SL2') else None
    door = bbs.start(clock=clock())
    status = door.wait_exit()
    assert status == code, door.dump()
    door.wait_for(text)
    for line in REPORT_LINES:
        assert line in door.text(), door.dump()
    door.wait_for(f'Runtime error {code} at ')
    assert PROMPT not in door.text()
    if before is None:
        assert not bbs.exists('CONFIG.SL2')
    else:
        assert bbs.read('CONFIG.SL2') == before
