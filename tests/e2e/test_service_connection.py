"""The service end to end: registration wait, relay list, failover with temp.json, an opened connection and
the relay protocol, with the real quillaneservice.exe under Wine against the stand-ins over real TLS."""

import json
import time
import urllib.parse

import pytest

from harness import SOURCE, wait_until

USERHASH = "uh-e2e"
PCHASH = "ph-e2e"


def registered_config(pchash=PCHASH, whatpcid="pchash"):
    return {"userhash": USERHASH, "username": "operator", "pchash": pchash, "whatpcid": whatpcid}


def attempts(relays):
    """Every connection attempt the relays saw (refused ones too), in time order, as relay indexes."""
    seen = [(c.opened_at, i) for i, r in enumerate(relays) for c in r.connections()]
    return [i for _, i in sorted(seen)]


def wait_attempts(relays, count, timeout):
    return wait_until(lambda: len(attempts(relays)) >= count and attempts(relays), timeout,
                      what=f"{count} connection attempts")


def query_of(connection):
    return urllib.parse.urlsplit(connection.path).query


def heartbeats(server, conn_id):
    return [m for m in server.messages(conn_id) if m.json().get("action") == "updatescreentime"]


def setup_list(webservice, relays):
    webservice.set_serverlist([{"servername": r.url("/ws")} for r in relays])


def test_waits_for_registration_then_connects_to_the_first_relay(webservice, relays, appdata, run_service):
    servers = relays(3)
    setup_list(webservice, servers)
    appdata.write("config.json", registered_config(pchash=None))
    service = run_service()

    time.sleep(3)
    assert webservice.requests == [], "nobody is contacted while the PC is not registered"
    assert attempts(servers) == []
    assert appdata.json("temp.json") == {"reconnectcount": 0, "wsurl": ""}

    registered_at = time.monotonic()
    appdata.write("config.json", registered_config())
    connection = servers[0].wait_for_connection(timeout=10)
    assert connection.opened_at - registered_at < 4
    assert attempts(servers)[0] == 0, "a PC registered during the wait tries the list's first relay first"
    request = webservice.requests[0]
    assert request.endpoint == "getserverlists.php"
    assert request.members == [("userhash", USERHASH)]
    assert service.process.poll() is None


def test_fresh_install_fails_over_through_the_list(webservice, relays, appdata, run_service):
    servers = relays(3)
    for r in servers:
        r.refuse("reject", status=503)
    setup_list(webservice, servers)
    appdata.write("config.json", registered_config())
    run_service()

    order = wait_attempts(servers, 5, timeout=20)
    assert order[:5] == [1, 2, 0, 1, 2]
    # Every attempt is counted and remembered with the relay it went to.
    def temp_matches():
        temp = appdata.json("temp.json")
        return temp and temp["reconnectcount"] >= 16 and temp
    temp = wait_until(temp_matches, 10, what="temp.json after five attempts")
    assert temp["wsurl"] in [r.url("/ws") for r in servers]


def test_restart_with_a_remembered_relay_tries_it_nine_times_first(webservice, relays, appdata, run_service):
    servers = relays(3)
    remembered = relays(1)[0]
    for r in servers + [remembered]:
        r.refuse("reject", status=503)
    setup_list(webservice, servers)
    appdata.write("config.json", registered_config())
    appdata.write("temp.json", {"reconnectcount": 0, "wsurl": remembered.url("/ws")})
    run_service()

    everyone = servers + [remembered]
    # Eleven attempts with a second's pause after each take about 12 s; the guard leaves room for a loaded
    # 2-processor machine running other scenarios beside this one (seen to need more than 30 s).
    order = wait_attempts(everyone, 11, timeout=60)
    assert order[:11] == [3] * 9 + [0, 1]


def test_an_opened_connection(webservice, relays, appdata, run_service):
    server = relays(1)[0]
    setup_list(webservice, [server])
    appdata.write("config.json", registered_config(whatpcid="ipaddress"))
    run_service()

    connection = server.wait_for_connection(timeout=15)
    def count_zero():
        temp = appdata.json("temp.json")
        return temp == {"reconnectcount": 0, "wsurl": server.url("/ws")} and temp
    wait_until(count_zero, 5, what="temp.json with count 0")

    pairs = [p.split("=", 1) for p in query_of(connection).split("&")]
    names = [p[0] for p in pairs]
    assert names == ["source", "userhash", "ipaddress", "pchash", "whatpcid", "wsurl"]
    values = dict(pairs)
    assert values["source"] == SOURCE
    assert values["userhash"] == USERHASH
    assert values["pchash"] == PCHASH
    assert values["whatpcid"] == "ipaddress"
    assert values["wsurl"] == server.url("/ws"), "the relay URL goes into the query unescaped"
    assert len(values["ipaddress"].split(".")) == 4

    info = server.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", timeout=10)
    assert info.text == '{"action": "sendpcinfo", "pctoken": "", "userhash": "uh-e2e", "pcinfo": {"version": "2024.08.26"}}'

    beats = wait_until(lambda: len(heartbeats(server, connection.id)) >= 4 and heartbeats(server, connection.id)[:4],
                       15, what="four heartbeats")
    assert beats[0].text == '{"action": "updatescreentime", "pctoken": "", "userhash": "uh-e2e"}'
    gaps = [b.time - a.time for a, b in zip(beats, beats[1:])]
    assert all(1.5 < gap < 3.0 for gap in gaps), gaps


def heartbeats_after(server, conn_id, since):
    return [m for m in heartbeats(server, conn_id) if m.time > since]


def test_protocol_token_adoption_and_drops(webservice, relays, appdata, run_service):
    server = relays(1)[0]
    setup_list(webservice, [server])
    appdata.write("config.json", registered_config())
    service = run_service()
    conn = server.wait_for_connection(timeout=15).id
    server.wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", timeout=10)

    # A token for another account changes nothing.
    server.send(conn, json.dumps({"action": "pctoken", "userhash": "someone-else", "pctoken": "T-other"}))
    # The token for this account is adopted and carried by the next messages.
    sent_at = time.monotonic()
    server.send(conn, json.dumps({"action": "pctoken", "userhash": USERHASH, "pctoken": "T1"}))
    beat = wait_until(lambda: [m for m in heartbeats_after(server, conn, sent_at) if '"T1"' in m.text], 6,
                      what="a heartbeat with the new token")[0]
    assert beat.text == '{"action": "updatescreentime", "pctoken": "T1", "userhash": "uh-e2e"}'
    assert not any("T-other" in m.text for m in server.messages(conn))

    # Malformed messages are dropped with a diagnostic line; the service goes on.
    before = len(service.lines())
    for text in ["not json", "[1, 2]", json.dumps({"action": "setisviewing", "pctoken": "T1"}),
                 json.dumps({"userhash": USERHASH, "pctoken": "T1"})]:
        server.send(conn, text)
    wait_until(lambda: len(service.lines()) >= before + 4, 5, what="four diagnostic lines")

    # Wrong token and unknown actions: dropped silently.
    quiet_from = len(service.lines())
    server.send(conn, json.dumps({"action": "setisviewing", "userhash": USERHASH, "pctoken": "T2"}))
    server.send(conn, json.dumps({"action": "", "userhash": USERHASH, "pctoken": "T1"}))
    server.send(conn, json.dumps({"action": "nosuchaction", "userhash": USERHASH, "pctoken": "T1"}))
    mark = time.monotonic()
    wait_until(lambda: heartbeats_after(server, conn, mark), 5, what="a heartbeat after the drops")
    assert len(service.lines()) == quiet_from
    assert service.process.poll() is None
    actions = {m.json().get("action") for m in server.messages(conn)}
    assert actions <= {"sendpcinfo", "updatescreentime", "setpcisalive", "updateresourceusage", "updatetasklist",
                       "screenshot"}

    # A token nested far deeper than any relay sends is refused with one line, before it is parsed, and the
    # connection goes on handling messages.
    before = len(service.lines())
    deep = "[" * 30000 + "]" * 30000
    server.send(conn, '{"action": "pctoken", "userhash": "%s", "pctoken": %s}' % (USERHASH, deep))
    refusal = wait_until(lambda: service.lines()[before:], 5, what="the refusal of the deep message")
    assert refusal == ["Dropped a relay message: the text is JSON nested deeper than 32 levels"]
    sent_at = time.monotonic()
    server.send(conn, json.dumps({"action": "pctoken", "userhash": USERHASH, "pctoken": "T3"}))
    wait_until(lambda: [m for m in heartbeats_after(server, conn, sent_at) if '"T3"' in m.text], 6,
               what="a heartbeat with the token sent after the deep message")
    assert service.process.poll() is None


def test_a_dropped_connection_is_retried_at_once_on_the_same_relay(webservice, relays, appdata, run_service):
    servers = relays(2)
    setup_list(webservice, servers)
    appdata.write("config.json", registered_config())
    appdata.write("temp.json", {"reconnectcount": 0, "wsurl": servers[1].url("/ws")})
    run_service()
    first = servers[1].wait_for_connection(timeout=15)
    servers[1].wait_for_message(lambda m: m.json().get("action") == "sendpcinfo", timeout=10)
    # A connection that ends within a second of its start is followed by a second's pause (a relay that
    # accepts and closes at once must not make the loop spin); this one has lived longer than that.
    wait_until(lambda: time.monotonic() - first.opened_at > 1.5, 5, what="the first connection to age")

    servers[1].drop(first.id)
    second = servers[1].wait_for_connection(index=1, timeout=10)
    assert second.opened_at - servers[1].connection(first.id).closed_at < 2
    assert [c for c in servers[0].connections()] == []


def test_the_supervisor_retries_the_relay_list_every_five_seconds(webservice, relays, appdata, run_service):
    server = relays(1)[0]
    webservice.script("getserverlists.php", body={"status": "error"})
    appdata.write("config.json", registered_config())
    run_service()

    wait_until(lambda: len(webservice.requests) >= 1, 10, what="the first relay-list request")
    first_at = time.monotonic()
    wait_until(lambda: len(webservice.requests) >= 2, 10, what="a second relay-list request")
    assert 4.0 < time.monotonic() - first_at < 6.5
    assert server.connections() == [], "no relay is contacted before the list arrives"
    webservice.script("getserverlists.php", serverlist=[{"servername": server.url("/ws")}])
    server.wait_for_connection(timeout=10)
    assert all(r.endpoint == "getserverlists.php" for r in webservice.requests)


@pytest.mark.parametrize("case", ["no deployment", "deployment without url", "config not JSON",
                                  "settings value refused", "file in the way"])
def test_start_up_failures_end_the_service_with_one_line(case, program, appdata, run_service):
    if case == "no deployment":
        (program.path / "deployment.json").unlink()
        expected = "deployment.json"
    elif case == "deployment without url":
        program.write_deployment({"serverlistpassphrase": "x" * 22, "serverlistiv": "00" * 16, "source": "s"})
        expected = "url"
    elif case == "config not JSON":
        appdata.write("config.json", '{"userhash": ')
        expected = "config.json"
    elif case == "settings value refused":
        appdata.write("config.json", registered_config())
        appdata.write("pcsettings.json", {"screenshotfps": "fast"})
        expected = "pcsettings.json"
    else:
        appdata.dir.rmdir()
        appdata.dir.write_text("in the way")
        expected = "Quillane"
    service = run_service()
    code = service.wait_exit(timeout=20)
    assert code != 0
    assert any(expected in line for line in service.lines()), service.output()
