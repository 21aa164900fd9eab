"""One complete visit per menu entry on the sample BBS, from the file prompt through the archive
menu and back out of the door, which then has changed nothing but what it should. Two callers:
one in colour on the local console, as scripts/run starts the door (a download only shows the
transfer program's command line), and one without colours on a remote line, as
scripts/serve --plain starts it (downloads are received with rz, and no escape sequence ever
reaches the caller's terminal)."""

import io
import re
import zipfile

import pytest

import download_helpers
import sample_bbs as sb

MENUS = {'colour': sb.MENU, 'plain': '[L]ist [Q]uit [T]ype [M]ark [D]ownload [H]elp ->'}
MEMBERS = ('CHANGES', 'EXTRAS', 'GUIDE.TXT', 'SETUP.EXE', 'WELCOME.TXT')


class Visit:
    """A visit in one of the two modes: the door, its sample, and where downloads land."""

    def __init__(self, sample, mode, received):
        self.sample = sample
        self.mode = mode
        self.remote = mode == 'plain'
        self.received = received
        self.node = 2 if self.remote else 1
        if self.remote:
            sample.prepare_remote(2, colour=0)

    def start(self):
        self.door = (self.sample.start_node(2) if self.remote else self.sample.start_local())
        return self.door

    def member(self, name):
        return sb.member(self.sample, 'GENERAL/DEMO.ZIP', name)


def cursor_row(door):
    return door.row(door.cursor()[1])


def wait_on_cursor_row(door, *texts):
    """Waits until the row the cursor stands on holds every one of texts."""
    def check(d):
        row = cursor_row(d)
        return all(t in row for t in texts)
    check.__name__ = 'cursor row with ' + ' + '.join(texts)
    door.wait_for(check)
    return door


def at_menu(visit):
    visit.door.settle()
    return wait_on_cursor_row(visit.door, MENUS[visit.mode])


def open_demo(visit):
    door = visit.door
    door.wait_for(sb.PROMPT)
    door.type('DEMO.ZIP').enter()
    door.answer('Continue With Extraction?', 'y')
    at_menu(visit)
    # The first listing: the members the un-archiver left, with the sample's time stamp.
    for name in MEMBERS:
        assert name in door.text(), door.dump()
    assert '2024-03-01 12:00:00' in door.text()


def transfer(visit, command_tail):
    """After the protocol choice: a local visit shows the command line and runs nothing; for a
    remote caller the transfer program runs and rz receives. Gives the names received."""
    door = visit.door
    door.wait_for(lambda d: re.search(r'DSZ\.EXE port 1 sz ' + command_tail, d.text()))
    if not visit.remote:
        at_menu(visit)
        return []
    assert download_helpers.receive(door, visit.received) == 0
    door.wait_for('Updating Status...')
    at_menu(visit)
    return sorted(p.name for p in visit.received.iterdir())


def do_list(visit):
    visit.door.send('l')
    at_menu(visit)
    assert 'WELCOME.TXT' in visit.door.text() and '\u2500' * 19 in visit.door.text()


def do_type(visit):
    door = visit.door
    door.send('t')
    door.wait_for('File to View:')
    door.type('GUIDE.TXT').enter()
    prompts = 0
    seen = ''
    while True:
        door.settle()
        seen += door.text()
        row = cursor_row(door)
        if 'More? (Yes No)' in row:
            prompts += 1
            written = len(door.output)
            door.send('y')
            door.wait_for(lambda d: len(d.output) > written)
            continue
        if MENUS[visit.mode] in row:
            break
        raise AssertionError('neither More? nor the menu\n' + door.dump())
    assert prompts >= 2, 'the guide is longer than two pages'
    assert 'A GUIDE TO THE ARCHIVE DOOR' in seen
    assert 'Thank you for reading it all the way down.' in door.text()


def do_mark(visit):
    door = visit.door
    door.send('m')
    answers = [('CHANGES', 'y'), ('EXTRAS', 'y'), ('GUIDE.TXT', 'n'), ('SETUP.EXE', 'y'),
               ('WELCOME.TXT', 'q')]
    for name, key in answers:
        wait_on_cursor_row(door, name, 'Mark This File? (Y/N/Q)')
        door.send(key)
    door.answer('Should I compress the file(s) before you download them?', 'n')
    door.answer('Protocol?', 'z')
    received = transfer(visit, r'TEMP\$\$\.DL\\\*\.\*')
    text = door.text()
    if visit.remote:
        # The batch: the two members marked; the directory was refused.
        assert received == ['CHANGES', 'SETUP.EXE']
        for name in received:
            assert (visit.received / name).read_bytes() == visit.member(name)
    else:
        assert 'Chosen!' in text and 'NOT!' in text and 'Aborted' in text


def do_download(visit):
    door = visit.door
    door.send('d')
    door.wait_for('File to Download:')
    door.type('WELCOME.TXT').enter()
    door.answer('Should I compress the file(s) before you download them?', 'y')
    door.wait_for('New File Name is ')
    door.answer('Protocol?', 'z')
    received = transfer(visit, r'TEMP\$\$\.\$\$\\\d+\.ZIP')
    if visit.remote:
        # The packer's new archive, holding the member.
        assert len(received) == 1 and re.fullmatch(r'\d+\.ZIP', received[0], re.I)
        archive = zipfile.ZipFile(io.BytesIO((visit.received / received[0]).read_bytes()))
        assert archive.read('WELCOME.TXT') == visit.member('WELCOME.TXT')


def do_help(visit):
    visit.door.send('h')
    at_menu(visit)
    for line in ('    List List files in this Archive', '    Quit Quit this Archive',
                 '    Type Type Text Files', '    Mark Mark Files for Batch Download',
                 'Download Download Single File from Archive'):
        assert line in visit.door.text(), visit.door.dump()


def do_nothing(visit):
    pass


ENTRIES = {'List': do_list, 'Type': do_type, 'Mark': do_mark, 'Download': do_download,
           'Help': do_help, 'Quit': do_nothing}


@pytest.mark.parametrize('mode', ['colour', 'plain'])
@pytest.mark.parametrize('entry', list(ENTRIES))
def test_complete_visit(tmp_path_factory, tmp_path, entry, mode):
    sample = sb.fresh(tmp_path_factory, tmp_path)
    received = tmp_path / 'received'
    received.mkdir()
    visit = Visit(sample, mode, received)
    before = sample.snapshot()
    downloads_before = sample.user_counters()
    door = visit.start()
    open_demo(visit)
    ENTRIES[entry](visit)
    door.send('q')
    door.wait_for('Please wait while I clean up all the merde..')
    door.wait_for('.. Ahh much better...')
    door.wait_for(lambda d: sb.PROMPT in cursor_row(d))
    door.settle()
    door.enter()
    assert door.wait_exit() == 0, door.dump()
    door.wait_for(sb.CLOSING)
    node = sample.node(visit.node)
    assert not node.exists('TEMP$$.$$') and not node.exists('TEMP$$.DL')
    # The caller stayed in GENERAL. Only a remote caller's delivered download is counted.
    counted = visit.remote and entry in ('Mark', 'Download')
    assert sb.changes(before, sample.snapshot(), visit.node) == (
        {'DATA/USER.SL2': 'changed'} if counted else {})
    downloads = sample.user_counters()[1]
    assert downloads == downloads_before[1] + (1 if counted else 0)
    if visit.remote:
        assert b'\x1b' not in bytes(door.output), 'a plain caller gets no escape sequence'
