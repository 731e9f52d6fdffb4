"""The soak's growth test and probe reader, on made-up series."""

import math

import pytest

import growth

HEADER = "ms,pid,private_bytes,handles,gdi_objects,user_objects,threads,windows,processes"


def series(private_bytes, handles=50, threads=6, processes=9, seconds=300, step=2):
    """Probe lines of one service process; each figure is a number or a function of the time in seconds."""
    def value(v, t):
        return v(t) if callable(v) else v

    lines = [HEADER]
    for t in range(0, seconds, step):
        lines.append(f"{t * 1000},100,{int(value(private_bytes, t))},{int(value(handles, t))},,,"
                     f"{int(value(threads, t))},0,{int(value(processes, t))}")
    return lines


MB = 1024 * 1024


@pytest.mark.parametrize("figures, grown", [
    ({"private_bytes": 40 * MB}, []),
    # Noise and a restart's short spikes stay inside the allowance.
    ({"private_bytes": lambda t: 40 * MB + (8 * MB if t % 60 < 4 else 0) + 300_000 * math.sin(t)}, []),
    # The medians of the thirds lie two thirds of a steady growth apart: 8 MB of 12 here.
    ({"private_bytes": lambda t: 40 * MB + 40_000 * t}, ["private_bytes"]),
    ({"private_bytes": lambda t: 40 * MB + 15_000 * t}, []),  # 3 of 4.5 MB: inside the allowance
    ({"private_bytes": 40 * MB, "handles": lambda t: 50 + t // 6}, ["handles"]),
    ({"private_bytes": 40 * MB, "threads": lambda t: 6 + t // 60}, ["threads"]),
    ({"private_bytes": 40 * MB, "threads": lambda t: 6 + (t // 60) % 2}, []),
    ({"private_bytes": 40 * MB, "processes": lambda t: 9 + t // 60}, ["processes"]),
    # A figure that falls is no leak.
    ({"private_bytes": lambda t: 60 * MB - 50_000 * t}, []),
])
def test_growth_is_found_only_beyond_the_allowance(figures, grown):
    verdicts = growth.growth(growth.read_probe(series(**figures)))
    assert [v.figure for v in verdicts if v.grows] == grown


def test_figures_the_system_cannot_give_are_reported_and_never_fail():
    verdicts = {v.figure: v for v in growth.growth(growth.read_probe(series(40 * MB)))}
    assert verdicts["gdi_objects"].first is None and not verdicts["gdi_objects"].grows
    assert "not available" in growth.describe(verdicts["user_objects"])
    assert verdicts["handles"].first == 50


def test_rows_of_one_moment_are_summed_and_moments_without_a_service_are_kept_apart():
    samples = growth.read_probe([
        HEADER,
        "0,100,1000,10,5,,6,1,9",
        "0,200,500,4,3,,2,0,9",
        "2000,,,,,,,,8",
    ])
    assert [(s.time, s.services) for s in samples] == [(0.0, 2), (2.0, 0)]
    assert samples[0].values == {"processes": 9, "private_bytes": 1500, "handles": 14, "gdi_objects": 8,
                                 "user_objects": None, "threads": 8, "windows": 1}
    assert samples[1].values == {"processes": 8}


def test_a_run_too_short_to_compare_is_refused():
    with pytest.raises(ValueError):
        growth.growth(growth.read_probe(series(40 * MB, seconds=8)))
    with pytest.raises(ValueError):
        growth.growth(growth.read_probe([HEADER] + [f"{t},,,,,,,,8" for t in range(0, 60000, 2000)]))
