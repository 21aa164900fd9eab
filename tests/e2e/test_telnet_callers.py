"""Telnet callers through scripts/serve --telnet: the standard telnet client in a pty of 80x25,
talking to inetutils' telnetd on a free port of 127.0.0.1, which runs the door for the caller.
Single keys answer the door's questions at once (the daemon puts the client in character mode),
the screen is the door's, a Zmodem batch passes whole through the telnet layer to rz on the
client's terminal (a member holds the byte 255, which telnet doubles on the way), and a hang-up
closes the door in order. A terminal program of the kind BBS callers use (it refuses line mode)
sends binary and receives a whole file."""

import shutil

import sample_bbs as sb
import serving

TELNET = shutil.which('telnet') or '/usr/bin/telnet'


def telnet(port):
    # -E: no escape character, so that no byte of a transfer can stop the client.
    return serving.terminal([TELNET, '-E', '127.0.0.1', str(port)])


def test_a_telnet_caller_answers_with_single_keys_downloads_a_batch_and_hangs_up(
        sample, server, tmp_path):
    srv = server('--telnet')
    before = sample.user_counters()
    term = telnet(srv.port)
    serving.on_cursor_row(term, sb.PROMPT)
    # The door cleared the client's lines away: the screen is the door's alone.
    assert 'Connected to' not in term.text() and 'Escape character' not in term.text()
    assert term.find('[GENERAL]') is not None, term.dump()
    term.type('D').enter()
    # One key each, no Enter: the match question, the extraction, the menu and every Mark.
    serving.on_cursor_row(term, ' Yes  No  Abort ')
    term.send('y')
    term.answer('Continue With Extraction?', 'y')
    serving.on_cursor_row(term, sb.MENU)
    term.settle()
    term.send('m')
    for name, key in [('CHANGES', 'y'), ('EXTRAS', 'n'), ('GUIDE.TXT', 'n'), ('SETUP.EXE', 'y'),
                      ('WELCOME.TXT', 'q')]:
        serving.on_cursor_row(term, name, 'Mark This File? (Y/N/Q)')
        term.send(key)
    term.answer('Should I compress the file(s) before you download them?', 'n')
    serving.on_cursor_row(term, 'Protocol?')
    term.send('z')
    received = tmp_path / 'received'
    assert serving.receive(term, received) == 0
    term.wait_for('Updating Status...')
    # SETUP.EXE holds the byte 255 twice and NUL and CR bytes: each arrives as it was.
    assert sorted(p.name for p in received.iterdir()) == ['CHANGES', 'SETUP.EXE']
    for name in ('CHANGES', 'SETUP.EXE'):
        assert (received / name).read_bytes() == sb.member(sample, 'GENERAL/DEMO.ZIP', name)
    assert b'\xff' in (received / 'SETUP.EXE').read_bytes()
    term.settle()
    serving.on_cursor_row(term, sb.MENU)
    assert sample.user_counters() == (before[0], before[1] + 1)
    node = sample.path / 'NODE2'
    srv.wait_log(serving.ON_LINE)
    # The caller's terminal closes: telnet's connection drops, telnetd hangs up the door's pty.
    term.hang_up()
    srv.wait_log(serving.ended(2, 'after a hang-up', 0))
    assert sb.current_area((node / 'CONFIG.SL2').read_bytes()) == 'GENERAL'
    # The visit was cut short in the archive: its work directory waits for the node's next start.
    assert (node / 'TEMP$$.$$' / 'GUIDE.TXT').exists()
    assert not (node / 'TEMP$$.DL').exists()


def test_a_terminal_program_that_refuses_line_mode_sends_binary_and_gets_a_whole_file(
        sample, server, tmp_path):
    srv = server('--telnet')
    before = sample.user_counters()
    line = serving.TelnetLine(srv.port)
    line.wait_for(sb.PROMPT)
    line.settle()
    # The daemon asked for binary input by itself once the door's pty was raw. (Whether it sends
    # binary too is telnetd's own choice, which varies from call to call; the file below arrives
    # whole either way.)
    assert line.client_binary
    line.send('DEMO.ZIP\r')
    line.wait_for('Continue With Extraction?')
    line.send('y')
    line.wait_for('Download  Help')
    line.settle()
    line.send('d')
    line.wait_for('File to Download:')
    line.send('SETUP.EXE\r')
    line.wait_for('Should I compress')
    line.send('n')
    line.wait_for('Protocol?')
    line.send('z')
    received = tmp_path / 'received'
    assert line.receive(received) == 0
    assert (received / 'SETUP.EXE').read_bytes() == sb.member(sample, 'GENERAL/DEMO.ZIP',
                                                              'SETUP.EXE')
    line.wait_for('Updating Status...')
    line.wait_for('Download  Help')
    srv.wait_log(serving.ON_LINE)
    line.sock.close()
    srv.wait_log(serving.ended(2, 'after a hang-up', 0))
    assert sample.user_counters() == (before[0], before[1] + 1)
