"""A simulated host that starts doors with DOOR32.SYS: it listens on a free port of 127.0.0.1 and,
for each caller who connects, writes a DOOR32.SYS naming that connection's socket descriptor
(connection type 2) and starts the front end with the socket inherited, as a Linux BBS host does.

    door32_host.py --front-end PATH --board DIR --drop-dir DIR [--calls N] [--user N] [--node N]

Prints "listening PORT" once it listens, and "call I: exit CODE" after each call's front end has
ended. It stops by itself after --calls calls, or when no caller comes within 60 seconds, or when a
front end runs longer than 120 seconds (which it then kills)."""

import argparse
import os
import socket
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--front-end', required=True)
    parser.add_argument('--board', required=True)
    parser.add_argument('--drop-dir', required=True)
    parser.add_argument('--calls', type=int, default=1)
    parser.add_argument('--user', type=int, default=5)
    parser.add_argument('--node', type=int, default=1)
    parser.add_argument('--handle', default='Robin')
    args = parser.parse_args()

    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    listener.settimeout(60)
    print(f'listening {listener.getsockname()[1]}', flush=True)
    for call in range(1, args.calls + 1):
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            print('no caller came', flush=True)
            return 1
        conn.setblocking(True)
        fd = conn.fileno()
        drop = os.path.join(args.drop_dir, 'DOOR32.SYS')
        lines = ['2', str(fd), '115200', 'Simulated host 1.0', str(args.user), 'Robin Caller',
                 args.handle, '20', '60', '1', str(args.node)]
        with open(drop, 'w', newline='') as f:
            f.write(''.join(line + '\r\n' for line in lines))
        proc = subprocess.Popen([args.front_end, args.board, drop], pass_fds=(fd,),
                                stdin=subprocess.DEVNULL)
        conn.close()   # the front end holds the caller's line now
        try:
            code = proc.wait(timeout=120)
        except subprocess.TimeoutExpired:
            proc.kill()
            code = proc.wait()
        print(f'call {call}: exit {code}', flush=True)
    return 0


if __name__ == '__main__':
    sys.exit(main())
