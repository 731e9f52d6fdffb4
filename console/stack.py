"""The local operator stack: the web service with the demo account, a relay, and the operator console.

    stack = OperatorStack(certdir, account, intercept_log=None).start()
    stack.webservice.base_url     # what the PC's deployment.json names
    stack.console.url             # the console page, https://localhost:PORT/
    stack.stop()

All three serve HTTPS or WSS on 127.0.0.1 with the "localhost" certificate of the test CA in `certdir`
(testca.py), which the demo's Wine prefix trusts. The relay is the tests' stand-in relay (relay.Relay) with
the console as its listener; the console's page server runs on the relay's loop.
"""

import os

import relay as relay_module
import webservice as webservice_module
from operator_console import Console


class OperatorStack:
    def __init__(self, certdir, account, intercept_log=None, console_port=0):
        self.cert = (os.path.join(certdir, "localhost.pem"), os.path.join(certdir, "localhost.key"))
        self.account = account
        self.console_port = console_port
        self.webservice = webservice_module.WebService(*self.cert, account=account)
        self.console = Console(account, None, intercept_log)
        # Screenshots for hours: the relay keeps none of them; the console sees each one as it comes.
        self.relay = relay_module.Relay(*self.cert, listener=self.console, keep_messages=False,
                                        admit=self.console.admit)
        self.console.relay = self.relay

    def start(self):
        self.webservice.start()
        try:
            self.relay.start()
            self.webservice.set_serverlist([{"servername": self.relay.url("/ws")}])
            self.relay.run_on_loop(self.console.serve(*self.cert, port=self.console_port))
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        if self.relay.running:
            self.relay.run_on_loop(self.console.shutdown())
            self.relay.stop()
        self.webservice.stop()
