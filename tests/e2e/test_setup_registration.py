"""The road of a registration: the service waits on a new PC, the setup application registers it, the service
connects with the identity the setup stored, and "Restart Service" ends it and starts it again."""

import time
import urllib.parse

from harness import wait_until
from setup_ui import Driver, message_box


def query(connection):
    return dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(connection.path).query))


def test_the_setup_registers_the_pc_and_the_waiting_service_connects(webservice, relays, appdata, run_service,
                                                                     run_setup):
    (relay,) = relays(1)
    webservice.set_serverlist([{"servername": relay.url("/ws")}])
    ui = Driver()
    service = run_service()
    time.sleep(2)
    assert webservice.requests == [] and relay.connections() == [], "an unregistered PC contacts nobody"

    run_setup()
    login = ui.wait_window("QuillaneLogin")
    user, secret = login.controls("Edit")
    login.set_text(user, "operator")
    login.set_text(secret, "secret")
    login.click("Login")
    assert message_box(ui, "Success") == "PC name updated!"
    home = ui.wait_window("QuillaneHome")
    assert appdata.json("config.json")["pchash"] == "test-pchash"

    first = relay.wait_for_connection(0, timeout=40)
    identity = query(first)
    assert (identity["userhash"], identity["pchash"], identity["whatpcid"]) == ("test-userhash", "test-pchash",
                                                                                "pchash")
    assert webservice.requests[-1].endpoint == "getserverlists.php"

    home.click("Restart Service")
    assert service.wait_exit(40) is not None, "the running service was ended"
    second = relay.wait_for_connection(1, timeout=30)
    assert query(second)["pchash"] == "test-pchash"
    wait_until(lambda: len(ui.processes("quillaneservice.exe")) == 1, 40, what="one service running")
