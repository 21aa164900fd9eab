"""Downloads through the real door and DSZ.EXE to lrzsz's rz on the caller's side: the bytes the
caller receives, and what changes in the caller's record in USER.SL2."""

import subprocess

import pytest

import harness
from download_helpers import (CLOCK, assert_only_counters_changed, door_env, make_download_bbs,
                              open_archive, quit_door, receive, user_record)

PROTOCOL_KEYS = {'zmodem': ('z', 'sz', ()), 'ymodem': ('y', 'sb', ('--ymodem',)),
                 'xmodem': ('x', 'sx', ('--xmodem',))}


def member_bytes(size, seed):
    return bytes((i * 31 + seed * 17 + (i >> 7)) & 0xFF for i in range(size))


def start(bbs):
    return bbs.start(clock=CLOCK, host=True, env=door_env(), timeout=20)


def download_one(door, name, protocol_key):
    door.send('d')
    door.wait_for('File to Download:')
    door.type(name).enter()
    door.answer('Should I compress', 'n')
    door.answer('Protocol?', protocol_key)


def mark_all(door, count):
    door.send('m')
    for _ in range(count):
        door.wait_for(lambda d: d.output.count(b'Mark This File?') > _)
        door.send('y')
    door.answer('Should I compress', 'n')


@pytest.mark.parametrize('protocol', ['zmodem', 'ymodem', 'xmodem'])
def test_single_member_arrives_and_is_counted(tmp_path, protocol):
    key, letter, rz_args = PROTOCOL_KEYS[protocol]
    # 1023 bytes add no kilobyte, only a download; Xmodem pads to 128-byte blocks, so its member is
    # a whole number of blocks.
    size = 1024 if protocol == 'xmodem' else 1023
    data = member_bytes(size, 1)
    bbs = make_download_bbs(tmp_path, {'README.TXT': data, 'OTHER.TXT': b'other\r\n'})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    download_one(door, 'README.TXT', key)
    door.wait_for(f'port 2 {letter} TEMP$$.$$\\README.TXT')
    receive_dir = tmp_path / 'caller'
    args = rz_args + (('README.TXT',) if protocol == 'xmodem' else ())
    assert receive(door, receive_dir, args) == 0
    door.wait_for('Updating Status...')
    assert (receive_dir / 'README.TXT').read_bytes() == data
    assert quit_door(door) == 0
    assert_only_counters_changed(before, user_record(bbs), 1 if size == 1024 else 0, 1)


@pytest.mark.parametrize('protocol', ['zmodem', 'ymodem'])
def test_marked_batch_is_one_download(tmp_path, protocol):
    key, letter, rz_args = PROTOCOL_KEYS[protocol]
    members = {f'PART{i}.DAT': member_bytes(600, i) for i in range(1, 4)}
    bbs = make_download_bbs(tmp_path, members)
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    mark_all(door, 3)
    door.answer('Protocol?', key)
    door.wait_for(f'port 2 {letter} TEMP$$.DL\\*.*')
    receive_dir = tmp_path / 'caller'
    assert receive(door, receive_dir, rz_args) == 0
    door.wait_for('Updating Status...')
    for name, data in members.items():
        assert (receive_dir / name).read_bytes() == data
    assert quit_door(door) == 0
    # 3 x 600 bytes = 1800 bytes: one kilobyte, one download.
    assert_only_counters_changed(before, user_record(bbs), 1, 1)
    assert not bbs.exists('TEMP$$.DL')


def test_xmodem_batch_is_refused_and_not_counted(tmp_path):
    members = {'A.DAT': member_bytes(256, 1), 'B.DAT': member_bytes(256, 2)}
    bbs = make_download_bbs(tmp_path, members)
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    mark_all(door, 2)
    door.answer('Protocol?', 'x')
    # DSZ.EXE refuses a second Xmodem file; the screen is cleared and the menu offered again.
    door.wait_for(lambda d: d.row(1).startswith(' List  Quit'))
    assert quit_door(door) == 0
    assert user_record(bbs) == before


@pytest.mark.parametrize('protocol', ['zmodem', 'ymodem'])
def test_receiver_that_refuses_changes_nothing(tmp_path, protocol):
    """rz does not overwrite a file it has: with Zmodem it skips the file (sz still ends with
    status 0), with Ymodem it cancels the transfer."""
    key, letter, rz_args = PROTOCOL_KEYS[protocol]
    bbs = make_download_bbs(tmp_path, {'README.TXT': member_bytes(3000, 1)})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    download_one(door, 'README.TXT', key)
    door.wait_for(f'port 2 {letter} TEMP$$.$$\\README.TXT')
    receive_dir = tmp_path / 'caller'
    receive_dir.mkdir()
    (receive_dir / 'README.TXT').write_bytes(b'the caller has this already')
    receive(door, receive_dir, rz_args)
    door.wait_for('Download  Help')
    assert 'Updating Status' not in door.text()
    assert quit_door(door) == 0
    assert user_record(bbs) == before


def test_recompressed_member_is_sent_and_erased(tmp_path):
    """The new archive, named after the seconds since midnight, is what the caller gets and what is
    counted (10 K of one letter pack into far less than a kilobyte), and it is erased after."""
    data = b'A' * 10240
    bbs = make_download_bbs(tmp_path, {'README.TXT': data})
    before = user_record(bbs)
    door = start(bbs)
    open_archive(door)
    door.send('d')
    door.wait_for('File to Download:')
    door.type('README.TXT').enter()
    door.answer('Should I compress', 'y')
    door.wait_for('New File Name is ')
    name = door.text().split('New File Name is ')[1].split()[0]
    assert name.endswith('.ZIP') and name[:-4].isdigit()
    door.answer('Protocol?', 'z')
    door.wait_for(f'port 2 sz TEMP$$.$$\\{name}')
    receive_dir = tmp_path / 'caller'
    assert receive(door, receive_dir) == 0
    door.wait_for('Updating Status...')
    # The packer named the archive in its own letter case; the caller gets it as it is on disk.
    received_files = [p for p in receive_dir.iterdir() if p.name.upper() == name]
    assert len(received_files) == 1
    received = received_files[0]
    listing = subprocess.run(['unzip', '-p', str(received), 'README.TXT'], capture_output=True)
    assert listing.stdout == data
    assert not any(p.name.upper() == name for p in bbs.file('TEMP$$.$$').iterdir())
    assert quit_door(door) == 0
    assert received.stat().st_size < 1024
    assert_only_counters_changed(before, user_record(bbs), 0, 1)


@pytest.mark.parametrize('in_current_directory', [True, False])
def test_local_visit_shows_the_program_found_first_and_runs_nothing(tmp_path, in_current_directory):
    """DSZ.EXE is on PATH (the build directory); a copy in the door's directory wins over it."""
    bbs = make_download_bbs(tmp_path, {'README.TXT': b'hello\r\n'}, remote=0)
    if in_current_directory:
        bbs.write('DSZ.EXE', b'#!/bin/sh\ntouch RAN\n')
        bbs.file('DSZ.EXE').chmod(0o755)
    before = user_record(bbs)
    door = bbs.start(clock=CLOCK, host=False, env=door_env(), timeout=20)
    open_archive(door)
    download_one(door, 'README.TXT', 'z')
    expected = 'DSZ.EXE' if in_current_directory else f'{harness.BUILD}\\DSZ.EXE'
    door.wait_for(f'{expected} port 2 sz TEMP$$.$$\\README.TXT')
    assert quit_door(door) == 0
    assert not bbs.exists('RAN')
    assert user_record(bbs) == before
