"""The demo account behind the stand-in web service: one operator, the PCs registered under it, its macros.

With an account the web service answers as a real one would: login.php checks the user name and password and
issues a fresh token (which makes the one before invalid), savepc.php registers or renames a PC under that
token, getpcname.php finds a registered PC by its pchash, macros.php lists the account's macros, and
getserverlists.php answers only for the account's userhash. Nothing here is compiled into the product: the
password is chosen by whoever makes the account (scripts/demo makes a random one per run).
"""

import hmac
import secrets
import threading


class DemoAccount:
    def __init__(self, username, password, macros=()):
        self.username = username
        self._password = password
        self.userhash = secrets.token_hex(8)
        self.macros = list(macros)
        self._token = None
        self._pcs = {}  # pchash -> {"pcname": ..., "ipaddress": ...}
        self._lock = threading.Lock()

    @property
    def password(self):
        return self._password

    def checks(self, username, password):
        """Whether the user name and password are this account's (compared in constant time)."""
        return hmac.compare_digest(str(username).encode(), self.username.encode()) and \
            hmac.compare_digest(str(password).encode(), self._password.encode())

    def pcs(self):
        with self._lock:
            return {pchash: dict(pc) for pchash, pc in self._pcs.items()}

    def add_pc(self, pcname, ipaddress=""):
        """Registers a PC as savepc.php "new" does; gives its pchash."""
        with self._lock:
            pchash = secrets.token_hex(8)
            self._pcs[pchash] = {"pcname": pcname, "ipaddress": ipaddress}
            return pchash

    def has_pc(self, pchash):
        with self._lock:
            return bool(pchash) and pchash in self._pcs

    def reply(self, endpoint, members):
        """The reply body of `endpoint` for the request `members` (a dict), or None for an unknown endpoint.
        The relay list is the web service's own: getserverlists.php gives "serverlist" when it may have it."""
        handler = getattr(self, "_" + endpoint.replace(".php", ""), None) if endpoint.endswith(".php") else None
        if handler is None:
            return None
        with self._lock:
            return handler(members)

    def _valid_token(self, members):
        return self._token is not None and hmac.compare_digest(members.get("usertoken", "").encode(),
                                                               self._token.encode())

    def _login(self, members):
        if not self.checks(members.get("username", ""), members.get("password", "")):
            return {"status": "failed", "message": "wrong user name or password"}
        self._token = secrets.token_hex(16)
        return {"status": "success", "userhash": self.userhash, "token": self._token}

    def _getpcname(self, members):
        pc = self._pcs.get(members.get("pchash", ""))
        if members.get("userhash") != self.userhash or pc is None:
            return {"status": "nopc"}
        return {"status": "success", "pcname": pc["pcname"], "pchash": members["pchash"]}

    def _savepc(self, members):
        if not self._valid_token(members) or members.get("userhash") != self.userhash:
            return {"status": "invalidtoken"}
        pchash = members.get("pchash", "")
        if members.get("what") != "new" and pchash in self._pcs:
            self._pcs[pchash]["pcname"] = members.get("pcname", "")
        else:
            pchash = secrets.token_hex(8)
            self._pcs[pchash] = {"pcname": members.get("pcname", ""), "ipaddress": members.get("ipaddress", "")}
        return {"status": "success", "pchash": pchash}

    def _macros(self, members):
        if not self._valid_token(members):
            return {"status": "invalidtoken"}
        return {"status": "success", "data": [{"macroname": name} for name in self.macros]}

    def _getserverlists(self, members):
        if members.get("userhash") != self.userhash:
            return {"status": "error"}
        return "serverlist"
