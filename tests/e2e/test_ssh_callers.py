"""SSH callers: OpenSSH's sshd on a free port of 127.0.0.1, with a throw-away host key and a
caller's key whose forced command is scripts/serve-caller, set up here as docs/serving.md sets it
up for a dedicated account, or by scripts/serve --ssh; the ssh client with a pty in a terminal of
80x25. The caller reaches the file prompt, answers with single keys, and leaves in order; the
call is logged."""

import os
import pathlib
import re
import signal
import subprocess
import time

import pytest

import harness
import sample_bbs as sb
import serving

SSHD = '/usr/sbin/sshd'
CALLER = harness.SOURCE / 'scripts' / 'serve-caller'


class Sshd:
    """sshd in the foreground, in a process group of its own, stopped by the test."""

    def __init__(self, directory, forced_command):
        self.dir = pathlib.Path(directory)
        self.dir.mkdir(parents=True, exist_ok=True)
        # sshd's privilege separation wants its empty directory.
        os.makedirs('/run/sshd', mode=0o755, exist_ok=True)
        for name in ('host', 'caller'):
            subprocess.run(['ssh-keygen', '-q', '-t', 'ed25519', '-N', '', '-C', name,
                            '-f', str(self.dir / name)], check=True)
        public = (self.dir / 'caller.pub').read_text().strip()
        options = 'restrict,pty'
        (self.dir / 'authorized_keys').write_text(f'command="{forced_command}",{options} {public}\n')
        self.port = serving.free_port()
        (self.dir / 'sshd_config').write_text(f'''\
Port {self.port}
ListenAddress 127.0.0.1
HostKey {self.dir / 'host'}
PidFile {self.dir / 'sshd.pid'}
AuthorizedKeysFile {self.dir / 'authorized_keys'}
PermitRootLogin forced-commands-only
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitTTY yes
AllowTcpForwarding no
X11Forwarding no
LogLevel ERROR
''')
        self.log = open(self.dir / 'sshd.log', 'w+b')
        self.proc = subprocess.Popen([SSHD, '-D', '-e', '-f', str(self.dir / 'sshd_config')],
                                     stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 20
        while not serving.listening(self.port):
            assert self.proc.poll() is None, self.output()
            assert time.monotonic() < deadline, 'sshd did not listen\n' + self.output()
            time.sleep(0.05)

    def output(self):
        self.log.seek(0)
        return self.log.read().decode('utf-8', 'replace')

    def stop(self):
        try:
            os.killpg(self.proc.pid, signal.SIGTERM)
            self.proc.wait(timeout=10)
        except ProcessLookupError:
            pass
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        self.log.close()


def ssh_terminal(port, key, known_hosts, user):
    return serving.terminal([
        'ssh', '-tt', '-p', str(port), '-i', str(key), '-o', 'IdentitiesOnly=yes',
        '-o', 'StrictHostKeyChecking=no', '-o', f'UserKnownHostsFile={known_hosts}',
        '-o', 'LogLevel=ERROR', '-o', 'BatchMode=yes', f'{user}@127.0.0.1'])


def documented_way(sample, tmp_path):
    """sshd set up here as docs/serving.md sets it up, the key's forced command serve-caller.
    Gives the caller's terminal, a function giving the log so far, and a stop function."""
    log = tmp_path / 'calls.log'
    # The forced command runs through the account's shell, which opens the log on descriptor 3.
    sshd = Sshd(tmp_path / 'ssh', f'exec {CALLER} --charset utf8 --log-fd 3 {sample.path} 3>>{log}')
    user = subprocess.run(['id', '-un'], capture_output=True, text=True).stdout.strip()
    term = ssh_terminal(sshd.port, sshd.dir / 'caller', sshd.dir / 'known_hosts', user)
    return term, lambda: log.read_text() if log.exists() else '', sshd.stop


def serve_ssh(sample, tmp_path):
    """scripts/serve --ssh, connected with the command it prints."""
    server = serving.Server(sample, '--ssh')
    found = server.wait_log(r'\n  (ssh -tt .*)\n')
    argv = found.group(1).split()
    term = serving.terminal(argv + ['-o', 'LogLevel=ERROR', '-o', 'BatchMode=yes'])
    return term, server.output, server.stop


@pytest.mark.skipif(os.geteuid() != 0, reason='sshd on a test port runs as root here')
@pytest.mark.parametrize('way', [documented_way, serve_ssh], ids=['documented', 'serve'])
def test_an_ssh_caller_reaches_the_file_prompt_and_leaves_in_order(sample, tmp_path, way):
    term, log, stop = way(sample, tmp_path)
    try:
        serving.on_cursor_row(term, sb.PROMPT)
        assert term.find('[GENERAL]') is not None, term.dump()
        term.type('D').enter()
        serving.on_cursor_row(term, ' Yes  No  Abort ')
        term.send('y')
        term.answer('Continue With Extraction?', 'y')
        serving.on_cursor_row(term, sb.MENU)
        term.settle()
        term.send('q')
        term.wait_for('much better')
        serving.on_cursor_row(term, sb.PROMPT)
        term.settle()
        term.enter()
        assert term.wait_exit() == 0, term.dump()
        deadline = time.monotonic() + 20
        while not re.search(serving.ended(2, 'normally', 0), log()):
            assert time.monotonic() < deadline, log()
            time.sleep(0.05)
        assert re.search(serving.ON_LINE, log()), log()
        node = sample.path / 'NODE2'
        assert not (node / 'TEMP$$.$$').exists()
        assert sb.current_area((node / 'CONFIG.SL2').read_bytes()) == 'GENERAL'
    finally:
        stop()
