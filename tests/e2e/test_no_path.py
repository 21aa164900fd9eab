"""A door started with no PATH, or an empty one, as a telnet daemon starts its program: it still
finds the un-archiver, the packer and (through DSZ.EXE in the node) lrzsz's sz on the system's
default command path, so a visit unpacks, lists and downloads."""

import re
import subprocess

import pytest

import download_helpers
import sample_bbs as sb


@pytest.mark.parametrize('path', [None, ''], ids=['unset', 'empty'])
def test_a_visit_without_path_unpacks_lists_and_downloads(sample, tmp_path, path):
    before = sample.user_counters()
    sample.prepare_remote(2)
    door = sample.node(2).start(clock=sb.CLOCK, host=True, env=dict(sample.env(), PATH=path),
                                timeout=20)
    door.wait_for(sb.PROMPT)
    door.type('DEMO.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    door.wait_for('Download  Help')
    assert 'GUIDE.TXT' in door.text(), door.dump()
    door.settle()
    door.send('l')
    door.wait_for('WELCOME.TXT')
    door.settle()
    door.send('d')
    door.answer('File to Download:', 'WELCOME.TXT\r')
    # Compressing runs the packer (zip), found on the default path as the un-archiver was.
    door.answer('Should I compress', 'y')
    door.wait_for('New File Name is ')
    name = re.search(r'New File Name is (\S+)', door.text()).group(1)
    door.answer('Protocol?', 'z')
    received = tmp_path / 'received'
    assert download_helpers.receive(door, received) == 0
    door.wait_for('Updating Status...')
    [archive] = [p for p in received.iterdir() if p.name.upper() == name]
    unpacked = subprocess.run(['unzip', '-p', str(archive), 'WELCOME.TXT'], capture_output=True,
                              check=True).stdout
    assert unpacked == sb.member(sample, 'GENERAL/DEMO.ZIP', 'WELCOME.TXT')
    assert download_helpers.quit_door(door) == 0
    assert sample.user_counters() == (before[0], before[1] + 1)
