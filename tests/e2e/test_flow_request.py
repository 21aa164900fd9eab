"""The file prompt, the search with its progress and questions, and what a request leaves behind."""

import pytest

import harness
from flow_support import PROMPT, assert_closed_in_order, clock, description, finish

BAR = ' Yes  No  Abort '
PLAIN_BAR = b'[Y]es [N]o [A]bort -> '


@pytest.mark.parametrize('area, prompt', [
    ('UPLOADS', '[UPLOADS]  Enter Filename: '),     # one filling blank, then the prompt's own
    ('ABCDEFGH', '[ABCDEFGH] Enter Filename: '),    # eight characters: no filling blank
    ('', '[]         Enter Filename: '),
])
def test_file_prompt_shows_the_area_padded_to_eight_columns(tmp_path, area, prompt):
    bbs = harness.make_bbs(tmp_path, description(current_area=area))
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    where = door.find(prompt)
    assert where is not None, door.dump()
    col, row = where
    # The host's three prompt colours: frame 9, emphasis 14, prompt 11.
    assert door.colour_at(col, row)[0] == 9
    if area:
        assert door.colour_at(col + 1, row)[0] == 14
    assert door.colour_at(col + len(prompt) - 3, row)[0] == 11
    # The name is typed into a field of 14 cells, white on blue, the cursor on the second.
    field = col + len(prompt)
    assert all(door.colour_at(x, row)[1] == 1 for x in range(field, field + 14)), door.dump()
    assert door.cursor() == (field + 1, row)
    assert_closed_in_order(door, finish(door))


@pytest.mark.parametrize('answer', ['', '   '])
def test_empty_or_blank_answer_ends_without_a_search(tmp_path, answer):
    bbs = harness.make_bbs(tmp_path, description())
    before = bbs.read('CONFIG.SL2')
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type(answer).enter()
    status = door.wait_exit()
    assert_closed_in_order(door, status)
    assert b'Scanning' not in door.output
    assert bbs.read('CONFIG.SL2') == before


def test_name_is_searched_in_upper_case(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type('nofile.zip').enter()
    door.wait_for('No Match for "NOFILE.ZIP" found')
    # foo.zip is the exact name of an entry of the current area: taken without a question.
    door.wait_for(lambda d: d.text().count(PROMPT) == 2)
    door.type('foo.zip').enter()
    door.wait_for('Please Wait.  Accessing File Data...')
    door.wait_for("I'm Sorry, that file appears to be offline.")
    assert 'No  Abort' not in door.text()
    assert_closed_in_order(door, finish(door))


def test_abort_leaves_the_current_area(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    before = bbs.read('CONFIG.SL2')
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type('game').enter()
    door.wait_for('GAMEFOO.ZIP')
    where = door.find('GAMEFOO.ZIP')
    assert where[0] == 20, door.dump()                # candidates stand at column 20
    assert door.row(where[1]).startswith('Scanning GAMES')
    door.send('a')
    door.wait_for('Aborted')
    door.wait_for(lambda d: d.text().count('[UPLOADS]') == 2)
    assert_closed_in_order(door, finish(door))
    assert bbs.read('CONFIG.SL2') == before


def test_yes_in_another_area_moves_the_next_prompt_there(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    before = bbs.read('CONFIG.SL2')
    door = bbs.start(clock=clock())
    door.wait_for('[UPLOADS]')
    door.type('game').enter()
    door.wait_for('Yes  No  Abort')
    door.send('y')
    door.wait_for("I'm Sorry, that file appears to be offline.")
    door.wait_for('[GAMES]')
    assert_closed_in_order(door, finish(door))
    after = bbs.read('CONFIG.SL2')
    assert harness.current_area_of(after) == 'GAMES'
    assert set(harness.differing_offsets(before, after)) <= set(range(629, 638))


def test_skipping_every_candidate_reports_no_match(tmp_path):
    bbs = harness.make_bbs(tmp_path, description())
    door = bbs.start(clock=clock())
    door.wait_for(PROMPT)
    door.type('foo').enter()
    # The current area first, in name order, then the others: FOO.ZIP, FOOBAR.ZIP, then GAMES.
    offered = []
    for _ in range(3):
        door.wait_for(lambda d: d.find(BAR) is not None
                      and d.row(d.find(BAR)[1])[19:32].strip() not in offered[-1:])
        row = door.row(door.find(BAR)[1])
        offered.append(row[19:32].strip())
        door.send('n')
    door.wait_for('No Match for "FOO" found')
    assert offered == ['FOO.ZIP', 'FOOBAR.ZIP', 'FOO.ZIP']
    assert_closed_in_order(door, finish(door))


def test_plain_caller_sees_the_search_through_backspaces_and_blanks_only(tmp_path):
    bbs = harness.make_bbs(tmp_path, description(colour=0, remote=1))
    door = bbs.start(clock=clock(), host=True)
    door.wait_for(PROMPT)
    door.type('foo').enter()
    for offers in (1, 2, 3):
        door.wait_for(lambda d: d.output.count(PLAIN_BAR) == offers)
        if offers < 3:
            door.send('n')
    row = door.row(door.find('[Y]es')[1])
    assert row.startswith('Scanning GAMES     FOO.ZIP       [Y]es [N]o [A]bort -> '), door.dump()
    door.send('n')
    door.wait_for('No Match for "FOO" found')
    assert_closed_in_order(door, finish(door))
    # Nothing but characters, line ends and backspaces reached the caller.
    assert b'\x1b' not in door.output, door.output
    assert b'\x08' in door.output
