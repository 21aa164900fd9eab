#!/usr/bin/env python3
"""Writes the seeds of the hostdata_search target from host-data descriptions, with the host-data
builder: fuzz/seeds/hostdata_search.py BUILD_DIR (the builder is BUILD_DIR/hostbuild)."""
import os
import struct
import subprocess
import sys
import tempfile

HOSTS = {
    'two-areas': '''
config
  current_area = UPLOADS
  caller = 1
user 1
  name = JOHN DOE
  file_level = 50
area UPLOADS
  file README.ZIP
  file GAMES.ZIP
  file ARCHIVE.ZIP password=SECRET
area GAMES
  level = 10
  file DOOM.ZIP
  file README.TXT
''',
    'cycle': '''
config
  current_area = LOOP
area LOOP
  links = manual
  file A.ZIP left=2
  file B.ZIP right=1
''',
    'dangling-and-negative': '''
config
  current_area = X
area X
  links = manual
  file A.ZIP left=-1 right=99
area Y
  right = 77
  file C.ZIP
''',
    'chain': '''
config
  current_area = MAIN
area MAIN
''' + ''.join('  file F%03d.ZIP\n' % i for i in range(40)),
}

CONFIG, USER, FILEDIR, SUBBOARD, AREA = 0, 1, 2, 3, 4


def chunk(kind, data):
    return bytes([kind]) + struct.pack('<H', len(data)) + data


def main():
    build, out = sys.argv[1], os.path.join(os.path.dirname(__file__), '..', 'corpus', 'hostdata_search')
    os.makedirs(out, exist_ok=True)
    for name, description in HOSTS.items():
        with tempfile.TemporaryDirectory() as host:
            subprocess.run([os.path.join(build, 'hostbuild'), '-', host], input=description.encode(),
                           check=True)
            files = {f.upper(): open(os.path.join(host, f), 'rb').read() for f in os.listdir(host)}
            request = b'READ'
            seed = bytes([len(request)]) + request + bytes([3, 1, 0, 2])
            seed += chunk(CONFIG, files.pop('CONFIG.SL2').rstrip(b'\0'))
            if 'USER.SL2' in files:
                seed += chunk(USER, files.pop('USER.SL2'))
            index = files.pop('FILEDIR.SL2')
            seed += chunk(FILEDIR, index)
            # The areas' data files in the order of the index's records.
            for at in range(141, len(index) - 159, 160):
                area = index[at + 18:at + 18 + index[at + 17]].decode() + '.SL2'
                seed += chunk(AREA, files.pop(area.upper(), b''))
        with open(os.path.join(out, name), 'wb') as f:
            f.write(seed)


main()
