"""The remote caller's line drops at each kind of prompt of a visit to the sample BBS. The door
then closes in order: exit code 0, CONFIG.SL2 holds the caller's area and differs in nothing
else, USER.SL2 and the file areas are untouched, and work directories it left behind are cleaned
up by the next start on the same node."""

import pytest

import harness
import sample_bbs as sb


def cursor_row(door):
    return door.row(door.cursor()[1])


def on_cursor_row(door, *texts):
    def check(d):
        return all(t in cursor_row(d) for t in texts)
    check.__name__ = 'cursor row with ' + ' + '.join(texts)
    door.wait_for(check)


def request(door, name):
    on_cursor_row(door, sb.PROMPT)
    door.type(name).enter()


def open_archive(door, name):
    request(door, name)
    door.answer('Continue With Extraction?', 'y')
    door.settle()


def at_menu(door):
    door.settle()
    on_cursor_row(door, sb.MENU)


def file_prompt(door):
    # A whole visit in FORMATS first, so that the prompt shows the new area.
    open_archive(door, 'ZIPDEMO.ZIP')
    at_menu(door)
    door.send('q')
    door.wait_for('much better')
    on_cursor_row(door, '[FORMATS]', sb.PROMPT)


def match_question(door):
    request(door, 'TIPS')
    on_cursor_row(door, 'TIPS.ZIP', 'Yes  No  Abort')


def password(door):
    request(door, 'LOCKED.ZIP')
    door.wait_for('File is password protected; Enter Password: ')
    door.type('ORC')
    on_cursor_row(door, 'Enter Password: ...')


def continue_question(door):
    request(door, 'ARJDEMO.ARJ')
    on_cursor_row(door, 'Continue With Extraction?')


def menu(door):
    open_archive(door, 'ZIPDEMO.ZIP')
    at_menu(door)


def more_prompt(door):
    open_archive(door, 'TIPS.ZIP')
    on_cursor_row(door, 'More? (Yes No)')


def member_pick(door):
    open_archive(door, 'DEMO.ZIP')
    at_menu(door)
    door.send('t')
    door.wait_for('File to View:')
    door.enter()
    on_cursor_row(door, 'CHANGES', 'Y,N,Q? ')


def mark_question(door):
    open_archive(door, 'DEMO.ZIP')
    at_menu(door)
    door.send('m')
    on_cursor_row(door, 'CHANGES', 'Mark This File? (Y/N/Q)')


def compress_question(door):
    open_archive(door, 'DEMO.ZIP')
    at_menu(door)
    door.send('d')
    door.wait_for('File to Download:')
    door.type('WELCOME.TXT').enter()
    on_cursor_row(door, 'Should I compress the file(s) before you download them?')


def protocol(door):
    compress_question(door)
    door.send('n')
    on_cursor_row(door, 'Protocol?')


# (the prompt, how to get there, the caller's area afterwards, work directories left behind)
CASES = [
    (file_prompt, 'FORMATS', ()),
    (match_question, 'GENERAL', ()),
    (password, 'GENERAL', ()),
    (continue_question, 'FORMATS', ()),
    (menu, 'FORMATS', ('TEMP$$.$$',)),
    (more_prompt, 'GENERAL', ('TEMP$$.$$',)),
    (member_pick, 'GENERAL', ('TEMP$$.$$',)),
    (mark_question, 'GENERAL', ('TEMP$$.$$', 'TEMP$$.DL')),
    (compress_question, 'GENERAL', ('TEMP$$.$$',)),
    (protocol, 'GENERAL', ('TEMP$$.$$',)),
]


@pytest.mark.parametrize('walk, area, left', CASES, ids=[c[0].__name__ for c in CASES])
def test_hang_up_closes_in_order(tmp_path_factory, tmp_path, walk, area, left):
    sample = sb.fresh(tmp_path_factory, tmp_path)
    node = sample.prepare_remote(2)
    before = sample.snapshot()
    config_before = node.read('CONFIG.SL2')

    door = sample.start_node(2)
    walk(door)
    door.hang_up()
    assert door.wait_exit() == 0

    config = node.read('CONFIG.SL2')
    assert sb.current_area(config) == area
    assert set(harness.differing_offsets(config_before, config)) <= set(
        range(sb.CURRENT_AREA, sb.CURRENT_AREA + 9))
    changed = sb.changes(before, sample.snapshot(), 2)
    assert changed == ({'NODE2/CONFIG.SL2': 'changed'} if area != 'GENERAL' else {})
    for name in ('TEMP$$.$$', 'TEMP$$.DL'):
        assert node.exists(name) == (name in left), name

    # The next caller on the node finds the leftovers cleaned up.
    if left:
        again = sample.start_node(2)
        for name in left:
            again.wait_for(f'Wait while I clean up C:\\NODE2\\{name} . . . Ok better.')
        again.wait_for(sb.PROMPT)
        assert not node.exists('TEMP$$.$$') and not node.exists('TEMP$$.DL')
        again.settle()
        again.enter()
        assert again.wait_exit() == 0
