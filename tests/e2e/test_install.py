"""The install: `cmake --install` into a scratch prefix, then docs/install.md's own check run from
the installed files alone (no build tree, no checkout on any path), the installed documentation
whole, every package the sample BBS needs named in install.md, and the installed systemd units'
command serving a telnet caller the way the socket unit does (one instance per connection, the
connection as its standard input and output)."""

import os
import pathlib
import re
import shlex
import shutil
import signal
import subprocess
import time
import warnings

import pytest

import harness
import serving

DOCS = harness.SOURCE / 'docs' / 'install.md'


@pytest.fixture(scope='module')
def prefix(tmp_path_factory):
    target = tmp_path_factory.mktemp('install') / 'prefix'
    proc = subprocess.run(['cmake', '--install', str(harness.BUILD), '--prefix', str(target)],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    return target


def installed_env(prefix):
    """An environment that knows nothing of the build or the checkout."""
    env = {'PATH': '/usr/local/bin:/usr/bin:/bin', 'HOME': os.environ.get('HOME', '/tmp'),
           'LANG': 'C.UTF-8', 'LC_ALL': 'C.UTF-8', 'TERM': 'xterm', 'TZ': 'UTC',
           'PREFIX': str(prefix)}
    for value in env.values():
        assert str(harness.BUILD) not in value and str(harness.SOURCE) not in value
    return env


def install_check_lines():
    """The commands of install.md's check, as the page shows them."""
    text = DOCS.read_text()
    block = text.split('To check an install', 1)[1]
    lines = []
    for line in block.splitlines()[1:]:
        if line.startswith('    '):
            lines.append(line.strip())
        elif lines and line.strip():
            break
    return lines


def test_the_documented_check_passes_from_the_installed_files_alone(prefix, tmp_path):
    lines = install_check_lines()
    assert lines[0] == 'PREFIX=/usr/local', lines
    bbs = tmp_path / 'bbs'
    commands = [line.replace('/tmp/bbs', str(bbs)) for line in lines[1:]]
    env = installed_env(prefix)
    *setup, visit = commands
    for command in setup:
        proc = subprocess.run(['bash', '-c', command], capture_output=True, text=True, env=env,
                              cwd=tmp_path, timeout=120)
        assert proc.returncode == 0, f'{command}\n{proc.stdout}{proc.stderr}'
    # The sample's door and transfer program are the installed ones.
    for name in ('orvane', 'DSZ.EXE'):
        assert (bbs / 'DOOR' / name).read_bytes() == (prefix / 'bin' / name).read_bytes()
    assert (bbs / 'NODE1' / 'DSZ.EXE').read_bytes() == (prefix / 'bin' / 'DSZ.EXE').read_bytes()
    term = serving.terminal(['bash', '-c', visit], env=env)
    term.wait_for('Enter Filename:')
    term.type('DEMO.ZIP').enter()
    term.answer('Continue With Extraction?', 'y')
    term.wait_for('Download  Help')
    for name in ('WELCOME.TXT', 'GUIDE.TXT', 'SETUP.EXE'):
        assert name in term.text(), term.dump()
    term.settle()
    term.send('q')
    term.wait_for('much better')
    term.settle()
    term.enter()
    assert term.wait_exit() == 0, term.dump()


def test_the_installed_documentation_has_every_page_it_links_to(prefix):
    """Every page the installed pages link to is installed where the link leads, as it stands in
    the checkout. (A link that leads nowhere in the checkout either is the page's own fault, not
    the install's: it is reported as a warning.)"""
    docs = prefix / 'share' / 'doc' / 'Orvane'
    pages = sorted(docs.rglob('*.md'))
    assert docs / 'README.md' in pages and docs / 'docs' / 'install.md' in pages
    missing, broken = [], []
    for page in pages:
        source_page = harness.SOURCE / page.relative_to(docs)
        for target in re.findall(r'\]\(([^)#\s]+)(?:#[^)]*)?\)', page.read_text()):
            if re.match(r'[a-z]+:', target) or (page.parent / target).exists():
                continue
            link = f'{page.relative_to(docs)} -> {target}'
            (missing if (source_page.parent / target).exists() else broken).append(link)
    assert not missing, missing
    for link in broken:
        warnings.warn(f'a link in the checkout leads nowhere: {link}')


def test_install_md_names_every_package_the_sample_bbs_needs():
    maker = (harness.SOURCE / 'scripts' / 'make-sample-bbs').read_text()
    table = re.search(r'declare -A package_of=\((.*?)\)\n', maker, re.S).group(1)
    needed = set(re.findall(r'\]=([\w.+-]+)', table))
    assert {'arc', 'bzip2', 'xz-utils', 'lrzsz'} <= needed
    command = re.search(r'apt-get install ((?:[^\n]*\\\n)*[^\n]*)', DOCS.read_text()).group(1)
    listed = set(command.replace('\\', ' ').split())
    assert needed <= listed, needed - listed


def unit_command(service, bbs):
    """ExecStart of the service with its Environment= settings, as systemd expands them ($NAME
    split into words, ${NAME} as one), and the BBS to serve set as /etc/default/orvane would."""
    settings = {}
    command = None
    for line in service.read_text().splitlines():
        if line.startswith('Environment='):
            name, value = shlex.split(line[len('Environment='):])[0].split('=', 1)
            settings[name] = value
        elif line.startswith('ExecStart='):
            command = line[len('ExecStart='):]
    settings['ORVANE_BBS'] = str(bbs)
    words = []
    for word in command.split():
        braced = re.fullmatch(r'\$\{(\w+)\}', word)
        plain = re.fullmatch(r'\$(\w+)', word)
        if braced:
            words.append(settings[braced.group(1)])
        elif plain:
            words += settings[plain.group(1)].split()
        else:
            words.append(word)
    return words


@pytest.mark.skipif(shutil.which('systemd-socket-activate') is None,
                    reason='systemd-socket-activate is in Debian\'s systemd package')
def test_the_installed_units_serve_a_telnet_caller(prefix, tmp_path):
    units = prefix / 'share' / 'orvane' / 'systemd'
    socket_unit = (units / 'orvane-telnet.socket').read_text()
    assert re.search(r'^Accept=yes$', socket_unit, re.M)
    # systemd reads both units (an instance of the template, as the socket starts it) and finds
    # the installed command.
    verify = subprocess.run(['systemd-analyze', 'verify', 'orvane-telnet.socket',
                             'orvane-telnet@1.service'], cwd=units, capture_output=True,
                            text=True, timeout=60)
    assert verify.returncode == 0 and 'orvane-telnet' not in verify.stderr, verify.stderr
    bbs = tmp_path / 'bbs'
    env = installed_env(prefix)
    proc = subprocess.run([str(prefix / 'libexec' / 'orvane' / 'make-sample-bbs'), '--quiet',
                           str(bbs)], capture_output=True, text=True, env=env, timeout=120)
    assert proc.returncode == 0, proc.stderr
    command = unit_command(units / 'orvane-telnet@.service', bbs)
    assert command[0] == str(prefix / 'libexec' / 'orvane' / 'telnet-session')
    port = serving.free_port()
    log = open(tmp_path / 'journal', 'w+b')
    # Accept=yes as systemd does it: one instance per connection, on the accepted socket.
    activate = subprocess.Popen(
        ['systemd-socket-activate', '--accept', '--inetd', '-l', f'127.0.0.1:{port}', *command],
        stdout=subprocess.DEVNULL, stderr=log, stdin=subprocess.DEVNULL, env=env,
        start_new_session=True)
    try:
        deadline = time.monotonic() + 20
        while not serving.listening(port):
            assert activate.poll() is None and time.monotonic() < deadline
            time.sleep(0.05)
        term = serving.terminal(['telnet', '-E', '127.0.0.1', str(port)])
        serving.on_cursor_row(term, 'Enter Filename:')
        term.settle()
        term.enter()
        deadline = time.monotonic() + 20
        while not re.search(rb'node 2 \(\S+\): the door ended normally, exit code 0',
                            (tmp_path / 'journal').read_bytes()):
            assert time.monotonic() < deadline, (tmp_path / 'journal').read_text()
            time.sleep(0.05)
        assert not (bbs / 'NODE2' / 'TEMP$$.$$').exists()
    finally:
        os.killpg(activate.pid, signal.SIGTERM)
        activate.wait(timeout=10)
        log.close()
