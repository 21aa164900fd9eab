"""One complete visit per menu entry on the sample BBS, for a caller in colour and one in plain
mode, on the local console as scripts/run starts it: from the file prompt through the archive
menu and back out of the door, which then has changed nothing but what it should."""

import re

import pytest

import sample_bbs as sb

MENUS = {False: sb.MENU, True: '[L]ist [Q]uit [T]ype [M]ark [D]ownload [H]elp ->'}


def cursor_row(door):
    return door.row(door.cursor()[1])


def wait_on_cursor_row(door, *texts):
    """Waits until the row the cursor stands on holds every one of texts."""
    def check(d):
        row = cursor_row(d)
        return all(t in row for t in texts)
    check.__name__ = 'cursor row with ' + ' + '.join(texts)
    door.wait_for(check)
    return door


def at_menu(door, plain):
    door.settle()
    return wait_on_cursor_row(door, MENUS[plain])


def open_demo(door, plain):
    door.wait_for(sb.PROMPT)
    door.type('DEMO.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    at_menu(door, plain)
    # The first listing: the members the un-archiver left, with the sample's time stamp.
    for name in ('CHANGES', 'EXTRAS', 'GUIDE.TXT', 'SETUP.EXE', 'WELCOME.TXT'):
        assert name in door.text(), door.dump()
    assert '2024-03-01 12:00:00' in door.text()


def do_list(door, plain):
    door.send('l')
    at_menu(door, plain)
    assert 'WELCOME.TXT' in door.text() and '\u2500' * 19 in door.text(), door.dump()


def do_type(door, plain):
    door.send('t')
    door.wait_for('File to View:')
    door.type('GUIDE.TXT').enter()
    prompts = 0
    seen = ''
    while True:
        door.settle()
        seen += door.text()
        row = cursor_row(door)
        if 'More? (Yes No)' in row:
            prompts += 1
            written = len(door.output)
            door.send('y')
            door.wait_for(lambda d: len(d.output) > written)
            continue
        if MENUS[plain] in row:
            break
        raise AssertionError('neither More? nor the menu\n' + door.dump())
    assert prompts >= 2, 'the guide is longer than two pages'
    assert 'A GUIDE TO THE ARCHIVE DOOR' in seen
    assert 'Thank you for reading it all the way down.' in door.text()


def do_mark(door, plain):
    door.send('m')
    answers = [('CHANGES', 'y'), ('EXTRAS', 'y'), ('GUIDE.TXT', 'n'), ('SETUP.EXE', 'y'),
               ('WELCOME.TXT', 'q')]
    for name, key in answers:
        wait_on_cursor_row(door, name, 'Mark This File? (Y/N/Q)')
        door.send(key)
    door.answer('Should I compress the file(s) before you download them?', 'n')
    door.answer('Protocol?', 'z')
    # A local visit shows the transfer program's command line and runs nothing.
    door.wait_for('DSZ.EXE port 1 sz TEMP$$.DL\\*.*')
    at_menu(door, plain)
    assert 'Chosen!' in door.text() and 'NOT!' in door.text() and 'Aborted' in door.text()


def do_download(door, plain):
    door.send('d')
    door.wait_for('File to Download:')
    door.type('WELCOME.TXT').enter()
    door.answer('Should I compress the file(s) before you download them?', 'y')
    door.wait_for('New File Name is ')
    door.answer('Protocol?', 'z')
    door.wait_for(lambda d: re.search(r'port 1 sz TEMP\$\$\.\$\$\\\d+\.ZIP', d.text()))
    at_menu(door, plain)


def do_help(door, plain):
    door.send('h')
    at_menu(door, plain)
    for line in ('    List List files in this Archive', '    Quit Quit this Archive',
                 '    Type Type Text Files', '    Mark Mark Files for Batch Download',
                 'Download Download Single File from Archive'):
        assert line in door.text(), door.dump()


def do_nothing(door, plain):
    pass


ENTRIES = {'List': do_list, 'Type': do_type, 'Mark': do_mark, 'Download': do_download,
           'Help': do_help, 'Quit': do_nothing}


@pytest.mark.parametrize('plain', [False, True], ids=['colour', 'plain'])
@pytest.mark.parametrize('entry', list(ENTRIES))
def test_complete_visit(tmp_path_factory, tmp_path, entry, plain):
    sample = sb.fresh(tmp_path_factory, tmp_path, plain=plain)
    before = sample.snapshot()
    door = sample.start_local()
    open_demo(door, plain)
    ENTRIES[entry](door, plain)
    door.send('q')
    door.wait_for('Please wait while I clean up all the merde..')
    door.wait_for('.. Ahh much better...')
    door.wait_for(lambda d: sb.PROMPT in cursor_row(d))
    door.enter()
    assert door.wait_exit() == 0, door.dump()
    door.wait_for(sb.CLOSING)
    assert not sample.node(1).exists('TEMP$$.$$')
    assert not sample.node(1).exists('TEMP$$.DL')
    # A local visit counts no download, and the caller stayed in GENERAL: nothing changed.
    assert sb.changes(before, sample.snapshot(), 1) == {}
