"""The console with several PCs at once, natively: PCs and pages played by WebSocket clients of this test.

The shop's cards (every PC of the account by name, offline and back in place), the pace the console sets
through its answers to usage reports (late while a PC is only a card, prompt once a page has it open), commands
that reach only the PC they name, the message to every connected PC with how far it got, and one PC that
misbehaves leaving the others alone."""

import asyncio
import json
import time

import pytest
import websockets

from test_operator_stack import PASSWORD, logged_in_page, next_of, run, tls

import account as account_module
import operator_console
from stack import OperatorStack

NAMES = ("PC-02", "PC-01", "PC-03")  # registered out of order: the shop sorts them


@pytest.fixture
def shop(certs):
    demo = account_module.DemoAccount("operator", PASSWORD, macros=["wave"])
    running = OperatorStack(str(certs), demo).start()
    running.hashes = {name: demo.add_pc(name) for name in NAMES}
    yield running
    running.stop()


class Pc:
    """A stand-in PC on its own connection: it knows its token once the console has sent it."""

    def __init__(self, shop, certs, name):
        self.shop, self.certs, self.name = shop, certs, name
        self.pchash = shop.hashes[name]

    async def __aenter__(self):
        url = (self.shop.relay.url("/ws") + f"?source=pcagent&userhash={self.shop.account.userhash}"
               f"&ipaddress=127.0.0.1&pchash={self.pchash}&whatpcid=pchash&wsurl=x")
        self.ws = await websockets.connect(url, ssl=tls(self.certs), max_size=None)
        self.token = (await next_of(self.ws, "pctoken"))["pctoken"]
        return self

    async def __aexit__(self, *exc):
        await self.ws.close()

    async def send(self, action, **members):
        await self.ws.send(json.dumps({"action": action, "userhash": self.shop.account.userhash,
                                       "pctoken": self.token, **members}))

    async def usage(self, cpu=5):
        await self.send("updateresourceusage", usage=json.dumps({"cpu_usage": cpu, "ram_usage": 40,
                                                                 "bytes_sent": 1, "bytes_recv": 2}))

    async def frame(self, jpeg):
        import base64
        await self.send("screenshot", data=base64.b64encode(jpeg).decode())

    async def commands(self, seconds):
        """The "cmdcommand" and "killprocess" messages that reach this PC within `seconds`."""
        found = []
        end = time.monotonic() + seconds
        while (left := end - time.monotonic()) > 0:
            try:
                value = json.loads(await asyncio.wait_for(self.ws.recv(), left))
            except asyncio.TimeoutError:
                break
            if value["action"] in ("cmdcommand", "killprocess"):
                found.append(value)
        return found


async def cards_when(page, ready, timeout=5):
    """The shop's cards once ready(cards) holds."""
    async def find():
        while True:
            cards = (await next_of(page, "shop"))["pcs"]
            if ready(cards):
                return cards
    return await asyncio.wait_for(find(), timeout)


def by_name(cards):
    return {card["pcname"]: card for card in cards}


def took(cards, name):
    """How far the latest message to every PC got with that PC, as its card says (None: no message yet)."""
    return (by_name(cards)[name].get("message") or {}).get("state")


def test_the_shop_has_a_card_per_pc_by_name_and_an_offline_pc_stays_in_its_place(shop, certs):
    async def scenario():
        page = await logged_in_page(shop, certs)
        cards = (await next_of(page, "shop"))["pcs"]
        assert [c["pcname"] for c in cards] == ["PC-01", "PC-02", "PC-03"]
        assert not any(c["connected"] for c in cards)
        async with Pc(shop, certs, "PC-01"):
            async with Pc(shop, certs, "PC-03") as three:
                await three.send("updatescreentime")
                tasks = [{"program_name": "notepad.exe", "pid": 7, "cpu_usage": 0.5, "mem_usage": 1.0,
                          "active": "Prices - Notepad" + "x" * 2000},
                         {"program_name": "explorer.exe", "pid": 8, "cpu_usage": 0.0, "mem_usage": 1.0,
                          "active": None}]
                await three.send("updatetasklist", tasklist=json.dumps(tasks))
                await three.usage(cpu=37)
                cards = by_name(await cards_when(page, lambda cs: by_name(cs)["PC-03"].get("usage")))
                assert cards["PC-01"]["connected"] and cards["PC-03"]["connected"]
                assert not cards["PC-02"]["connected"] and "opened" not in cards["PC-02"]
                assert cards["PC-03"]["heartbeat"] and cards["PC-03"]["usage"]["cpu_usage"] == 37
                # A title longer than anyone reads is cut; the task list still counts.
                assert cards["PC-03"]["foreground"] == {"program_name": "notepad.exe",
                                                        "active": ("Prices - Notepad" + "x" * 2000)[:1024]}
            cards = await cards_when(page, lambda cs: not by_name(cs)["PC-03"]["connected"])
            assert [c["pcname"] for c in cards] == ["PC-01", "PC-02", "PC-03"]
            gone = by_name(cards)["PC-03"]
            assert gone["closed"] and gone["heartbeat"] and gone["usage"]["cpu_usage"] == 37
            async with Pc(shop, certs, "PC-03"):
                cards = await cards_when(page, lambda cs: by_name(cs)["PC-03"]["connected"])
                assert [c["pcname"] for c in cards] == ["PC-01", "PC-02", "PC-03"]
        await page.close()
    run(scenario())


def test_a_card_is_answered_late_and_an_opened_pc_promptly(shop, certs, monkeypatch):
    async def answer_time(pc, page=None):
        """Seconds from a usage report to the console's "pingfrompc"; a page that has the PC open shows
        the report at once."""
        await pc.usage()
        sent = time.monotonic()
        if page is not None:
            report = await next_of(page, "usage")
            await page.send(json.dumps({"type": "usageshown", "pchash": pc.pchash, "seq": report["seq"]}))
        await next_of(pc.ws, "pingfrompc", timeout=5)
        return time.monotonic() - sent

    async def scenario():
        async with Pc(shop, certs, "PC-01") as pc:
            shop_page = await logged_in_page(shop, certs)
            await next_of(pc.ws, "setisviewing", timeout=3)  # a card is a viewer too: thumbnails stream
            # Late enough that the service reads a slow relay (a second or more: one frame a second).
            assert await answer_time(pc) >= 1.0
            detail = await logged_in_page(shop, certs, open_pc=pc.pchash)
            await next_of(detail, "state")
            assert await answer_time(pc, detail) < 0.5
            # Back to the shop: late again.
            await detail.send(json.dumps({"type": "open", "pchash": None}))
            await next_of(detail, "shop")
            assert await answer_time(pc) >= 1.0
            await detail.close()
            await shop_page.close()
    run(scenario())


def test_a_page_gets_every_pcs_thumbnail_in_the_shop_and_only_its_pcs_frames_when_opened(shop, certs):
    async def frames(page, count):
        got = []
        while len(got) < count:
            message = await asyncio.wait_for(page.recv(), 5)
            if isinstance(message, bytes):
                got.append(message)
                pchash = message[1:1 + message[0]].decode()
                await page.send(json.dumps({"type": "frameshown", "pchash": pchash}))
        return got

    async def scenario():
        async with Pc(shop, certs, "PC-01") as one, Pc(shop, certs, "PC-02") as two:
            page = await logged_in_page(shop, certs)
            await next_of(page, "shop")
            await one.frame(b"\xff\xd8one")
            await two.frame(b"\xff\xd8two")
            assert sorted(await frames(page, 2)) == sorted([
                operator_console.frame_message(one.pchash, b"\xff\xd8one"),
                operator_console.frame_message(two.pchash, b"\xff\xd8two")])
            await page.send(json.dumps({"type": "open", "pchash": two.pchash}))
            await next_of(page, "state")
            await one.frame(b"\xff\xd8one again")
            await two.frame(b"\xff\xd8two again")
            assert await frames(page, 1) == [operator_console.frame_message(two.pchash, b"\xff\xd8two again")]
            # Viewer presence now goes to the opened PC alone.
            with pytest.raises(asyncio.TimeoutError):
                while True:
                    await next_of(one.ws, "setisviewing", timeout=2.5)
            await page.close()
    run(scenario())


def test_a_command_reaches_only_the_pc_it_names(shop, certs):
    async def scenario():
        async with Pc(shop, certs, "PC-01") as one, Pc(shop, certs, "PC-02") as two:
            page = await logged_in_page(shop, certs, open_pc=two.pchash)
            await page.send(json.dumps({"type": "command", "pchash": two.pchash, "command": "cmdsetvolume",
                                        "fields": {"volume": 30}}))
            await page.send(json.dumps({"type": "kill", "pchash": two.pchash, "pid": 42}))
            to_two, to_one = await asyncio.gather(two.commands(2), one.commands(2))
            assert [(m["action"], m["pctoken"]) for m in to_two] == [("cmdcommand", two.token),
                                                                     ("killprocess", two.token)]
            assert to_two[0]["data"] == {"volumevalue": 0.3} and to_two[1]["pid"] == 42
            assert to_one == []
            # A PC that is not connected takes nothing, and the page is told.
            three = shop.hashes["PC-03"]
            await page.send(json.dumps({"type": "command", "pchash": three, "command": "cmdpoweroff"}))
            assert "not connected" in (await next_of(page, "error"))["text"]
            await page.close()
    run(scenario())


def test_a_message_to_every_pc_goes_to_each_connected_one_and_each_card_says_how_far_it_got(shop, certs):
    async def scenario():
        async with Pc(shop, certs, "PC-01") as one, Pc(shop, certs, "PC-02") as two:
            page = await logged_in_page(shop, certs)
            fields = {"title": "Closing time", "message": "<p>The shop closes in 10 minutes</p>"}
            await page.send(json.dumps({"type": "broadcast", "fields": fields}))
            got_one, got_two = await asyncio.gather(one.commands(1.5), two.commands(1.5))
            for got, pc in ((got_one, one), (got_two, two)):
                assert got == [{"action": "cmdcommand", "userhash": shop.account.userhash, "pctoken": pc.token,
                                "command": "cmdsendmessage", "data": fields}]
            cards = by_name(await cards_when(page, lambda cs: all(took(cs, n) not in (None, "sending") for n in NAMES)))
            assert cards["PC-01"]["message"]["state"] == "sent"
            assert cards["PC-02"]["message"]["state"] == "sent"
            assert cards["PC-03"]["message"]["state"] == "offline"
            # The PC's task list names the message window in the foreground: it is on the PC's screen.
            await one.send("updatetasklist", tasklist=json.dumps([
                {"program_name": "quillaneservice.exe", "pid": 9, "cpu_usage": 0, "mem_usage": 1,
                 "active": "Closing time"}]))
            cards = by_name(await cards_when(page, lambda cs: took(cs, "PC-01") == "on screen"))
            assert cards["PC-02"]["message"]["state"] == "sent"
            await page.close()
    run(scenario())


def test_a_message_whose_connection_ends_first_is_said_to_have_failed(shop, certs, monkeypatch):
    async def scenario():
        async with Pc(shop, certs, "PC-01"), Pc(shop, certs, "PC-02") as two:
            page = await logged_in_page(shop, certs)
            gone = next(c.id for c in shop.relay.connections() if two.pchash in c.path and c.open)
            send = shop.relay.send_on_loop

            async def drops_first(conn_id, text):
                # PC-02's connection drops just as the message is on its way to it.
                if conn_id == gone and "cmdsendmessage" in text:
                    shop.relay._open_websocket(conn_id).transport.abort()
                    await asyncio.sleep(0.2)
                await send(conn_id, text)
            monkeypatch.setattr(shop.relay, "send_on_loop", drops_first)
            await page.send(json.dumps({"type": "broadcast", "fields": {"title": "T", "message": "m"}}))
            cards = by_name(await cards_when(page, lambda cs: all(took(cs, n) not in (None, "sending")
                                                                  for n in ("PC-01", "PC-02"))))
            assert cards["PC-01"]["message"]["state"] == "sent"
            assert cards["PC-02"]["message"]["state"] == "failed"
            await page.close()
    run(scenario())


def test_a_pc_whose_messages_are_refused_leaves_the_other_pcs_alone(shop, certs):
    async def scenario():
        async with Pc(shop, certs, "PC-01") as good, Pc(shop, certs, "PC-02") as bad:
            page = await logged_in_page(shop, certs, open_pc=good.pchash)
            await next_of(page, "state")
            for _ in range(operator_console.LOG_LENGTH + 50):
                await bad.ws.send("not json")
            await good.send("updatescreentime")
            await bad.ws.send("x" * (8 * 1024 * 1024 + 1))
            with pytest.raises(websockets.ConnectionClosed):
                while True:
                    await asyncio.wait_for(bad.ws.recv(), 10)
            assert bad.ws.close_code == 1009
            # The good PC's log has its own entries, its presence and frames go on, and its page hears nothing
            # of the other PC.
            await good.frame(b"\xff\xd8still here")
            message = await asyncio.wait_for(page.recv(), 5)
            while not isinstance(message, bytes):
                value = json.loads(message)
                assert value.get("pchash") in (None, good.pchash), value
                message = await asyncio.wait_for(page.recv(), 5)
            assert message == operator_console.frame_message(good.pchash, b"\xff\xd8still here")
            await next_of(good.ws, "setisviewing", timeout=3)
            good_log = shop.console.records[good.pchash].log
            assert any(e["action"] == "updatescreentime" for e in good_log)
            assert all(e["pchash"] == good.pchash for e in good_log)
            assert len(shop.console.records[bad.pchash].log) == operator_console.LOG_LENGTH
            await page.close()
    run(scenario())
