"""The operator stack natively, without Wine: a PC and a console page played by WebSocket clients of this test.

What the console promises the PC (its token, viewer presence only while a page looks, a ping only once the
pages have shown a usage report, no connection for a foreign account) and the page (the login first, frames
it cannot take dropped rather than queued), the commands it builds, and the demo account's web-service
replies."""

import asyncio
import base64
import json
import ssl
import sys
from pathlib import Path

import pytest
import websockets

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "console"))

import account as account_module  # noqa: E402
from operator_console import CommandError, command_message, frame_message  # noqa: E402
from stack import OperatorStack  # noqa: E402

PASSWORD = "a-password-for-this-test"


@pytest.fixture
def stack(certs):
    demo = account_module.DemoAccount("operator", PASSWORD, macros=["wave"])
    running = OperatorStack(str(certs), demo).start()
    running.pchash = demo.add_pc("PC-1")
    yield running
    running.stop()


def tls(certs):
    return ssl.create_default_context(cafile=str(certs / "ca.pem"))


def pc_url(stack, userhash=None, pchash=None):
    return (stack.relay.url("/ws") + f"?source=pcagent&userhash={userhash or stack.account.userhash}"
            f"&ipaddress=127.0.0.1&pchash={pchash or stack.pchash}&whatpcid=pchash&wsurl=x")


def console_url(stack):
    return f"wss://localhost:{stack.console.port}/console"


async def next_of(ws, kind, timeout=5):
    """The next JSON message of that type (or of that action, from the PC's side)."""
    async def find():
        while True:
            message = await ws.recv()
            if isinstance(message, str):
                value = json.loads(message)
                if kind in (value.get("type"), value.get("action")):
                    return value
    return await asyncio.wait_for(find(), timeout)


async def logged_in_page(stack, certs, visible=True, open_pc=None):
    """A page that has logged in; with open_pc, one that has that PC open (else it shows the shop)."""
    page = await websockets.connect(console_url(stack), ssl=tls(certs), max_size=None)
    await page.send(json.dumps({"type": "login", "username": "operator", "password": PASSWORD}))
    await next_of(page, "hello")
    await page.send(json.dumps({"type": "visible", "visible": visible}))
    if open_pc:
        await page.send(json.dumps({"type": "open", "pchash": open_pc}))
    return page


def run(coroutine):
    return asyncio.run(coroutine)


def test_a_page_must_log_in_with_the_demo_account_first(stack, certs):
    async def scenario():
        async with websockets.connect(console_url(stack), ssl=tls(certs)) as page:
            await page.send(json.dumps({"type": "login", "username": "operator", "password": "guess"}))
            assert (await next_of(page, "denied"))["type"] == "denied"
            with pytest.raises(websockets.ConnectionClosed) as closed:
                await page.recv()
            assert closed.value.code == 4001
        async with websockets.connect(console_url(stack), ssl=tls(certs)) as page:
            # Anything before the login is a failed login, even a well-formed command.
            await page.send(json.dumps({"type": "command", "command": "cmdpoweroff"}))
            await next_of(page, "denied")
        page = await logged_in_page(stack, certs)
        await page.close()
    run(scenario())


def test_only_the_accounts_registered_pcs_may_connect(stack, certs):
    async def scenario():
        for url in (pc_url(stack, userhash="someone-else"), pc_url(stack, pchash="not-registered")):
            with pytest.raises(websockets.InvalidStatusCode) as refused:
                await websockets.connect(url, ssl=tls(certs))
            assert refused.value.status_code == 403
        async with websockets.connect(pc_url(stack), ssl=tls(certs)) as pc:
            token = await next_of(pc, "pctoken")
            assert list(token) == ["action", "userhash", "pctoken"]
            assert token["userhash"] == stack.account.userhash and token["pctoken"]
    run(scenario())


def test_frames_a_page_has_not_shown_are_dropped_and_the_latest_one_follows(stack, certs):
    async def scenario():
        page = await logged_in_page(stack, certs, open_pc=stack.pchash)
        async with websockets.connect(pc_url(stack), ssl=tls(certs), max_size=None) as pc:
            token = (await next_of(pc, "pctoken"))["pctoken"]
            frames = [bytes([0xFF, 0xD8, i]) * 20000 for i in range(30)]  # 60 KB each, as big frames are
            for frame in frames:
                await pc.send(json.dumps({"action": "screenshot", "userhash": stack.account.userhash,
                                          "pctoken": token, "data": base64.b64encode(frame).decode()}))
            first = await asyncio.wait_for(page.recv(), 5)
            while isinstance(first, str):
                first = await asyncio.wait_for(page.recv(), 5)
            assert first == frame_message(stack.pchash, frames[0])
            state = await next_of(page, "state")
            while state.get("incoming_fps", 0) < len(frames):
                state = await next_of(page, "state")
            assert state["dropped"] == len(frames) - 2
            await page.send(json.dumps({"type": "frameshown", "pchash": stack.pchash}))
            second = await asyncio.wait_for(page.recv(), 5)
            while isinstance(second, str):
                second = await asyncio.wait_for(page.recv(), 5)
            assert second == frame_message(stack.pchash, frames[-1])
        await page.close()
    run(scenario())


def test_presence_follows_visibility_and_a_ping_follows_a_shown_usage_report(stack, certs):
    async def scenario():
        hidden = await logged_in_page(stack, certs, visible=False)
        async with websockets.connect(pc_url(stack), ssl=tls(certs)) as pc:
            token = (await next_of(pc, "pctoken"))["pctoken"]
            with pytest.raises(asyncio.TimeoutError):
                await next_of(pc, "setisviewing", timeout=1.5)
            page = await logged_in_page(stack, certs, open_pc=stack.pchash)
            presence = await next_of(pc, "setisviewing", timeout=2)
            assert presence == {"action": "setisviewing", "userhash": stack.account.userhash, "pctoken": token}

            usage = json.dumps({"cpu_usage": 5, "ram_usage": 40, "bytes_sent": 1.5, "bytes_recv": 2})
            await pc.send(json.dumps({"action": "updateresourceusage", "usage": usage, "pctoken": token,
                                      "userhash": stack.account.userhash}))
            report = await next_of(page, "usage")
            assert report["usage"]["ram_usage"] == 40
            with pytest.raises(asyncio.TimeoutError):
                await next_of(pc, "pingfrompc", timeout=0.5)  # not before the page has shown it
            await page.send(json.dumps({"type": "usageshown", "pchash": stack.pchash, "seq": report["seq"]}))
            ping = await next_of(pc, "pingfrompc")
            assert ping == {"action": "pingfrompc", "userhash": stack.account.userhash, "pctoken": token}
            await page.close()
        await hidden.close()
    run(scenario())


@pytest.mark.parametrize("command, fields, data", [
    ("cmdsetvolume", {"volume": 40}, {"volumevalue": 0.4}),
    ("cmdsetvolume", {"volume": 0}, {"volumevalue": 0.0}),
    ("cmdsendmessage", {"title": "T", "message": "<b>x</b>", "fullscreen": True, "noclose": True},
     {"title": "T", "message": "<b>x</b><fullscreen><noclose>"}),
    ("cmdsendmessage", {"title": "T", "message": "m" * 1_000_000}, {"title": "T", "message": "m" * 1_000_000}),
    ("cmdstartmacro", {"macroname": "wave"}, {"macroname": "wave"}),
    ("cmdstopmacro", {}, {}),
    ("cmdpoweroff", {}, None),
    ("cmdreboot", {}, None),
    ("cmdclosemessage", {}, None),
])
def test_commands_are_the_relay_messages_of_the_protocol(command, fields, data):
    demo = account_module.DemoAccount("operator", PASSWORD, macros=["wave"])
    message = json.loads(command_message(demo, "tok", command, fields))
    expected = {"action": "cmdcommand", "userhash": demo.userhash, "pctoken": "tok", "command": command}
    if data is not None:
        expected["data"] = data
    assert message == expected
    assert list(message)[:3] == ["action", "userhash", "pctoken"]


@pytest.mark.parametrize("command, fields", [
    ("cmdformatdisk", {}),
    ("cmdsetvolume", {"volume": 101}),
    ("cmdsetvolume", {"volume": -1}),
    ("cmdsetvolume", {"volume": True}),
    ("cmdsetvolume", {"volume": "40"}),
    ("cmdstartmacro", {"macroname": "..\\config"}),
    ("cmdsendmessage", {"title": "no body"}),
])
def test_commands_the_console_never_sends(command, fields):
    demo = account_module.DemoAccount("operator", PASSWORD, macros=["wave"])
    with pytest.raises(CommandError):
        command_message(demo, "tok", command, fields)


def test_the_demo_account_answers_as_a_web_service():
    demo = account_module.DemoAccount("operator", PASSWORD, macros=["wave"])
    assert demo.reply("login.php", {"username": "operator", "password": "wrong"})["status"] != "success"
    first = demo.reply("login.php", {"username": "operator", "password": PASSWORD})
    assert first["status"] == "success" and first["userhash"] == demo.userhash
    assert demo.reply("getpcname.php", {"userhash": demo.userhash, "pchash": ""}) == {"status": "nopc"}
    saved = demo.reply("savepc.php", {"userhash": demo.userhash, "usertoken": first["token"], "what": "new",
                                      "pcname": "PC-7", "pchash": ""})
    assert saved["status"] == "success"
    assert demo.reply("getpcname.php", {"userhash": demo.userhash, "pchash": saved["pchash"]}) == {
        "status": "success", "pcname": "PC-7", "pchash": saved["pchash"]}
    assert demo.reply("macros.php", {"usertoken": first["token"], "what": "get"})["data"] == [{"macroname": "wave"}]
    # A later login makes the earlier token invalid.
    demo.reply("login.php", {"username": "operator", "password": PASSWORD})
    assert demo.reply("macros.php", {"usertoken": first["token"]}) == {"status": "invalidtoken"}
    assert demo.reply("savepc.php", {"userhash": demo.userhash, "usertoken": first["token"], "what": "new"}) == {
        "status": "invalidtoken"}
    assert demo.reply("getserverlists.php", {"userhash": "someone-else"}) == {"status": "error"}
    assert demo.reply("getserverlists.php", {"userhash": demo.userhash}) == "serverlist"


def test_messages_the_console_cannot_read_leave_the_connection_and_the_page_as_they_were(stack, certs):
    async def scenario():
        page = await logged_in_page(stack, certs, open_pc=stack.pchash)
        async with websockets.connect(pc_url(stack), ssl=tls(certs)) as pc:
            token = (await next_of(pc, "pctoken"))["pctoken"]
            identity = {"pctoken": token, "userhash": stack.account.userhash}
            for text in ["not json", "[1, 2]", json.dumps({"no": "action"}),
                         json.dumps({"action": "sendpcinfo", "pcinfo": "2024", **identity}),
                         json.dumps({"action": "updatetasklist", "tasklist": "{\"a\": 1}", **identity}),
                         json.dumps({"action": "updatetasklist", "tasklist": 5, **identity}),
                         json.dumps({"action": "updateresourceusage", "usage": "[]", **identity}),
                         json.dumps({"action": "screenshot", "data": "not base64!", **identity}),
                         "[" * 100_000]:
                await pc.send(text)
            tasks = [{"program_name": "a.exe", "pid": 4, "cpu_usage": 0.0, "mem_usage": 0.1, "active": None}]
            await pc.send(json.dumps({"action": "updatetasklist", "tasklist": json.dumps(tasks), **identity}))
            assert (await next_of(page, "tasks"))["tasks"] == tasks
            # A page's command with fields of the wrong kind is refused with a word, not a broken socket.
            await page.send(json.dumps({"type": "command", "pchash": stack.pchash, "command": "cmdsetvolume",
                                        "fields": [40]}))
            assert "object" in (await next_of(page, "error"))["text"]
            await page.send(json.dumps({"type": "kill", "pchash": stack.pchash, "pid": "4; rm"}))
            assert "whole number" in (await next_of(page, "error"))["text"]
            # A PC named by anything but its hash is no PC, and the page goes on.
            for kind in ("open", "frameshown", "usageshown", "command", "kill"):
                await page.send(json.dumps({"type": kind, "pchash": [stack.pchash], "seq": 1}))
            await page.send(json.dumps({"type": "command", "pchash": {}, "command": "cmdpoweroff"}))
            assert "not connected" in (await next_of(page, "error"))["text"]
        await page.close()
    run(scenario())


def test_what_a_pc_sends_is_kept_and_passed_on_only_typed_and_sized(stack, certs):
    async def scenario():
        page = await logged_in_page(stack, certs, open_pc=stack.pchash)
        async with websockets.connect(pc_url(stack), ssl=tls(certs), max_size=None) as pc:
            token = (await next_of(pc, "pctoken"))["pctoken"]
            identity = {"pctoken": token, "userhash": stack.account.userhash}
            task = {"program_name": "a.exe", "pid": 4, "cpu_usage": 0.0, "mem_usage": 0.1, "active": "Title"}
            refused_lists = [
                [dict(task, program_name="x" * 261)],
                [dict(task, pid="4")],
                [dict(task, cpu_usage=True)],
                [dict(task, active=["not", "a", "title"])],
                [task] * 4097,
            ]
            for tasks in refused_lists:
                await pc.send(json.dumps({"action": "updatetasklist", "tasklist": json.dumps(tasks), **identity}))
            await pc.send(json.dumps({"action": "updateresourceusage", **identity,
                                      "usage": json.dumps({"cpu_usage": "9" * 1000, "ram_usage": 1,
                                                           "bytes_sent": 1, "bytes_recv": 1})}))
            await pc.send(json.dumps({"action": "sendpcinfo", "pcinfo": {"version": "v" * 65}, **identity}))
            # The service's own forms after them: the first that reach the page, members it does not know left out.
            extra = dict(task, hidden="x" * 100)
            await pc.send(json.dumps({"action": "updatetasklist", "tasklist": json.dumps([extra] * 4096),
                                      **identity}))
            assert (await next_of(page, "tasks"))["tasks"] == [task] * 4096
            # A caption has no bound of its own: a long one is cut, and the rest of the list still shows.
            long_title = dict(task, active="t" * 1023 + "\u00e9" * 5000)
            await pc.send(json.dumps({"action": "updatetasklist", "tasklist": json.dumps([long_title, task]),
                                      **identity}))
            assert (await next_of(page, "tasks"))["tasks"] == [dict(task, active="t" * 1023 + "\u00e9"), task]
            figures = {"cpu_usage": 12.5, "ram_usage": 40.0, "bytes_sent": 10, "bytes_recv": 20}
            await pc.send(json.dumps({"action": "updateresourceusage", "usage": json.dumps(figures), **identity}))
            assert (await next_of(page, "usage"))["usage"] == figures
            state = await next_of(page, "state")
            assert state["version"] is None and state["pchash"] == stack.pchash
            await pc.send(json.dumps({"action": "sendpcinfo", "pcinfo": {"version": "1.2.3"}, **identity}))
            while state.get("version") is None:
                state = await next_of(page, "state")
            assert state["version"] == "1.2.3"
        await page.close()
    run(scenario())


def test_a_message_past_the_services_own_limit_ends_the_pcs_connection(stack, certs):
    async def scenario():
        for size, ends in [(8 * 1024 * 1024, False), (8 * 1024 * 1024 + 1, True)]:
            async with websockets.connect(pc_url(stack), ssl=tls(certs), max_size=None) as pc:
                await next_of(pc, "pctoken")
                await pc.send("x" * size)
                await pc.send(json.dumps({"action": "pingfrompc"}))
                if ends:
                    with pytest.raises(websockets.ConnectionClosed):
                        await asyncio.wait_for(pc.recv(), 10)
                    assert pc.close_code == 1009
                else:
                    await pc.ping()
                    assert pc.open
    run(scenario())


def test_a_second_connection_of_the_same_pc_is_said_to_replace_the_first(stack, certs):
    async def scenario():
        page = await logged_in_page(stack, certs, open_pc=stack.pchash)
        async with websockets.connect(pc_url(stack), ssl=tls(certs)) as first:
            await next_of(first, "pctoken")
            async with websockets.connect(pc_url(stack), ssl=tls(certs)) as second:
                await next_of(second, "pctoken")
                while True:
                    entries = (await next_of(page, "log"))["entries"]
                    notes = [e for e in entries if e["dir"] == "note"]
                    if notes:
                        break
                assert "of the same PC replaces connection" in notes[0]["text"]
                assert any("replaces connection" in e["text"] for e in stack.console.log)
        await page.close()
    run(scenario())
