"""The archive visit's lookups and access checks: off line, write only, the password, the question
before the extraction, an unknown format, and the host's data files disagreeing."""

import pyte
import pytest

import harness
from flow_support import (CLOSING, CODE_1_TEXT, PROMPT, REPORT_LINES, assert_closed_in_order,
                          clock, description, finish)

CONTINUE = 'Continue With Extraction? '
PASSWORD = 'File is password protected; Enter Password: '
MENU = ' List  Quit  Type  Mark  Download  Help '
OFFLINE = "I'm Sorry, that file appears to be offline."
WRITE_ONLY = 'This directory is write only, sorry.'
MEMBERS = {'README.TXT': b'Read me.\r\n', 'DATA.BIN': b'\x00\x01\x02'}


def secret_area(write_only):
    return f'''
area VAULT
  data_path = DATA\\
  file_path = FILES\\VAULT\\
  write_only = {write_only}
  file LOCKED.ZIP password=SECRET
  file OPEN.ZIP
'''


def start_visit(tmp_path, name, write_only, request='locked.zip', archive=True, colour=1):
    bbs = harness.make_bbs(tmp_path, description(current_area='VAULT', name=name, colour=colour,
                                                 areas=secret_area(write_only)))
    if archive:
        bbs.make_archive('FILES/VAULT/LOCKED.ZIP', MEMBERS)
        bbs.make_archive('FILES/VAULT/OPEN.ZIP', MEMBERS)
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type(request).enter()
    door.wait_for('Please Wait.  Accessing File Data...')
    return bbs, door


def extract_and_quit(door, bbs):
    door.wait_for(CONTINUE)
    door.send('y')
    door.wait_for(MENU)
    assert 'README.TXT' in door.text() and 'DATA.BIN' in door.text(), door.dump()
    assert bbs.exists('TEMP$$.$$/README.TXT')
    door.send('q')
    door.wait_for(' .. Ahh much better...')
    assert not bbs.exists('TEMP$$.$$')


def test_chief_opens_a_locked_file_in_a_write_only_area_unasked(tmp_path):
    bbs, door = start_visit(tmp_path, 'CHIEF', write_only=1)
    extract_and_quit(door, bbs)
    assert PASSWORD not in door.text() and WRITE_ONLY not in door.text()
    assert_closed_in_order(door, finish(door))


def test_a_name_differing_only_in_case_is_refused_by_the_write_only_area(tmp_path):
    bbs, door = start_visit(tmp_path, 'Chief', write_only=1)
    door.wait_for(WRITE_ONLY)
    door.wait_for(lambda d: d.text().count(PROMPT) == 2)
    assert CONTINUE not in door.text() and PASSWORD not in door.text()
    assert_closed_in_order(door, finish(door))
    assert not bbs.exists('TEMP$$.$$')


@pytest.mark.parametrize('typed', ['SECRET', 'secret', 'SeCrEt'])
def test_the_password_is_accepted_in_any_case(tmp_path, typed):
    bbs, door = start_visit(tmp_path, 'Chief', write_only=0)
    door.wait_for(PASSWORD)
    door.type(typed)
    door.wait_for(PASSWORD + '.' * len(typed))     # one dot per character, never the character
    assert typed not in door.text()
    door.enter()
    door.wait_for('Ok.')
    extract_and_quit(door, bbs)
    assert_closed_in_order(door, finish(door))


@pytest.mark.parametrize('typed', ['WRONG', 'SECRE', ''])
def test_a_wrong_password_ends_the_visit_after_one_attempt(tmp_path, typed):
    bbs, door = start_visit(tmp_path, 'SOME ONE', write_only=0)
    door.wait_for(PASSWORD)
    door.type(typed).enter()
    door.wait_for('Passwords do not match')
    door.wait_for(lambda d: d.text().count(PROMPT) == 2)
    assert CONTINUE not in door.text()
    assert_closed_in_order(door, finish(door))
    assert not bbs.exists('TEMP$$.$$')


def test_no_before_the_extraction_writes_nothing_more(tmp_path):
    bbs, door = start_visit(tmp_path, 'SOME ONE', write_only=0, request='open.zip')
    door.wait_for(CONTINUE)
    before = bbs.snapshot()
    door.send('n')
    door.wait_for(lambda d: d.text().count(PROMPT) == 2)
    # Between the question and the next prompt only the choice itself and the prompt's line end.
    question = door.find(CONTINUE)
    prompt = door.find_all('[VAULT]')[-1]
    assert prompt[1] == question[1] + 1, door.dump()
    assert door.row(question[1]).rstrip().endswith('No'), door.dump()
    assert bbs.snapshot() == before
    assert_closed_in_order(door, finish(door))


@pytest.mark.parametrize('name', ['SOME ONE', 'CHIEF'])
def test_a_missing_file_is_off_line_before_any_other_check(tmp_path, name):
    bbs, door = start_visit(tmp_path, name, write_only=1, archive=False)
    door.wait_for(OFFLINE)
    door.wait_for(lambda d: d.text().count(PROMPT) == 2)
    assert WRITE_ONLY not in door.text() and PASSWORD not in door.text()
    assert_closed_in_order(door, finish(door))


def test_an_unknown_format_is_refused(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(areas='''
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  file PLAIN.ZIP
'''))
    bbs.write('FILES/UPLOADS/PLAIN.ZIP', b'just some text, not an archive\r\n')
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type('plain.zip').enter()
    door.wait_for(CONTINUE)
    door.send('y')
    door.wait_for("Duh! I don't know that kind of file!")
    # The screen was cleared for the extraction: the message, then the next prompt.
    door.wait_for(lambda d: d.find(PROMPT) and d.find(PROMPT)[1] > d.find("Duh!")[1])
    assert not bbs.exists('TEMP$$.$$')
    assert_closed_in_order(door, finish(door))


# Trees whose order the host broke: the walk of the search still finds the file, the lookups by
# name cannot. The left child sorts after its parent.
BROKEN_AREA_INDEX = '''
filedir
  links = manual
area MMM
  data_path = DATA\\
  file_path = FILES\\MMM\\
  left = 2
area MZZ
  data_path = DATA\\
  file_path = FILES\\MZZ\\
  file X.ZIP
'''
BROKEN_FILE_TREE = '''
area MMM
  data_path = DATA\\
  file_path = FILES\\MMM\\
  links = manual
  file MMM.ZIP left=2
  file MZZ.ZIP
'''


@pytest.mark.parametrize('areas, request_, archive, message', [
    (BROKEN_AREA_INDEX, 'x.zip', 'FILES/MZZ/X.ZIP', 'Error! -- Sub not found!'),
    (BROKEN_FILE_TREE, 'm', 'FILES/MMM/MZZ.ZIP', 'Error! -- Files not Consistent!'),
])
def test_host_files_that_disagree_stop_the_door_with_code_1(tmp_path, areas, request_, archive,
                                                             message):
    bbs = harness.make_bbs(tmp_path, description(current_area='MMM', areas=areas))
    bbs.make_archive(archive, MEMBERS)
    before = bbs.read('CONFIG.SL2')
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type(request_).enter()
    if request_ == 'm':
        door.wait_for(' Yes  No  Abort ')
        door.send('y')
    door.wait_for(message)
    assert door.wait_exit() == 1
    door.wait_for(CODE_1_TEXT)
    for line in REPORT_LINES:
        assert line in door.text(), door.dump()
    assert 'Runtime error' not in door.text() and CLOSING not in door.text()
    assert bbs.read('CONFIG.SL2') == before


def local_screen_text(path):
    """The local screen as a terminal shows what the door wrote to it."""
    screen = pyte.Screen(80, 25)
    pyte.ByteStream(screen).feed(path.read_bytes())
    return '\n'.join(screen.display)


def test_a_plain_caller_goes_through_the_checks_with_initials_and_no_clearing(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(current_area='VAULT', name='SOME ONE', colour=0,
                                                 remote=1, areas=secret_area(0)))
    bbs.make_archive('FILES/VAULT/LOCKED.ZIP', MEMBERS)
    local = tmp_path / 'local-screen'
    door = bbs.start(clock=clock(), host=True, local_screen=local)
    door.wait_for(PROMPT)
    door.type('locked.zip').enter()
    door.wait_for(PASSWORD)
    door.type('secret').enter()
    door.wait_for('Ok.')
    door.wait_for(CONTINUE + '[Y]es [N]o -> ')
    door.send('x')              # not an initial: ignored
    door.send('y')
    door.wait_for('[L]ist [Q]uit [T]ype [M]ark [D]ownload [H]elp -> ')
    text = door.text()
    assert PASSWORD + '......' in text and CONTINUE + '[Y]es [N]o -> Yes' in text, door.dump()
    # No screen was cleared for the extraction or the listing, not even the local one.
    assert PROMPT in text, door.dump()
    assert PROMPT in local_screen_text(local), local_screen_text(local)
    door.send('q')
    door.wait_for(' .. Ahh much better...')
    assert not bbs.exists('TEMP$$.$$')
    assert_closed_in_order(door, finish(door))
    assert b'\x1b' not in door.output, door.output
