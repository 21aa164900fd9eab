"""Making the sample BBS and starting it: a missing tool is named in one line with its package,
the sample is never made over something that exists, and two runs of the run command at once
keep to their own files."""

import os
import pathlib
import re

import pytest

import harness
import sample_bbs as sb

RUN = harness.SOURCE / 'scripts' / 'run'


def path_without(tmp_path, missing):
    """A PATH directory holding every program of /usr/bin but the missing one."""
    bin_dir = pathlib.Path(tmp_path) / 'bin'
    bin_dir.mkdir()
    for entry in os.scandir('/usr/bin'):
        if entry.name != missing:
            os.symlink(entry.path, bin_dir / entry.name)
    return str(bin_dir)


@pytest.mark.parametrize('tool, package', [
    ('arj', 'arj'), ('arc', 'arc'), ('7z', 'p7zip-full'), ('unar', 'unar'), ('sz', 'lrzsz'),
    ('zip', 'zip'),
])
def test_a_missing_tool_is_named_with_its_package(tmp_path, tool, package):
    env = dict(os.environ, PATH=path_without(tmp_path, tool))
    target = tmp_path / 'bbs'
    proc = sb.make(target, env=env)
    assert proc.returncode == 1
    assert proc.stderr == (f'make-sample-bbs: {tool} is missing; '
                           f'install it with: apt-get install {package}\n')
    assert not target.exists()


def test_a_sample_is_never_made_over_existing_files(tmp_path):
    target = tmp_path / 'bbs'
    target.mkdir()
    (target / 'CONFIG.SL2').write_bytes(b'the host\'s own')
    proc = sb.make(target)
    assert proc.returncode == 1
    assert 'is not empty' in proc.stderr and proc.stderr.count('\n') == 1
    assert os.listdir(target) == ['CONFIG.SL2']
    assert (target / 'CONFIG.SL2').read_bytes() == b'the host\'s own'


def start_run(tmp_path):
    """scripts/run in a pty of its own, with the door already built and its scratch directory
    under tmp_path; gives the terminal and the sample BBS the run made."""
    saved = harness.DOOR
    harness.DOOR = RUN
    try:
        term = harness.Bbs(tmp_path).start(
            clock=sb.CLOCK, timeout=30,
            env={'ORVANE_BUILD': str(harness.BUILD), 'TMPDIR': str(tmp_path)})
    finally:
        harness.DOOR = saved
    term.answer('Press Enter to start it.', harness.ENTER)
    term.wait_for(sb.PROMPT)
    made = re.search(r'Sample BBS made in (\S+)', bytes(term.output).decode('utf-8', 'replace'))
    assert made, term.dump()
    return term, pathlib.Path(made.group(1))


def open_demo(term):
    term.type('DEMO.ZIP').enter()
    term.answer('Continue With Extraction?', 'y')
    term.wait_for(sb.MENU)
    term.settle()


def quit_and_leave(term):
    term.send('q')
    term.wait_for('much better')
    term.settle()
    term.enter()
    assert term.wait_exit() == 0, term.dump()
    term.wait_for('The door ended with exit code 0.')


def test_a_second_run_keeps_to_its_own_files(tmp_path):
    first, first_bbs = start_run(tmp_path)
    open_demo(first)
    assert (first_bbs / 'NODE1' / 'TEMP$$.$$' / 'GUIDE.TXT').exists()
    before = harness.Bbs(first_bbs).snapshot()

    second, second_bbs = start_run(tmp_path)
    assert second_bbs != first_bbs
    open_demo(second)
    quit_and_leave(second)

    assert harness.Bbs(first_bbs).snapshot() == before
    # The first visit goes on as if nothing had happened.
    first.send('l')
    first.settle()
    assert 'GUIDE.TXT' in first.text()
    quit_and_leave(first)
    assert not (first_bbs / 'NODE1' / 'TEMP$$.$$').exists()


def test_a_failed_step_leaves_no_half_made_sample(tmp_path):
    build = tmp_path / 'build'
    build.mkdir()
    for program in ('orvane', 'DSZ.EXE'):
        os.symlink(harness.BUILD / program, build / program)
    (build / 'hostbuild').write_text('#!/bin/sh\necho "hostbuild: cannot write" >&2\nexit 1\n')
    (build / 'hostbuild').chmod(0o755)
    target = tmp_path / 'bbs'
    proc = sb.make(target, build=build)
    assert proc.returncode == 1
    assert proc.stderr.splitlines()[-1] == 'make-sample-bbs: the host-data builder failed'
    assert not target.exists()
