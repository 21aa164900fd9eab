"""A small host for the door-flow tests: two areas with a few files, and the texts they look for."""

import harness

CLOSING = harness.CLOSING
PROMPT = 'Enter Filename:'
REPORT_LINES = ['If you require assistance:', ' \u25a0 Record this Message',
                ' \u25a0 Record the Address listed (xxxx:yyyy)', ' \u25a0 Record the Error Number',
                ' \u25a0 Report to Programmer']
CODE_1_TEXT = 'DOS error: invalid function number; internal program error; '


def description(current_area='UPLOADS', start='14:00', allowed=60, remote=0, colour=1,
                name='SOME ONE', level=10, file_level=10, areas=None, extra_config=''):
    """A host description. areas: text of the area sections; the default has GAMES (FOO.ZIP,
    GAMEFOO.ZIP) and UPLOADS (FOO.ZIP, FOOBAR.ZIP)."""
    if areas is None:
        areas = '''
area UPLOADS
  data_path = DATA\\
  file_path = FILES\\UPLOADS\\
  file FOOBAR.ZIP
  file FOO.ZIP
area GAMES
  data_path = DATA\\
  file_path = FILES\\GAMES\\
  file FOO.ZIP
  file GAMEFOO.ZIP
'''
    return f'''
config
  current_area = {current_area}
  start = {start}
  allowed_minutes = {allowed}
  remote = {remote}
  colour = {colour}
{extra_config}
user 1
  name = "{name}"
  level = {level}
  file_level = {file_level}
{areas}
'''


def clock(hhmmss='14:00:00', day='2026-12-22'):
    return f'{day} {hhmmss}'


def finish(door, timeout=None):
    """Leaves the door with an empty name at the file prompt and returns its exit status."""
    door.wait_for(PROMPT)
    door.enter()
    return door.wait_exit(timeout)


def assert_closed_in_order(door, status):
    assert status == 0, door.dump()
    door.wait_for(CLOSING)
