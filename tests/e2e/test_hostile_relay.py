"""A relay sending what a hostile one would, each message well under the 8 MB frame limit, against the real
service under Wine. The service's own costs are read from the Linux side, where the Windows program is one
process: resident memory and threads from /proc/<pid>/status, processor time from /proc/<pid>/stat, and the
bytes it sent from what the stand-in relay received. Each scenario shows the service alive afterwards, its
connection still carrying out the relay's messages, and the cost bounded."""

import os
import time
from pathlib import Path

import pytest

from harness import one_line, run_windows_tool, stall_verdict, thread_stacks, wait_until
from setup_ui import Driver
from test_service_commands import command, start, window_open
from test_service_connection import USERHASH

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MB = 1 << 20


def wine_pid(service):
    """The Linux process that is the Windows program: the loader's own process, once it has become it."""
    def found():
        try:
            return b"quillaneservice.exe" in Path(f"/proc/{service.process.pid}/cmdline").read_bytes()
        except OSError:
            return False
    wait_until(found, 10, what="the service's Wine process")
    return service.process.pid


def status(pid):
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        name, _, value = line.partition(":")
        fields[name] = value.split()
    return {"rss": int(fields["VmRSS"][0]) * 1024, "threads": int(fields["Threads"][0])}


def cpu_seconds(pid):
    # The fields after the command's name (which is in parentheses and may hold spaces): utime, stime are
    # the 14th and 15th of the whole line.
    rest = Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()
    return (int(rest[11]) + int(rest[12])) / CLOCK_TICKS


def bytes_sent(server, conn, since=0.0):
    return sum(len(m.text.encode()) for m in server.messages(conn) if m.time > since)


def message_command(title, body):
    return command("cmdsendmessage", {"title": title, "message": body})


def sliver(size):
    """A table row of 1,000 cells followed by one long word, `size` bytes in all."""
    head = "<noclose><table><tr>" + "<td>" * 1000
    return head + "w" * (size - len(head))


def closes(server, conn, title, log):
    """The connection still acts on the relay's word: a close request takes the window away. The window is
    found on the screen before its view is made, and a request from before the window has its view is
    dropped (as one from before it opened), so the request is repeated until the window goes."""
    deadline = time.monotonic() + 30
    while window_open(title, log):
        assert time.monotonic() < deadline, f"{title!r} never closed"
        server.send(conn, command("cmdclosemessage", with_data=False))
        end = time.monotonic() + 5
        while time.monotonic() < end and window_open(title, log):
            time.sleep(0.3)


def test_a_sliver_table_body_is_dropped_past_1_mb_and_costs_little_memory_under_it(webservice, relays,
                                                                                   appdata, run_service,
                                                                                   tmp_path):
    server, conn, service = start(webservice, relays, appdata, run_service)
    pid = wine_pid(service)
    log = tmp_path / "find_window.log"
    before = status(pid)["rss"]

    server.send(conn, message_command("Sliver 3 MB", sliver(3 * MB)))
    service.wait_for_output("cmdsendmessage is dropped: its message is longer than 1048576 bytes", timeout=15)

    # Just under the limit the window opens, with the table laid out in columns as wide as their content.
    server.send(conn, message_command("Sliver 1 MB", sliver(MB)))
    wait_until(lambda: window_open("Sliver 1 MB", log), 20, interval=0.3, what="the 1 MB message window")
    grown = status(pid)["rss"] - before
    print(f"sliver: resident memory grew by {grown / MB:.1f} MB")
    # Before the bounds, 3 MB took 358 MB (120 bytes an input byte) and held it: now the frame, the copy in
    # the command, the parse and the layout of 1 MB together stay under 64 bytes an input byte.
    assert grown < 64 * MB, f"resident memory grew by {grown / MB:.1f} MB"

    closes(server, conn, "Sliver 1 MB", log)
    assert service.process.poll() is None


def test_a_tag_with_150000_attributes_costs_little_processor_time(webservice, relays, appdata, run_service,
                                                                   tmp_path):
    server, conn, service = start(webservice, relays, appdata, run_service)
    pid = wine_pid(service)
    log = tmp_path / "find_window.log"
    body = "<noclose><p" + "".join(f" {k}" for k in range(150_000)) + ">many attributes</p>"
    assert 900_000 < len(body) <= MB  # a window opens for it
    cpu_before = cpu_seconds(pid)
    sent_at = time.monotonic()

    server.send(conn, message_command("Attributes", body))
    wait_until(lambda: window_open("Attributes", log), 20, interval=0.3, what="the attributes window")
    service.wait_for_output("cut short: a tag has more than 256 attributes", timeout=10)
    used = cpu_seconds(pid) - cpu_before
    print(f"attributes: {used:.2f} s of processor time")
    # Before, the pairwise duplicate check kept a core busy for longer than the 30 s watched.
    assert used < 5, f"{used:.1f} s of processor time in {time.monotonic() - sent_at:.1f} s"

    closes(server, conn, "Attributes", log)
    assert service.process.poll() is None


def most_resident(pid, seconds):
    """The highest resident memory of the process over the next `seconds`: the window lays its text out when
    its view is made, a moment after the window is on the screen, and again when it is first sized."""
    most = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        most = max(most, status(pid)["rss"])
        time.sleep(0.1)
    return most


def test_a_long_font_family_over_many_lines_costs_little_memory_and_processor_time(webservice, relays, appdata,
                                                                                    run_service, tmp_path):
    server, conn, service = start(webservice, relays, appdata, run_service)
    pid = wine_pid(service)
    log = tmp_path / "find_window.log"
    for name, family, lines in [("Family 140 KB", 100_000, 8_000), ("Family 775 KB", 700_000, 15_000)]:
        body = "<noclose><div style='font-family:" + "f" * family + "'>" + "x<br>" * lines + "</div>"
        before = status(pid)["rss"]
        cpu_before = cpu_seconds(pid)
        server.send(conn, message_command(name, body))
        wait_until(lambda: window_open(name, log), 20, interval=0.3, what=f"the {name} window")
        grown = most_resident(pid, 3) - before
        used = cpu_seconds(pid) - cpu_before
        print(f"{name}: resident memory grew by {grown / MB:.1f} MB ({grown / len(body):.1f} bytes an input "
              f"byte), {used:.2f} s of processor time")
        # Before, the 140 KB message took the service from 91 MB to 2,388 MB: the family was copied into
        # every node, run and space. The bound the fuzz targets hold the renderer to: 32 bytes an input byte
        # and a fixed 16 MB, which here also takes the window, its thread and its fonts.
        assert grown < 32 * len(body) + 16 * MB, f"resident memory grew by {grown / MB:.1f} MB"
        assert used < 5, f"{used:.1f} s of processor time"
        closes(server, conn, name, log)
    assert service.process.poll() is None


def test_a_megabyte_title_is_cut_to_what_a_caption_shows(webservice, relays, appdata, run_service, tmp_path):
    server, conn, service = start(webservice, relays, appdata, run_service)
    log = tmp_path / "find_window.log"
    server.send(conn, message_command("T" * MB, "<noclose>a long title"))
    service.wait_for_output("cmdsendmessage shows its title cut to 1024 characters", timeout=15)
    # Window text lives in the desktop heap every program of the session shares: only the caption's 1,024
    # characters go there, not the megabyte (Wine does not model that heap, so this shows the cut only).
    wait_until(lambda: window_open("T" * 1024, log), 20, interval=0.3, what="the window with the cut title")
    closes(server, conn, "T" * 1024, log)
    assert service.process.poll() is None


# Twenty windows opened at once, each with a thread of its own, and their thread count: with the machine to
# itself, so that what it counts is the service's doing.
@pytest.mark.alone
def test_300_noclose_messages_open_at_most_20_windows(webservice, relays, appdata, run_service, tmp_path):
    server, conn, service = start(webservice, relays, appdata, run_service)
    pid = wine_pid(service)
    log = tmp_path / "find_window.log"
    ui = Driver()
    threads_before = status(pid)["threads"]

    def flood_windows():
        return sorted(w["text"] for w in ui.windows() if w["text"].startswith("Flood "))

    for k in range(300):
        server.send(conn, message_command(f"Flood {k}", "<noclose>flood"))
    dropped = "20 message windows are open already"
    wait_until(lambda: service.output().count(dropped) == 280, 30, interval=0.3,
               what="280 messages dropped")
    # When windows do not come or go in time, where the window threads are tells a thread of ours that
    # holds on from one that Wine's window code holds (seen under a load of four times the processors:
    # every window thread inside CreateWindowExW, DefWindowProcW or GetMessageW, none in our own waits).
    def stalled(what):
        stacks = thread_stacks("quillaneservice.exe", tmp_path / "stacks.log")
        return AssertionError(f"{what}; on the screen: {flood_windows()}, threads: {status(pid)['threads']}; "
                              f"{stall_verdict(stacks, 'quillaneservice.exe', 'message_window_win32.cpp')}")

    try:
        wait_until(lambda: len(flood_windows()) == 20, 40, interval=0.3, what="twenty windows")
    except AssertionError as e:
        raise stalled(str(e)) from None
    assert flood_windows() == sorted(f"Flood {k}" for k in range(20))
    threads = status(pid)["threads"]
    print(f"flood: threads {threads_before} before, {threads} with 20 windows open")
    # One thread a window; before the bound, 300 messages made 287 more threads.
    assert threads - threads_before <= 20 + 3, (threads_before, threads)

    # One close request closes one window and frees its slot: the next message opens again. A window that
    # is still opening drops a request from before it, so the request is repeated until a window goes.
    deadline = time.monotonic() + 30
    while len(flood_windows()) == 20:
        assert time.monotonic() < deadline, "no flood window closed"
        server.send(conn, command("cmdclosemessage", with_data=False))
        end = time.monotonic() + 5
        while time.monotonic() < end and len(flood_windows()) == 20:
            time.sleep(0.3)
    # The slot is given back when the window's thread has ended, a moment after the window has gone, which
    # shows from here only in what the next message does: one that comes sooner is dropped like any past the
    # bound, and is sent again.
    resent = 0
    deadline = time.monotonic() + 30
    while True:
        drops = service.output().count(dropped)
        server.send(conn, message_command("After the flood", "<noclose>again"))
        wait_until(lambda: window_open("After the flood", log) or service.output().count(dropped) > drops, 20,
                   interval=0.3, what="the message after the flood to open or be dropped")
        if window_open("After the flood", log):
            break
        if time.monotonic() >= deadline:
            raise stalled("no slot was given back")
        resent += 1
        time.sleep(0.5)
    print(f"flood: the message after the flood was sent {resent + 1} times")
    assert service.output().count(dropped) == 280 + resent
    assert service.process.poll() is None


def test_a_megabyte_pctoken_is_refused_and_never_sent_back(webservice, relays, appdata, run_service):
    server, conn, service = start(webservice, relays, appdata, run_service)
    since = time.monotonic()
    server.send(conn, one_line({"action": "pctoken", "userhash": USERHASH, "pctoken": "t" * MB}))
    service.wait_for_output("its pctoken is longer than 4096 bytes", timeout=15)
    time.sleep(10)
    sent = bytes_sent(server, conn, since)
    print(f"pctoken: {sent / 1024:.1f} KB sent in the 10 s after it")
    # Before, every heartbeat, alive message and report carried the token back: 8 MB in these 10 s.
    assert sent < 256 * 1024, f"{sent / 1024:.0f} KB sent in 10 s"
    later = [m.json() for m in server.messages(conn) if m.time > since]
    assert later and all(m.get("pctoken") == "" for m in later), "the stored token was not kept"

    # The connection goes on: a token of a sane size is taken, and carried from then on.
    server.send(conn, one_line({"action": "pctoken", "userhash": USERHASH, "pctoken": "sane-token"}))
    server.wait_for_message(lambda m: m.json().get("pctoken") == "sane-token", conn_id=conn, timeout=10)
    assert service.process.poll() is None
