"""The certificates of the operator stack's tests: a test CA and its "localhost" certificate, made once a module."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "console"))

import testca  # noqa: E402


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    folder = tmp_path_factory.mktemp("certs")
    testca.make_certificates(str(folder))
    return folder
