# Every test ends the doors it started, whatever its outcome.
import pytest

import harness


@pytest.fixture(autouse=True)
def _end_doors():
    yield
    harness.kill_running()
