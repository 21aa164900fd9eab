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
    return {'PATH': f'{harness.BUILD}:{os.environ.get("PATH", "/usr/bin:/bin")}',
            'DSZ_LOG': os.environ.get('DSZ_LOG')}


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


def _children(pid):
    try:
        with open(f'/proc/{pid}/task/{pid}/children') as f:
            return f.read().split()
    except OSError:
        return []


# Bytes that end the protocol's last words: a Zmodem hex header ends in CR, 0x8A and XON, a
# cancel is a run of CAN, the session's close is "OO".
_PROTOCOL_TAIL_BYTES = (b'\x11', b'\x8a', b'\x18')
RZ_GRACE_SECONDS = 15


def split_protocol_tail(data):
    """The chunk read as the transfer program ended: its last protocol bytes, then (possibly) the
    door's first output. Splits after the last closing "OO" or protocol byte."""
    cut = 0
    oo = data.rfind(b'OO')
    if oo >= 0:
        cut = oo + 2
    for tail in _PROTOCOL_TAIL_BYTES:
        cut = max(cut, data.rfind(tail) + 1)
    return data[:cut], data[cut:]


# What the transfer program may still owe rz once it has ended, at most: past that, what comes is
# the door's.
ZMODEM_TAIL_LIMIT = 16384


def split_zmodem_tail(data, forwarded_end):
    """Read once the transfer program has ended, in a Zmodem session: the bytes still owed to rz,
    up to and including the session's closing "OO" (the transfer program's last words), and the
    door's text behind them. The program's last bytes can reach the line after the program has
    gone, and in more than one read. forwarded_end: the last byte given to rz so far.
    Gives (for_rz, for_screen, still_owed)."""
    joined = forwarded_end + data
    oo = joined.rfind(b'OO')
    if oo >= 0:
        cut = max(0, oo + 2 - len(forwarded_end))
        return data[:cut], data[cut:], False
    return data, b'', True


def receive(door, directory, rz_args=(), timeout=60.0, hang_up_after=None):
    """Runs rz in `directory` on the door's line and gives rz's exit status. While the door's
    transfer program runs, what the door's side writes goes to rz and what rz writes to the door;
    once the program has ended, the door's output goes to the screen again, as a terminal's own
    receiver hands the screen back at the protocol's end.

    What is read while the program still runs afterwards is all the program's (the door writes
    only once it has ended). The chunk read as it ends may hold the door's first text behind the
    program's last bytes, and in a Zmodem session those last bytes may still be on their way in the
    reads after it: rz is given everything up to the session's closing "OO", the screen the rest.
    hang_up_after: after that many bytes from the door the caller's line drops instead."""
    pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
    rz = subprocess.Popen(['rz', *rz_args], cwd=directory, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = door.child.child_fd
    rz_out = rz.stdout.fileno()
    rz_in = rz.stdin.fileno()
    received = 0
    zmodem = not any(arg in ('--ymodem', '--xmodem') for arg in rz_args)
    forwarded_end = b''  # the last two bytes given to rz
    owed = False  # the program has ended, and its closing "OO" has not reached rz yet
    owed_bytes = 0
    program_seen = program_ended = False
    after_program = bytearray()  # what the door wrote once its transfer program had ended

    def program_has_ended():
        nonlocal program_seen, program_ended
        if not program_ended:
            if _children(door.child.pid):
                program_seen = True
            elif program_seen:
                program_ended = True
        return program_ended

    ended_at = None
    tail_handled = False  # the first read after the program's end has been split
    deadline = time.monotonic() + timeout
    try:
        while True:
            if time.monotonic() >= deadline:
                raise AssertionError('rz did not finish in time')
            if rz.poll() is not None and rz_out_closed(rz):
                break
            was_ended = program_has_ended()
            if was_ended and rz.poll() is None:
                # Nothing can reach rz any more: a receiver still waiting is given a little time
                # to give up by itself, then stopped.
                ended_at = ended_at or time.monotonic()
                if time.monotonic() - ended_at > RZ_GRACE_SECONDS:
                    rz.kill()
            watch = [line] + ([rz_out] if not rz_out_closed(rz) else [])
            ready, _, _ = select.select(watch, [], [], 0.05)
            if line in ready:
                try:
                    data = os.read(line, 65536)
                except OSError:
                    data = b''
                if not data:
                    break
                received += len(data)
                for_rz = data
                if owed:
                    for_rz, for_screen, owed = split_zmodem_tail(data, forwarded_end)
                    owed_bytes += len(for_rz)
                    if owed and owed_bytes > ZMODEM_TAIL_LIMIT:
                        for_rz, for_screen, owed = b'', data, False
                elif was_ended and tail_handled:
                    for_rz, for_screen = b'', data
                elif program_has_ended():
                    # The first read once the program has ended, whether the end was seen before
                    # or after it: the program's last bytes (written before it ended, perhaps read
                    # only now) and perhaps the door's first text.
                    tail_handled = True
                    if not zmodem:
                        for_rz, for_screen = split_protocol_tail(data)
                    elif forwarded_end == b'OO' and b'OO' not in data:
                        for_rz, for_screen = b'', data  # rz had the whole session already
                    else:
                        for_rz, for_screen, owed = split_zmodem_tail(data, forwarded_end)
                        owed_bytes = len(for_rz)
                else:
                    for_screen = b''
                after_program += for_screen
                if for_rz:
                    forwarded_end = (forwarded_end + for_rz)[-2:]
                    try:
                        os.write(rz_in, for_rz)
                    except OSError:
                        pass
                if hang_up_after is not None and received >= hang_up_after:
                    door.hang_up()
                    rz.kill()
                    break
            if rz_out in ready:
                data = os.read(rz_out, 65536)
                if not data:
                    rz.stdout_closed = True
                    continue
                # Once the door's transfer program has ended, rz's retries would be keys to the door.
                if not program_has_ended():
                    os.write(line, data)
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
    # rz was given everything until it ended, the last protocol bytes and whatever the door wrote
    # after its transfer program had ended; the screen gets the latter, after a reset of what
    # protocol bytes may have changed (character set, colours).
    door.stream.feed(b'\x0f\x1b(B\x1b[0m')
    door.output += after_program
    door.stream.feed(bytes(after_program))
    return rz.wait()


def rz_out_closed(rz):
    return getattr(rz, 'stdout_closed', False)
