"""Remote callers through scripts/serve: a caller connects over TCP, sees the door through a
terminal emulator, picks a file and receives a member with lrzsz's rz, which reads and writes the
socket once the transfer starts. The caller's record counts the download; two callers at once
each get a node directory of their own."""

import os
import subprocess

import pytest

import harness
import sample_bbs as sb
from serving import ended
from socket_caller import SocketCaller

def Caller(port):
    """A terminal program on the far end of the TCP connection, no telnet between."""
    return SocketCaller(port, timeout=15.0)


def open_demo(caller):
    caller.on_cursor_row(sb.PROMPT)
    caller.send('DEMO.ZIP\r')
    caller.wait_for('Continue With Extraction?')
    caller.send('y')
    caller.settle()
    caller.on_cursor_row(sb.MENU)


def quit_and_leave(caller):
    caller.send('q')
    caller.wait_for('much better')
    caller.on_cursor_row(sb.PROMPT)
    caller.settle()
    caller.send('\r')
    assert caller.wait_closed(), 'the door ends and the relay closes the connection'


def test_a_remote_caller_downloads_a_member_with_rz(sample, server, tmp_path):
    srv = server()
    before = sample.user_counters()
    caller = Caller(srv.port)
    open_demo(caller)
    caller.send('d')
    caller.wait_for('File to Download:')
    caller.send('WELCOME.TXT\r')
    caller.wait_for('Should I compress the file(s) before you download them?')
    caller.send('n')
    caller.on_cursor_row('Protocol?')
    caller.send('z')
    received = tmp_path / 'received'
    assert caller.receive(received) == 0
    assert (received / 'WELCOME.TXT').read_bytes() == sb.member(sample, 'GENERAL/DEMO.ZIP',
                                                                'WELCOME.TXT')
    caller.wait_for('Updating Status...')
    caller.settle()
    caller.on_cursor_row(sb.MENU)
    quit_and_leave(caller)
    # 818 bytes: one download, 0 K.
    assert sample.user_counters() == (before[0], before[1] + 1)
    srv.wait_log(ended(2, 'normally', 0))
    assert sb.current_area((sample.path / 'NODE2' / 'CONFIG.SL2').read_bytes()) == 'GENERAL'


def test_a_plain_caller_gets_no_escape_sequence(sample, server):
    srv = server('--plain')
    caller = Caller(srv.port)
    caller.on_cursor_row(sb.PROMPT)
    caller.send('DEMO.ZIP\r')
    caller.wait_for('Continue With Extraction?')
    caller.send('y')
    caller.wait_for('[L]ist [Q]uit [T]ype [M]ark [D]ownload [H]elp -> ')
    caller.send('h')
    caller.wait_for('Download Single File from Archive')
    caller.settle()
    caller.send('q')
    caller.wait_for('much better')
    caller.settle()
    caller.send('\r')
    assert caller.wait_closed()
    assert b'\x1b' not in caller.output


def test_two_callers_at_once_work_in_nodes_of_their_own(sample, server):
    srv = server()
    first, second = Caller(srv.port), Caller(srv.port)
    open_demo(first)
    open_demo(second)
    work = [sample.path / f'NODE{n}' / 'TEMP$$.$$' for n in (2, 3)]
    assert all((w / 'GUIDE.TXT').exists() for w in work)
    # The first caller leaves and its node cleans up: the second one's archive stays whole.
    quit_and_leave(first)
    remaining = [w for w in work if w.exists()]
    assert len(remaining) == 1 and (remaining[0] / 'GUIDE.TXT').exists()
    second.send('t')
    second.wait_for('File to View:')
    second.send('WELCOME.TXT\r')
    second.wait_for('Welcome to the Orvane sample BBS!')
    second.settle()
    second.on_cursor_row(sb.MENU)
    quit_and_leave(second)
    assert not any(w.exists() for w in work)


def test_a_caller_who_hangs_up_leaves_a_door_that_closed_in_order(sample, server):
    srv = server()
    caller = Caller(srv.port)
    caller.on_cursor_row(sb.PROMPT)
    caller.send('TIPS.ZIP\r')
    caller.wait_for('Continue With Extraction?')
    caller.send('y')
    caller.on_cursor_row('More? (Yes No)')
    caller.sock.close()
    srv.wait_log(ended(2, 'after a hang-up', 0))
    node = sample.path / 'NODE2'
    # The visit was cut short: its unpacked archive waits for the node's next start.
    assert (node / 'TEMP$$.$$' / 'TIP60.TXT').exists()
    assert sb.current_area((node / 'CONFIG.SL2').read_bytes()) == 'GENERAL'


@pytest.mark.parametrize('command, closes', [('sz', True), ('sb', False), ('sx', False)])
def test_the_transfer_program_ends_a_zmodem_session_itself(tmp_path, command, closes):
    """Whatever the sender's own closing "OO" met on the way (its closing flush can drop it on a
    pty), the transfer program sends it once more after a Zmodem session, so the receiver ends
    and repeats no ZFIN header into the door's menu."""
    member = tmp_path / 'A.TXT'
    member.write_bytes(b'x' * 100)
    proc = subprocess.run([str(harness.BUILD / 'DSZ.EXE'), 'port', '1', command, str(member)],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=30,
                          env=dict(os.environ, DSZ_SZ='/bin/true'))
    assert proc.stdout.endswith(b'OO') == closes
