"""The sample BBS holds what its command promises a sysop: every format's archive opens with the
sample archive.cfg, each access rule has a file that shows it, and the members to try the viewer
with behave as described."""

import pytest

import sample_bbs as sb


def cursor_row(door):
    return door.row(door.cursor()[1])


def on_cursor_row(door, *texts):
    def check(d):
        return all(t in cursor_row(d) for t in texts)
    check.__name__ = 'cursor row with ' + ' + '.join(texts)
    door.wait_for(check)


def leave(door):
    on_cursor_row(door, sb.PROMPT)
    door.settle()
    door.enter()
    assert door.wait_exit() == 0, door.dump()


def quit_archive(door):
    door.send('q')
    door.wait_for('much better')


FORMATS = ['ZIPDEMO.ZIP', '7ZDEMO.7Z', 'ARJDEMO.ARJ', 'ARCDEMO.ARC', 'GZDEMO.TGZ', 'BZ2DEMO.TBZ',
           'XZDEMO.TXZ']


@pytest.mark.parametrize('name', FORMATS)
def test_every_format_opens_and_lists_its_members(tmp_path_factory, tmp_path, name):
    sample = sb.fresh(tmp_path_factory, tmp_path)
    door = sample.start_local()
    on_cursor_row(door, sb.PROMPT)
    door.type(name).enter()
    door.answer('Continue With Extraction?', 'y')
    door.settle()
    on_cursor_row(door, sb.MENU)
    text = door.text()
    assert 'READ.ME' in text and 'NOTES' in text, door.dump()
    assert "Duh! I don't know" not in text
    # A member without an extension is typed like any other.
    door.send('t')
    door.wait_for('File to View:')
    door.type('NOTES').enter()
    door.wait_for('A member without an extension.')
    door.settle()
    on_cursor_row(door, sb.MENU)
    quit_archive(door)
    leave(door)
    assert sb.current_area(sample.node(1).read('CONFIG.SL2')) == 'FORMATS'


# (what is typed at the file prompt, then the answers, and what the caller is told)
REFUSALS = [
    ('NEWFILE.ZIP', [], 'This directory is write only, sorry.'),
    ('SYSTOOLS.ZIP', [], 'No Match for "SYSTOOLS.ZIP" found'),
    ('CLUBNEWS.ZIP', [], 'No Match for "CLUBNEWS.ZIP" found'),
    ('OLDGAME.ZIP', [], "I'm Sorry, that file appears to be offline."),
    ('NOTES.TXT', ['y'], "Duh! I don't know that kind of file!"),
    ('LOCKED.ZIP', ['WRONG\r'], 'Passwords do not match'),
]


@pytest.mark.parametrize('typed, answers, told', REFUSALS, ids=[r[0] for r in REFUSALS])
def test_access_rules_of_the_sample(tmp_path_factory, tmp_path, typed, answers, told):
    sample = sb.fresh(tmp_path_factory, tmp_path)
    door = sample.start_local()
    on_cursor_row(door, sb.PROMPT)
    door.type(typed).enter()
    for keys in answers:
        door.settle()
        door.send(keys)
    door.wait_for(told)
    assert not sample.node(1).exists('TEMP$$.$$')
    leave(door)


def test_the_printed_password_opens_the_protected_file(tmp_path_factory, tmp_path):
    sample = sb.fresh(tmp_path_factory, tmp_path)
    door = sample.start_local()
    on_cursor_row(door, sb.PROMPT)
    door.type('LOCKED.ZIP').enter()
    door.wait_for('File is password protected; Enter Password: ')
    door.type(sb.PASSWORD.lower()).enter()
    door.wait_for('Ok.')
    door.answer('Continue With Extraction?', 'y')
    door.settle()
    on_cursor_row(door, sb.MENU)
    assert 'WELCOME.TXT' in door.text()
    quit_archive(door)
    leave(door)


def test_viewer_refuses_the_program_and_the_long_archive_pages(tmp_path_factory, tmp_path):
    sample = sb.fresh(tmp_path_factory, tmp_path)
    door = sample.start_local()
    on_cursor_row(door, sb.PROMPT)
    door.type('DEMO.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    door.settle()
    on_cursor_row(door, sb.MENU)
    door.send('t')
    door.wait_for('File to View:')
    door.type('SETUP.EXE').enter()
    door.wait_for("`` I'm sorry Teb, I can't let you do that ''")
    door.settle()
    on_cursor_row(door, sb.MENU)
    quit_archive(door)

    # TIPS.ZIP has 60 members: the first page ends after 46 with the More? prompt.
    on_cursor_row(door, sb.PROMPT)
    door.type('TIPS.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    on_cursor_row(door, 'More? (Yes No)')
    text = door.text()
    assert 'TIP46.TXT' in text and 'TIP47.TXT' not in text, door.dump()
    door.send('y')
    door.settle()
    on_cursor_row(door, sb.MENU)
    assert 'TIP60.TXT' in door.text()
    quit_archive(door)
    leave(door)
