"""The archive menu around the listing: Quit, Help, and a caller lost at any wait of the visit."""

import os
import time

import pytest

import harness
from flow_support import CLOSING, PROMPT, assert_closed_in_order, clock, description, finish

CONTINUE = 'Continue With Extraction? '
MENU = ' List  Quit  Type  Mark  Download  Help '
PASSWORD = 'File is password protected; Enter Password: '
CLEANING = 'Please wait while I clean up all the merde..  .. Ahh much better...'
RULE_PIECE = '\u2500' * 12
MEMBERS = {'README.TXT': b'Read me.\r\n', 'DATA.BIN': b'\x00\x01\x02'}

# The visited file lies in GAMES while the caller starts in UPLOADS, so a CONFIG.SL2 written at the
# end shows GAMES.
AREAS = '''
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  file OTHER.ZIP
area GAMES
  data_path = DATA\\
  file_path = FILES\\GAMES\\
  file PLAY.ZIP
  file LOCKED.ZIP password=SECRET
  file MANY.ZIP
'''


def make(tmp_path, **config):
    bbs = harness.make_bbs(tmp_path, description(areas=AREAS, **config))
    bbs.make_archive('FILES/GAMES/PLAY.ZIP', MEMBERS)
    bbs.make_archive('FILES/GAMES/LOCKED.ZIP', MEMBERS)
    bbs.make_archive('FILES/GAMES/MANY.ZIP', {f'M{i:02d}.TXT': b'x' for i in range(50)})
    return bbs


def open_archive(door, name='play.zip'):
    door.wait_for(PROMPT)
    door.type(name).enter()
    door.wait_for(CONTINUE)
    door.send('y')


def test_quit_at_once_still_removes_the_extraction(tmp_path):
    bbs = make(tmp_path)
    door = bbs.start(clock=clock())
    open_archive(door)
    door.wait_for(MENU)
    assert bbs.exists('TEMP$$.$$/README.TXT')
    # The status line, cleared for the un-archiver, is back on row 25 once it has run.
    assert door.row(25).startswith(' Orvane        SOME ONE    ..15: 0'), door.dump()
    assert door.colour_at(2, 25) == (15, 4)
    door.send('q')
    door.wait_for(CLEANING)
    assert not bbs.exists('TEMP$$.$$')
    door.wait_for('[GAMES]')
    assert_closed_in_order(door, finish(door))
    assert harness.current_area_of(bbs.read('CONFIG.SL2')) == 'GAMES'


def test_help_lists_five_commands_between_two_rules(tmp_path):
    bbs = make(tmp_path)
    door = bbs.start(clock=clock())
    open_archive(door)
    door.wait_for(MENU)
    door.send('h')
    door.wait_for('Download Single File from Archive')
    door.wait_for(lambda d: len(d.find_all(MENU)) == 2)
    rows = door.rows()
    first = next(i for i, r in enumerate(rows) if r.startswith('    List List files'))
    rule = '\u2500' * 48
    assert rows[first - 1].rstrip() == rule, door.dump()
    assert [r.rstrip() for r in rows[first:first + 6]] == [
        '    List List files in this Archive',
        '    Quit Quit this Archive',
        '    Type Type Text Files',
        '    Mark Mark Files for Batch Download',
        'Download Download Single File from Archive',
        rule,
    ], door.dump()
    # Commands in white, descriptions in light grey.
    assert door.colour_at(5, first + 1)[0] == 15 and door.colour_at(10, first + 1)[0] == 7
    door.send('q')
    door.wait_for(CLEANING)
    assert_closed_in_order(door, finish(door))


def test_lost_at_the_first_menu_offer_lists_once_more_and_leaves_the_extraction(tmp_path):
    bbs = make(tmp_path, remote=1)
    screen = tmp_path / 'local-screen'
    door = bbs.start(clock=clock(), host=True, local_screen=screen)
    open_archive(door)
    door.wait_for(MENU)
    time.sleep(0.2)
    listed = screen.read_bytes().count(b'README.TXT')
    door.hang_up()
    assert door.wait_exit() == 0
    # The Yes of the question before is still the answer: one more listing, then the visit ends.
    assert screen.read_bytes().count(b'README.TXT') == listed + 1
    assert harness.current_area_of(bbs.read('CONFIG.SL2')) == 'GAMES'
    assert bbs.exists('TEMP$$.$$/README.TXT')
    # The next start removes what was left.
    again = bbs.start(clock=clock())
    again.wait_for(PROMPT)
    assert 'Wait while I clean up' in again.text() and '. . . Ok better.' in again.text()
    assert not bbs.exists('TEMP$$.$$')
    assert_closed_in_order(again, finish(again))


def reach(door, point):
    """Brings the door to a wait of the visit; returns whether the archive is extracted by then."""
    if point == 'password':
        door.wait_for(PROMPT)
        door.type('locked.zip').enter()
        door.wait_for(PASSWORD)
        door.type('sec')
        return False
    if point == 'continue':
        door.wait_for(PROMPT)
        door.type('play.zip').enter()
        door.wait_for(CONTINUE)
        return False
    if point == 'menu':
        open_archive(door)
        door.wait_for(MENU)
        door.send('h')          # the menu offered again after an entry
        door.wait_for(lambda d: len(d.find_all(MENU)) == 2)
        return True
    if point == 'more':
        open_archive(door, 'many.zip')
        door.wait_for('More? (Yes No)')
        return True
    if point == 'member name':
        open_archive(door)
        door.wait_for(MENU)
        door.send('t')
        door.wait_for('File to View: ')
        return True
    raise ValueError(point)


POINTS = ['password', 'continue', 'menu', 'more', 'member name']


def check_closed(bbs, extracted):
    assert harness.current_area_of(bbs.read('CONFIG.SL2')) == 'GAMES'
    # A visit cut short after the extraction leaves it for the next start to remove.
    assert bbs.exists('TEMP$$.$$') == extracted
    assert not bbs.exists('TEMP$$.DL')


@pytest.mark.parametrize('point', POINTS)
def test_hang_up_during_the_visit_ends_it_and_the_door_in_order(tmp_path, point):
    bbs = make(tmp_path, remote=1)
    door = bbs.start(clock=clock(), host=True)
    extracted = reach(door, point)
    door.hang_up()
    assert door.wait_exit() == 0
    check_closed(bbs, extracted)


@pytest.mark.parametrize('point', POINTS)
def test_end_of_time_during_the_visit_ends_it_and_the_door_in_order(tmp_path, point):
    # The allowance ends at 14:01, a few seconds after the start.
    bbs = make(tmp_path, start='14:00', allowed=1, remote=1)
    started = time.monotonic()
    door = bbs.start(clock=clock('14:00:52'), host=True)
    extracted = reach(door, point)
    if point == 'more':
        # The paging prompt waits for a key without watching the clock; the key after the end of
        # the allowance ends the visit.
        time.sleep(max(0.0, 9.5 - (time.monotonic() - started)))
        door.send(' ')
    status = door.wait_exit(timeout=25)
    assert status == 0, door.dump()
    door.wait_for(CLOSING)
    check_closed(bbs, extracted)


# An un-archiver that takes its time, so that keys can be typed while it runs.
SLOW_UNZIP = '#!/bin/sh\nsleep 1.5\nexec unzip "$@"\n'
SLOW_ARCHIVE_CFG = 'UN: "ZIP" "SLOWUNZ" "-qq -n" $50 $4B $03 $04\r\n'


def test_keys_typed_during_the_extraction_are_not_taken_as_answers(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(areas=AREAS), archive_cfg=SLOW_ARCHIVE_CFG)
    bbs.make_archive('FILES/GAMES/PLAY.ZIP', MEMBERS)
    bbs.write('SLOWUNZ', SLOW_UNZIP.encode())
    os.chmod(bbs.file('SLOWUNZ'), 0o755)
    door = bbs.start(clock=clock())
    open_archive(door)
    door.wait_for('SLOWUNZ')
    door.send('q')          # would quit at once if it reached the menu
    door.wait_for(MENU)
    time.sleep(0.5)
    door.pump(0.2)
    assert 'Please wait while I clean up' not in door.text(), door.dump()
    assert bbs.exists('TEMP$$.$$/README.TXT')
    door.send('q')
    door.wait_for(CLEANING)
    assert_closed_in_order(door, finish(door))


def test_terminal_escapes_in_a_typed_member_reach_the_caller_as_glyphs(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(areas=AREAS))
    # A clear-screen, a window title (OSC ended by a bell) and an 8-bit CSI starting red.
    hostile = b'top\x1b[2Jmid\x1b]0;title\x07\x9b31mend\r\n'
    bbs.make_archive('FILES/GAMES/PLAY.ZIP', {'README.TXT': b'Read me.\r\n', 'ESC.TXT': hostile})
    door = bbs.start(clock=clock())
    open_archive(door)
    door.wait_for(MENU)
    door.send('t')
    door.wait_for('File to View: ')
    door.type('esc.txt').enter()
    door.wait_for(lambda d: len(d.find_all(MENU)) == 2)
    # Each escape byte is drawn as its code-page glyph (the bell stays a bell, which starts
    # nothing); the screen above was not cleared.
    assert door.find('top\u2190[2Jmid\u2190]0;title\u00a231mend') is not None, door.dump()
    assert door.find('README.TXT') is not None, door.dump()
    row = door.find('top\u2190')[1]
    assert door.colour_at(25, row)[0] == 7, door.dump()     # the text switched no red on
    typed = door.output.split(b'File to View:')[-1]
    assert b'\x1b[2J' not in typed and b'\x1b]' not in typed and b'\x9b' not in typed
    door.send('q')
    door.wait_for(CLEANING)
    assert_closed_in_order(door, finish(door))
