"""A caller who hangs up, or whose time runs out, at each wait of a file request: the door closes in
order, writes the caller's area back and changes nothing else."""

import pytest

import harness
from flow_support import CLOSING, PROMPT, clock, description

BAR = ' Yes  No  Abort '


def reach(door, point):
    """Brings the door to a wait of the file request."""
    door.wait_for(PROMPT)
    if point == 'typing a name':
        door.type('gam')
        door.wait_for('Gam')
    elif point == 'a match question':
        door.type('game').enter()
        door.wait_for(BAR)
    elif point == 'the prompt after a chosen file':
        door.type('game').enter()
        door.wait_for(BAR)
        door.send('y')
        door.wait_for('appears to be offline')
        door.wait_for('[GAMES]')
    else:
        raise ValueError(point)


AREA_AFTER = {'typing a name': 'UPLOADS', 'a match question': 'UPLOADS',
              'the prompt after a chosen file': 'GAMES'}
POINTS = list(AREA_AFTER)


def check_files(bbs, before, point):
    after = bbs.snapshot()
    config_before, config_after = before.pop('CONFIG.SL2'), after.pop('CONFIG.SL2')
    assert harness.current_area_of(config_after) == AREA_AFTER[point]
    assert set(harness.differing_offsets(config_before, config_after)) <= set(range(629, 638))
    assert after == before      # USER.SL2 and the area files untouched, no work directory left


@pytest.mark.parametrize('host', [True, False], ids=['host', 'no-host'])
@pytest.mark.parametrize('point', POINTS)
def test_hang_up_closes_in_order(tmp_path, point, host):
    bbs = harness.make_bbs(tmp_path, description(remote=1))
    before = bbs.snapshot()
    door = bbs.start(clock=clock(), host=host)
    reach(door, point)
    door.hang_up()
    assert door.wait_exit() == 0
    check_files(bbs, before, point)


@pytest.mark.parametrize('point', POINTS)
def test_sighup_alone_closes_in_order(tmp_path, point):
    bbs = harness.make_bbs(tmp_path, description(remote=1))
    before = bbs.snapshot()
    door = bbs.start(clock=clock(), host=True)
    reach(door, point)
    door.hang_up(signal_only=True)
    assert door.wait_exit() == 0
    check_files(bbs, before, point)


@pytest.mark.parametrize('point', POINTS)
def test_end_of_the_allowance_closes_in_order(tmp_path, point):
    # The allowance ends at 14:01; the door starts a few seconds before and is left waiting.
    bbs = harness.make_bbs(tmp_path, description(start='14:00', allowed=1, remote=1))
    before = bbs.snapshot()
    door = bbs.start(clock=clock('14:00:55'), host=True)
    reach(door, point)
    status = door.wait_exit(timeout=20)
    assert status == 0, door.dump()
    door.wait_for(CLOSING)
    if point == 'a match question':
        door.wait_for('Aborted')     # the question unanswered stops the search
    check_files(bbs, before, point)
