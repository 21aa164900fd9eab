"""SSH callers: OpenSSH's sshd on a free port of 127.0.0.1, with a throw-away host key and a
caller's key whose forced command is scripts/serve-caller (as docs/serving.md sets up for a
dedicated account), and the ssh client with a pty in a terminal of 80x25. The caller reaches the
file prompt, answers with single keys, and leaves in order; the call is logged."""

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

    def client(self, user):
        return serving.terminal([
            'ssh', '-tt', '-p', str(self.port), '-i', str(self.dir / 'caller'),
            '-o', 'IdentitiesOnly=yes', '-o', 'StrictHostKeyChecking=no',
            '-o', f'UserKnownHostsFile={self.dir / "known_hosts"}', '-o', 'LogLevel=ERROR',
            '-o', 'BatchMode=yes', f'{user}@127.0.0.1'])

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


@pytest.fixture
def sample(tmp_path_factory, tmp_path):
    return sb.fresh(tmp_path_factory, tmp_path)


def wait_file_line(path, pattern, timeout=20.0):
    deadline = time.monotonic() + timeout
    while True:
        text = path.read_text() if path.exists() else ''
        if re.search(pattern, text):
            return text
        assert time.monotonic() < deadline, f'no line {pattern!r} in {path}:\n{text}'
        time.sleep(0.05)


@pytest.mark.skipif(os.geteuid() != 0, reason='sshd on a test port runs as root here')
def test_an_ssh_caller_reaches_the_file_prompt_and_leaves_in_order(sample, tmp_path):
    log = tmp_path / 'calls.log'
    # The forced command runs through the account's shell, which opens the log on descriptor 3.
    sshd = Sshd(tmp_path / 'ssh',
                f'exec {CALLER} --charset utf8 --log-fd 3 {sample.path} 3>>{log}')
    try:
        user = subprocess.run(['id', '-un'], capture_output=True, text=True).stdout.strip()
        term = sshd.client(user)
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
        text = wait_file_line(log, serving.ended(2, 'normally', 0))
        assert re.search(serving.ON_LINE, text), text
        node = sample.path / 'NODE2'
        assert not (node / 'TEMP$$.$$').exists()
        assert sb.current_area((node / 'CONFIG.SL2').read_bytes()) == 'GENERAL'
    finally:
        sshd.stop()
