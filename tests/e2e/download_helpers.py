"""Helpers of the download tests: a caller's receiver (lrzsz's rz) on the door's line, the caller's
record in USER.SL2, and the walk from the file prompt to the archive menu."""

import os
import pathlib
import select
import struct
import subprocess
import time

import harness

USER_HEADER, USER_RECORD = 140, 256
DOWNLOADED_K_OFFSET, DOWNLOADS_OFFSET = 228, 232

DESCRIPTION = '''
config
  current_area = UPLOADS
  start = 14:00
  allowed_minutes = 60
  remote = {remote}
  colour = {colour}
  com_port = 2
user 1
  name = "SOME ONE"
  file_level = 10
  ratio = {ratio}
  uploaded_k = {uploaded_k}
  downloaded_k = {downloaded_k}
  downloads = {downloads}
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  cost_factor = 10
  file FOO.ZIP
'''

CLOCK = '2026-12-22 14:00:00'


def make_download_bbs(tmp_path, members, colour=1, ratio=0, uploaded_k=100, downloaded_k=3,
                      downloads=7, remote=1):
    bbs = harness.make_bbs(tmp_path, DESCRIPTION.format(
        remote=remote, colour=colour, ratio=ratio, uploaded_k=uploaded_k, downloaded_k=downloaded_k,
        downloads=downloads))
    bbs.make_archive('FILES/UPLOADS/FOO.ZIP', members)
    return bbs


def door_env():
    """The build directory on PATH, so that the door finds DSZ.EXE there."""
    return {'PATH': f'{harness.BUILD}:{os.environ.get("PATH", "/usr/bin:/bin")}'}


def user_record(bbs, number=1):
    data = bbs.read('USER.SL2')
    start = USER_HEADER + (number - 1) * USER_RECORD
    return data[start:start + USER_RECORD]


def counters(record):
    """(DownloadedK, Downloads) of a user record."""
    return (struct.unpack_from('<i', record, DOWNLOADED_K_OFFSET)[0],
            struct.unpack_from('<i', record, DOWNLOADS_OFFSET)[0])


def assert_only_counters_changed(before, after, added_k, added_downloads):
    k0, n0 = counters(before)
    k1, n1 = counters(after)
    assert (k1 - k0, n1 - n0) == (added_k, added_downloads)
    counter_bytes = set(range(DOWNLOADED_K_OFFSET, DOWNLOADED_K_OFFSET + 4)) | set(
        range(DOWNLOADS_OFFSET, DOWNLOADS_OFFSET + 4))
    assert set(harness.differing_offsets(before, after)) <= counter_bytes


def open_archive(door):
    """From the first file prompt to the archive menu of FOO.ZIP."""
    door.wait_for('Enter Filename:')
    door.type('FOO.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    door.wait_for('Download  Help')
    door.settle()


def quit_door(door):
    """Quit the archive, then leave the door with an empty name; gives the exit status."""
    door.settle()
    door.send('q')
    door.wait_for('much better')
    door.wait_for('Enter Filename:')
    door.settle()
    door.enter()
    return door.wait_exit()


def receive(door, directory, rz_args=(), timeout=60.0, hang_up_after=None):
    """Runs rz in `directory` on the door's line until rz ends, and gives rz's exit status.
    Everything the door's side writes meanwhile goes to rz, everything rz writes to the door.
    hang_up_after: after that many bytes from the door the caller's line drops instead."""
    pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
    rz = subprocess.Popen(['rz', *rz_args], cwd=directory, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = door.child.child_fd
    rz_out = rz.stdout.fileno()
    rz_in = rz.stdin.fileno()
    received = 0
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([line, rz_out], [], [], 0.1)
            if line in ready:
                try:
                    data = os.read(line, 65536)
                except OSError:
                    data = b''
                if not data:
                    break
                received += len(data)
                try:
                    os.write(rz_in, data)
                except (BrokenPipeError, OSError):
                    pass
                if hang_up_after is not None and received >= hang_up_after:
                    door.hang_up()
                    rz.kill()
                    break
            if rz_out in ready:
                data = os.read(rz_out, 65536)
                if not data:
                    break
                os.write(line, data)
            if rz.poll() is not None:
                # rz has ended: what it wrote last (the end of the session) still goes to the door.
                while True:
                    data = os.read(rz_out, 65536)
                    if not data:
                        break
                    os.write(line, data)
                break
        else:
            raise AssertionError('rz did not finish in time')
    finally:
        if rz.poll() is None:
            try:
                rz.wait(timeout=5)
            except subprocess.TimeoutExpired:
                rz.kill()
        for pipe in (rz.stdin, rz.stdout):
            try:
                pipe.close()
            except OSError:
                pass
    return rz.wait()
