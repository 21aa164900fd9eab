"""A caller who hangs up while the un-archiver runs: the door does not wait for keys that can no
longer come, closes in order, and leaves the extraction for the next start."""

import os

import pytest

import harness
from flow_support import PROMPT, clock, description

AREAS = '''
area GAMES
  data_path = DATA\\
  file_path = FILES\\GAMES\\
  file PLAY.ZIP
'''

# An un-archiver that takes its time, so that the hang-up falls inside its run.
SLOW_UNZIP = '#!/bin/sh\nsleep 1.5\nexec unzip "$@"\n'
ARCHIVE_CFG = 'UN: "ZIP" "SLOWUNZ" "-qq -n" $50 $4B $03 $04\r\n'


@pytest.mark.parametrize('signal_only', [False, True], ids=['line-dropped', 'sighup-alone'])
def test_hang_up_during_extraction_closes_in_order(tmp_path, signal_only):
    bbs = harness.make_bbs(tmp_path, description(current_area='GAMES', areas=AREAS, remote=1),
                           archive_cfg=ARCHIVE_CFG)
    bbs.make_archive('FILES/GAMES/PLAY.ZIP', {'README.TXT': b'Read me.\r\n'})
    bbs.write('SLOWUNZ', SLOW_UNZIP.encode())
    os.chmod(bbs.file('SLOWUNZ'), 0o755)
    door = bbs.start(clock=clock(), host=True)
    door.wait_for(PROMPT)
    door.type('play.zip').enter()
    door.wait_for('Continue With Extraction? ')
    door.send('y')
    door.wait_for('SLOWUNZ')
    door.hang_up(signal_only=signal_only)
    assert door.wait_exit(timeout=20) == 0
    assert harness.current_area_of(bbs.read('CONFIG.SL2')) == 'GAMES'
