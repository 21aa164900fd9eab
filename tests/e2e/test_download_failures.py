"""Downloads that go wrong: the caller hangs up at each step, the disk fills while marking, no
transfer program. Nothing is counted, the door closes in order, and what it leaves behind is
removed at its next start."""

import resource
import time

import pytest

import harness
from download_helpers import (CLOCK, door_env, make_download_bbs, open_archive, receive,
                              user_record)


def member_bytes(size, seed):
    return bytes((i * 31 + seed * 17 + (i >> 7)) & 0xFF for i in range(size))


def start(bbs, env=None):
    return bbs.start(clock=CLOCK, host=True, env=env or door_env(), timeout=20)


def assert_closed_in_order(door, bbs, before):
    assert door.wait_exit() == 0
    assert user_record(bbs) == before
    # The leftovers of the visit go at the next start.
    again = start(bbs)
    again.wait_for('Enter Filename:')
    assert not bbs.exists('TEMP$$.$$') and not bbs.exists('TEMP$$.DL')
    again.enter()
    assert again.wait_exit() == 0


def begin_download(door, name='BIG.BIN'):
    door.send('d')
    door.wait_for('File to Download:')
    door.type(name).enter()


def test_hang_up_during_transfer(tmp_path):
    bbs = make_download_bbs(tmp_path, {'BIG.BIN': member_bytes(2_000_000, 1)})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    begin_download(door)
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', 'z')
    door.wait_for('port 2 sz TEMP$$.$$\\BIG.BIN')
    receive(door, tmp_path / 'caller', hang_up_after=20000)
    assert_closed_in_order(door, bbs, before)


def test_a_hang_up_signal_during_transfer_ends_it_at_once(tmp_path):
    # The door alone gets SIGHUP (the line itself stays): the transfer program is told at once, and
    # nobody waits for sz to give up on a receiver that never answers.
    bbs = make_download_bbs(tmp_path, {'BIG.BIN': member_bytes(20000, 1)})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    begin_download(door)
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', 'z')
    door.wait_for(lambda d: b'B00' in bytes(d.output))   # sz has begun
    started = time.monotonic()
    door.hang_up(signal_only=True)
    door.wait_exit()
    assert time.monotonic() - started < 8, 'ended at once, not by sz giving up'
    assert_closed_in_order(door, bbs, before)


@pytest.mark.parametrize('answers, question', [
    ([], 'Should I compress'),
    ([('Should I compress', 'y')], 'Protocol?'),      # the new archive made, then the line drops
], ids=['compression-question', 'protocol-after-recompression'])
def test_hang_up_at_a_download_question(tmp_path, answers, question):
    bbs = make_download_bbs(tmp_path, {'BIG.BIN': member_bytes(3000, 1)})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    begin_download(door)
    for prompt, key in answers:
        door.answer(prompt, key)
    door.wait_for(question)
    door.hang_up()
    assert_closed_in_order(door, bbs, before)


def test_hang_up_during_marking(tmp_path):
    bbs = make_download_bbs(tmp_path, {'A.BIN': b'a' * 100, 'B.BIN': b'b' * 100})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    door.send('m')
    door.wait_for('Mark This File?')
    door.send('y')
    door.wait_for('Chosen!')
    door.wait_for(lambda d: d.output.count(b'Mark This File?') == 2)
    door.hang_up()
    assert_closed_in_order(door, bbs, before)


def test_full_disk_while_marking(tmp_path):
    """The member is extracted first; then a file-size limit on the door makes the copy into the
    download directory fail as a full disk would (the door ignores SIGXFSZ as its parent, Python,
    does, so the write fails with EFBIG)."""
    bbs = make_download_bbs(tmp_path, {'BIG.BIN': member_bytes(200_000, 1)})
    before_user = user_record(bbs)
    before_config = bbs.read('CONFIG.SL2')
    door = start(bbs)
    open_archive(door)
    resource.prlimit(door.child.pid, resource.RLIMIT_FSIZE, (50_000, 50_000))
    door.send('m')
    door.answer('Mark This File?', 'y')
    door.wait_for('I/O error: disk write error; disk full')
    assert door.wait_exit() == 101
    assert user_record(bbs) == before_user
    assert bbs.read('CONFIG.SL2') == before_config


def test_no_transfer_program_ends_the_door(tmp_path):
    bbs = make_download_bbs(tmp_path, {'README.TXT': b'text\r\n'})
    before_user = user_record(bbs)
    before_config = bbs.read('CONFIG.SL2')
    door = start(bbs, env={'PATH': '/usr/bin:/bin'})
    open_archive(door)
    begin_download(door, 'README.TXT')
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', 'z')
    door.wait_for('GSZ or DSZ not found! Ack!')
    door.wait_for('DOS error: invalid function number; internal program error; ')
    assert door.wait_exit() == 1
    assert user_record(bbs) == before_user
    assert bbs.read('CONFIG.SL2') == before_config
