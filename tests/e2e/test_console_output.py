"""Output never holds the door: a caller whose link stops taking output is a lost carrier after the
stall time, the caller's time limit still ends the door on time, and a local screen that cannot take
output is skipped and drawn whole once it can."""

import os
import time

import harness
from flow_support import clock, description

STALL_SECONDS = 30
AREAS = '''
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  file FOO.ZIP
'''
MENU = 'Download  Help'
# Each Help redraws a screenful; far more than any pty or FIFO buffers.
HELP_FLOOD = 'h' * 400


def bbs_with_archive(tmp_path, **kwargs):
    bbs = harness.make_bbs(tmp_path, description(remote=1, areas=AREAS, **kwargs))
    bbs.make_archive('FILES/UPLOADS/FOO.ZIP', {'README.TXT': b'hello\r\n'})
    return bbs


def open_menu(door):
    door.wait_for('Enter Filename:')
    door.type('FOO.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    door.wait_for(MENU)
    door.settle()


def seconds_until_gone_without_reading(door, limit):
    """Waits, reading nothing from the caller's line, until the door has ended; gives the time."""
    started = time.monotonic()
    while door.child.isalive():
        if time.monotonic() - started > limit:
            raise AssertionError(f'the door still runs after {limit}s')
        time.sleep(0.1)
    return time.monotonic() - started


def assert_closed_in_order(bbs, before, door):
    assert door.wait_exit() == 0
    after = bbs.snapshot()
    config_before, config_after = before.pop('CONFIG.SL2'), after.pop('CONFIG.SL2')
    assert harness.current_area_of(config_after) == 'UPLOADS'
    assert set(harness.differing_offsets(config_before, config_after)) <= set(range(629, 638))
    # Nothing of the host's files lost; the work directory of the visit is left, as after any
    # caller gone at the menu, for the next start to remove.
    assert {k: v for k, v in after.items() if not k.startswith('TEMP$$.$$')} == before


def test_a_link_that_takes_no_output_is_a_lost_carrier_after_the_stall_time(tmp_path):
    bbs = bbs_with_archive(tmp_path)
    door = bbs.start(clock=clock(), host=True)
    before = bbs.snapshot()
    open_menu(door)
    door.send(HELP_FLOOD)
    elapsed = seconds_until_gone_without_reading(door, STALL_SECONDS * 3)
    # The link stopped taking output only once its buffer had filled, after the flood began.
    assert elapsed >= STALL_SECONDS - 1
    assert_closed_in_order(bbs, before, door)


def test_the_time_limit_ends_the_door_while_nothing_can_be_written(tmp_path):
    # The allowance ends at 14:01; the flood begins a few seconds after 14:00:40.
    bbs = bbs_with_archive(tmp_path, start='14:00', allowed=1)
    door = bbs.start(clock=clock('14:00:40'), host=True)
    before = bbs.snapshot()
    open_menu(door)
    door.send(HELP_FLOOD)
    elapsed = seconds_until_gone_without_reading(door, STALL_SECONDS * 3)
    assert elapsed < STALL_SECONDS - 5, 'ended by the clock, not by the stall rule'
    assert_closed_in_order(bbs, before, door)


def read_fifo(fd, until, timeout=harness.DEFAULT_TIMEOUT):
    """Reads a FIFO until `until` appears in what came (decoded loosely); gives the bytes."""
    data = bytearray()
    deadline = time.monotonic() + timeout
    while until.encode() not in data:
        if time.monotonic() >= deadline:
            raise AssertionError(f'{until!r} did not reach the local screen: {bytes(data[-400:])!r}')
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        data += chunk
    return bytes(data)


def test_a_local_screen_that_cannot_take_output_never_holds_the_caller(tmp_path):
    fifo = tmp_path / 'local.fifo'
    os.mkfifo(fifo)
    bbs = bbs_with_archive(tmp_path)
    # Nobody reads the local screen yet: the door starts all the same.
    door = bbs.start(clock=clock(), host=True, local_screen=fifo)
    door.wait_for('Enter Filename:')
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    try:
        # Once a reader is there, the screen is drawn whole: the status line drawn before it came
        # and the prompt.
        drawn = read_fifo(reader, 'Enter Filename:')
        assert b'SOME ONE' in drawn
        # The screen stops taking output (its buffer is full): the caller goes on all the same,
        # and once the screen can take output again it is drawn whole.
        writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        try:
            while True:
                os.write(writer, b'x' * 4096)
        except BlockingIOError:
            pass
        finally:
            os.close(writer)
        open_menu(door)
        drawn = read_fifo(reader, MENU)
        assert b'\x18\x1b[0m\x1b[r\x1b[2J' in drawn
        assert drawn.rindex(b'\x18') > drawn.rindex(b'x' * 64), 'drawn after the backlog'
    finally:
        os.close(reader)
    door.send('q')
    door.wait_for('Enter Filename:')
    door.settle()
    door.enter()
    assert door.wait_exit() == 0
