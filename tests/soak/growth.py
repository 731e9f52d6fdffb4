"""The soak's figures: the probe's rows read into samples, the test for unbounded growth, and the chart.

Growth test: for each figure, the median of the samples in the last third of the run is compared with the
median of the first third; the figure grows without bound when the last exceeds the first by more than its
allowance, the larger of a share of the first third's median and a fixed floor. Medians, not peaks, so that a
moment of overlap while the service restarts itself, or a message window that is open at a sample, does not
count as growth; the floor keeps small figures (a handful of threads) from failing on one more or less.
"""

import csv
import dataclasses
import statistics

# The probe's columns, after its time in milliseconds and the process id.
FIGURES = ("private_bytes", "handles", "gdi_objects", "user_objects", "threads", "processes")
WINDOWS = "windows"

# (share of the first third's median, floor) for each figure.
ALLOWANCES = {
    "private_bytes": (0.10, 4 * 1024 * 1024),
    "handles": (0.10, 20),
    "gdi_objects": (0.10, 10),
    "user_objects": (0.10, 10),
    "threads": (0.10, 3),
    "processes": (0.0, 2),
}


@dataclasses.dataclass
class Sample:
    """One probe sample: the figures summed over the service processes that ran at that moment (two while a
    restart overlaps), `services` how many those were. A figure the system could not give is None."""
    time: float
    services: int
    values: dict


def read_probe(lines):
    """Samples from the probe's CSV lines (the header first); rows of one moment are summed."""
    rows = list(csv.DictReader(lines))
    samples = {}
    for row in rows:
        ms = int(row["ms"])
        sample = samples.setdefault(ms, Sample(ms / 1000.0, 0, {}))
        sample.values["processes"] = int(row["processes"])
        if not row["pid"]:
            continue
        sample.services += 1
        for name in FIGURES[:-1] + (WINDOWS,):
            text = row[name]
            if text == "":
                sample.values[name] = None
            elif name not in sample.values:
                sample.values[name] = int(text)
            elif sample.values[name] is not None:
                sample.values[name] += int(text)
    return [samples[ms] for ms in sorted(samples)]


@dataclasses.dataclass
class Verdict:
    figure: str
    first: float  # medians of the first and the last third; None when the system gives no such figure
    last: float
    allowance: float
    grows: bool


def growth(samples):
    """One Verdict per figure, over the samples in which a service ran."""
    running = [s for s in samples if s.services > 0]
    if len(running) < 6:
        raise ValueError(f"only {len(running)} samples with the service running: too few to compare")
    start, end = running[0].time, running[-1].time
    third = (end - start) / 3
    first = [s for s in running if s.time <= start + third]
    last = [s for s in running if s.time >= end - third]
    verdicts = []
    for name in FIGURES:
        a = [s.values.get(name) for s in first]
        b = [s.values.get(name) for s in last]
        if any(v is None for v in a + b):
            verdicts.append(Verdict(name, None, None, 0, False))
            continue
        m1, m3 = statistics.median(a), statistics.median(b)
        share, floor = ALLOWANCES[name]
        allowance = max(share * m1, floor)
        verdicts.append(Verdict(name, m1, m3, allowance, m3 > m1 + allowance))
    return verdicts


def describe(verdict):
    """One line of the run's summary for a Verdict."""
    if verdict.first is None:
        return f"{verdict.figure}: not available on this system"
    unit, scale = ("MB", 1024 * 1024) if verdict.figure == "private_bytes" else ("", 1)

    def show(value):
        return f"{value / scale:.1f} {unit}".strip() if scale > 1 else f"{value:g}"

    return (f"{verdict.figure}: median {show(verdict.first)} in the first third, {show(verdict.last)} in the last "
            f"(allowed up to {show(verdict.first + verdict.allowance)}){': GROWS' if verdict.grows else ''}")


def write_csv(samples, path):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(("seconds", "services") + FIGURES + (WINDOWS,))
        for s in samples:
            values = [s.values.get(n) for n in FIGURES + (WINDOWS,)]
            writer.writerow([f"{s.time:.1f}", s.services] + ["" if v is None else v for v in values])


_TITLES = {
    "private_bytes": "private bytes (MB)", "handles": "handles", "gdi_objects": "GDI objects",
    "user_objects": "USER objects", "threads": "threads", "processes": "processes of the system, and windows",
}


def draw_chart(samples, verdicts, path, title, events=()):
    """A PNG with one panel per figure; the first and the last third are shaded, their medians drawn as
    lines; `events` (seconds) are marked as thin vertical lines (the relay's drops)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    by_name = {v.figure: v for v in verdicts}
    running = [s for s in samples if s.services > 0]
    start, end = running[0].time, running[-1].time
    third = (end - start) / 3
    fig, axes = plt.subplots(3, 2, figsize=(9, 7.5), dpi=72, sharex=True)
    for ax, name in zip(axes.flat, FIGURES):
        scale = 1024 * 1024 if name == "private_bytes" else 1
        points = [(s.time / 60, s.values.get(name) / scale) for s in samples
                  if s.values.get(name) is not None and (s.services > 0 or name == "processes")]
        verdict = by_name[name]
        ax.set_title(_TITLES[name] + ("" if verdict.first is not None else ": not available here"), fontsize=10)
        for t in events:
            ax.axvline(t / 60, color="0.85", linewidth=0.6)
        ax.axvspan(start / 60, (start + third) / 60, color="tab:blue", alpha=0.06)
        ax.axvspan((end - third) / 60, end / 60, color="tab:orange", alpha=0.08)
        if points:
            ax.plot([p[0] for p in points], [p[1] for p in points], linewidth=0.9, color="tab:blue")
        if name == "processes":
            windows = [(s.time / 60, s.values.get(WINDOWS)) for s in samples if s.values.get(WINDOWS) is not None]
            if windows:
                ax.plot([p[0] for p in windows], [p[1] for p in windows], linewidth=0.9, color="tab:purple",
                        label="the service's message windows")
                ax.legend(fontsize=7, loc="center right")
        if verdict.first is not None:
            ax.hlines(verdict.first / scale, start / 60, (start + third) / 60, colors="tab:green", linewidth=1.5)
            ax.hlines(verdict.last / scale, (end - third) / 60, end / 60,
                      colors="tab:red" if verdict.grows else "tab:green", linewidth=1.5)
        ax.tick_params(labelsize=8)
    for ax in axes[-1]:
        ax.set_xlabel("minutes", fontsize=9)
    fig.suptitle(title, fontsize=11)
    fig.tight_layout()
    fig.savefig(path)
    plt.close(fig)
