"""A caller's terminal program on the far end of a TCP connection to the door, on an 80x25
emulator screen, raw or speaking telnet; and the hand-over of a caller's line to lrzsz's rz once
the door's sender begins a Zmodem session."""

import os
import pathlib
import select
import socket
import subprocess
import time

import pyte

COLUMNS, ROWS = 80, 25
ZMODEM_START = b'\x18B00'   # ZPAD ZDLE, then a hex header of type ZRQINIT
ZMODEM_FIN = b'\x18B08'     # the hex header of type ZFIN

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
BINARY, ECHO, SGA, LINEMODE = 0, 1, 3, 34
# What the caller's telnet program agrees to: the server's binary, echo and suppress-go-ahead,
# its own binary and suppress-go-ahead. It refuses the rest (line mode among them) and asks for
# nothing itself.
ACCEPTS = {WILL: (DO, DONT, (BINARY, ECHO, SGA)), DO: (WILL, WONT, (BINARY, SGA))}


def sender_closed(forwarded):
    """Whether the sender's bytes hold its ZFIN header and the "OO" after it."""
    fin = forwarded.rfind(ZMODEM_FIN)
    return fin >= 0 and forwarded.find(b'OO', fin) >= 0


def after_sender(forwarded):
    """What came after the sender's closing ZFIN and "OO": the door's again (b'' when the
    session did not close)."""
    fin = forwarded.rfind(ZMODEM_FIN)
    over = forwarded.find(b'OO', fin) if fin >= 0 else -1
    return bytes(forwarded[over + 2:]) if over >= 0 else b''


def hand_to_rz(first, directory, line, read, write, timeout=60.0, hold_after_close=False):
    """rz in `directory` on a caller's line from the sender's first bytes (`first`) on, until rz
    ends or the line closes: what `read` gives (b'' once the line closed, None when nothing came)
    goes to rz, what rz writes goes to `write`. `line` is what select waits on. With
    `hold_after_close`, what rz writes once the sender has closed (its repeats of its own ZFIN
    would be keys to the door's menu) stays here; without it, everything rz wrote goes to the
    door, its last words after it ended too. Gives rz's status and the bytes the sender sent."""
    pathlib.Path(directory).mkdir(parents=True, exist_ok=True)
    rz = subprocess.Popen(['rz', '-q'], cwd=directory, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    rz_in, rz_out = rz.stdin.fileno(), rz.stdout.fileno()
    os.write(rz_in, first)
    forwarded = bytearray(first)

    def answer(data):
        if data and not (hold_after_close and sender_closed(forwarded)):
            write(data)
    deadline = time.monotonic() + timeout
    try:
        while rz.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([line, rz_out], [], [], 0.1)
            if line in ready:
                data = read()
                if data == b'':
                    break
                if data:
                    forwarded += data
                    try:
                        os.write(rz_in, data)
                    except BrokenPipeError:
                        pass
            if rz_out in ready:
                answer(os.read(rz_out, 65536))
        if not hold_after_close:
            answer(rz.stdout.read())
    finally:
        if rz.poll() is None:
            rz.kill()
    return rz.wait(), forwarded


class SocketCaller:
    """A terminal program on the far end of a TCP connection to 127.0.0.1:port, on an 80x25
    emulator screen. `output` holds what the door wrote (telnet removed).

    With `telnet`, it speaks telnet as BBS terminal programs do (see ACCEPTS): it removes the
    telnet commands from what it shows, answers the negotiation, doubles 255 in what it sends
    and, while the server sends no binary, drops the NUL after a CR. `heard` lists the
    (verb, option) pairs the server said; `server_binary` and `client_binary` tell what was
    agreed. With `answer_every_request` it answers each request the server makes, refusals
    acknowledged too; without, it gives each answer once and leaves refusals unanswered.

    `fresh_screen_after_transfer` shows what the door wrote after a Zmodem session on a reset
    screen; `hold_rz_after_close` is hand_to_rz's `hold_after_close`."""

    def __init__(self, port, timeout=20.0, telnet=False, answer_every_request=False,
                 fresh_screen_after_transfer=False, hold_rz_after_close=False):
        self.sock = socket.create_connection(('127.0.0.1', port))
        self.sock.setblocking(False)
        self.timeout = timeout
        self.telnet = telnet
        self.answer_every_request = answer_every_request
        self.fresh_screen_after_transfer = fresh_screen_after_transfer
        self.hold_rz_after_close = hold_rz_after_close
        self.screen = pyte.Screen(COLUMNS, ROWS)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.closed = False
        self.heard = []
        self.server_binary = self.client_binary = False
        self._state, self._verb, self._after_cr = 0, 0, False
        self._answered = set()

    # The telnet layer.

    def _answer(self, verb, option):
        self.heard.append((verb, option))
        if verb in ACCEPTS:
            yes, no, known = ACCEPTS[verb]
            reply = yes if option in known else no
            if option == BINARY:
                if verb == WILL:
                    self.server_binary = reply == yes
                else:
                    self.client_binary = reply == yes
        else:
            reply = DONT if verb == WONT else WONT
            if option == BINARY:
                if verb == WONT:
                    self.server_binary = False
                else:
                    self.client_binary = False
            if not self.answer_every_request:
                return
        if self.answer_every_request or (reply, option) not in self._answered:
            self._answered.add((reply, option))
            self._send_raw(bytes([IAC, reply, option]))

    def _decode(self, data):
        out = bytearray()
        for byte in data:
            if self._state == 0:
                if byte == IAC:
                    self._state = 1
                # Network virtual terminal text (no binary output agreed) sends a CR as CR NUL.
                elif byte == 0 and self._after_cr and not self.server_binary:
                    self._after_cr = False
                else:
                    self._after_cr = byte == 13
                    out.append(byte)
            elif self._state == 1:
                if byte == IAC:
                    out.append(IAC)
                    self._state = 0
                elif byte in (WILL, WONT, DO, DONT):
                    self._verb, self._state = byte, 2
                elif byte == SB:
                    self._state = 3
                else:
                    self._state = 0
            elif self._state == 2:
                self._answer(self._verb, byte)
                self._state = 0
            elif self._state == 3:
                self._state = 4 if byte == IAC else 3
            else:
                self._state = 0 if byte == SE else 3
        return bytes(out)

    # The line.

    def _send_raw(self, data):
        self.sock.setblocking(True)
        self.sock.sendall(data)
        self.sock.setblocking(False)

    def _recv(self):
        """What the door wrote (b'' once the connection closed, None when nothing came)."""
        try:
            data = self.sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return None
        except OSError:
            data = b''
        if not data:
            self.closed = True
            return b''
        return self._decode(data) if self.telnet else data

    def send(self, data):
        data = data.encode('latin-1') if isinstance(data, str) else data
        self._send_raw(data.replace(b'\xff', b'\xff\xff') if self.telnet else data)

    def pump(self, duration=0.05):
        deadline = time.monotonic() + duration
        while not self.closed:
            ready, _, _ = select.select([self.sock], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                break
            data = self._recv()
            if data:
                self.output += data
                self.stream.feed(data)

    # The screen.

    def text(self):
        return '\n'.join(self.screen.display)

    def cursor_row(self):
        return self.screen.display[self.screen.cursor.y]

    def wait_for(self, check, timeout=None):
        if isinstance(check, str):
            wanted = check
            check = lambda c: wanted in c.text()   # noqa: E731
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            self.pump(0.05)
            if check(self):
                return
            if time.monotonic() > deadline or self.closed:
                raise AssertionError('timed out\n' + '\n'.join(
                    f'{i + 1:2d}|{line}|' for i, line in enumerate(self.screen.display)) +
                    f'\nlast bytes: {bytes(self.output[-300:])!r}')

    def on_cursor_row(self, *texts):
        self.wait_for(lambda c: all(t in c.cursor_row() for t in texts))

    def settle(self, quiet=0.3):
        while not self.closed:
            before = len(self.output)
            self.pump(quiet)
            if len(self.output) == before:
                break

    def wait_closed(self, timeout=None):
        deadline = time.monotonic() + (timeout or self.timeout)
        while not self.closed and time.monotonic() < deadline:
            self.pump(0.1)
        return self.closed

    def receive(self, directory, timeout=60.0):
        """Hands the connection to rz once the sender has begun: everything from the first
        Zmodem header on goes to rz (telnet removed), everything rz writes goes to the door (255
        doubled under telnet). What the door wrote after the sender's session belongs on the
        screen, not to rz. Gives rz's status."""
        self.wait_for(lambda c: ZMODEM_START in c.output)
        first = bytes(self.output[self.output.index(ZMODEM_START) - 2:])
        status, forwarded = hand_to_rz(first, directory, self.sock, self._recv, self.send,
                                       timeout, self.hold_rz_after_close)
        if self.fresh_screen_after_transfer:
            self.screen.reset()
        tail = after_sender(forwarded)
        self.output += tail
        self.stream.feed(tail)
        return status
