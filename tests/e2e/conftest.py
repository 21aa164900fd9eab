# Every test ends the doors it started, whatever its outcome.
import pytest

import harness
import sample_bbs as sb
import serving


@pytest.fixture(autouse=True)
def _end_doors():
    yield
    harness.kill_running()


@pytest.fixture
def sample(tmp_path_factory, tmp_path):
    """A fresh copy of the sample BBS."""
    return sb.fresh(tmp_path_factory, tmp_path)


@pytest.fixture
def server(sample):
    """Starts scripts/serve on the sample with the options given; each is stopped after the
    test."""
    servers = []

    def start(*options):
        servers.append(serving.Server(sample, *options))
        return servers[-1]
    yield start
    for s in servers:
        s.stop()
