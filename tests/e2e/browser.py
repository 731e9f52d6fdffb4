"""Headless Chromium driven through its DevTools protocol, for the console's scenarios.

    with Browser(tmp_path, ca_pem) as browser:
        browser.open("https://localhost:PORT/")
        browser.evaluate("document.title")            # the value, awaited when it is a promise
        browser.wait_for("document.querySelector('#main').hidden === false", 10)
        browser.screenshot("console.png")

The test CA is trusted in an NSS database of a private HOME only (the machine's own store never sees it), the
profile is fresh, and the browser is ended when the block ends. Chromium's own --screenshot does not wait for
WebSocket data, so pictures are taken over the protocol once the page shows what the test waits for.
"""

import asyncio
import base64
import json
import os
import shutil
import signal
import subprocess
import threading
import urllib.request
from pathlib import Path

import websockets

from harness import wait_until

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class Browser:
    def __init__(self, folder, ca_pem, width=1280, height=800):
        self.folder = Path(folder)
        self.home = self.folder / "home"
        self.profile = self.folder / "profile"
        self.width, self.height = width, height
        nssdb = self.home / ".pki" / "nssdb"
        nssdb.mkdir(parents=True, exist_ok=True)
        self.profile.mkdir(parents=True, exist_ok=True)
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        env["HOME"] = str(self.home)
        for args in (["-N", "--empty-password"], ["-A", "-t", "C,,", "-n", "quillane-test-ca", "-i", str(ca_pem)]):
            subprocess.run(["certutil", "-d", f"sql:{nssdb}", *args], check=True, env=env,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        command = [CHROMIUM, "--headless", "--disable-gpu", "--disable-background-networking",
                   "--disable-component-update", "--disable-sync", "--no-first-run", "--no-default-browser-check",
                   f"--user-data-dir={self.profile}", "--remote-debugging-port=0",
                   f"--window-size={width},{height}", "about:blank"]
        if os.geteuid() == 0:
            command.insert(1, "--no-sandbox")  # Chromium refuses to run as root with its sandbox
        self._log = open(self.folder / "chromium.log", "ab")
        # A session of its own: its renderer and helper processes are ended with it, all at once.
        self.process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=self._log,
                                        stderr=self._log, start_new_session=True)
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="devtools", daemon=True)
        self._thread.start()
        self._next_id = 0
        self._pending = {}
        self._socket = None
        try:
            port = self._devtools_port()
            self._call(self._connect(port))
            self.send("Page.enable")
            self.send("Runtime.enable")
            self.resize(width, height)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _devtools_port(self):
        active = self.profile / "DevToolsActivePort"
        wait_until(lambda: active.exists() and active.read_text().strip(), 30, interval=0.1,
                   what="Chromium's DevTools port")
        return int(active.read_text().split()[0])

    async def _connect(self, port):
        def targets():
            with urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list", timeout=10) as reply:
                return json.load(reply)

        page = next(t for t in await self._loop.run_in_executor(None, targets) if t["type"] == "page")
        self._socket = await websockets.connect(page["webSocketDebuggerUrl"], max_size=None, ping_interval=None)
        self._reader = asyncio.ensure_future(self._read())

    async def _read(self):
        async for text in self._socket:
            message = json.loads(text)
            future = self._pending.pop(message.get("id"), None)
            if future is not None and not future.done():
                future.set_result(message)

    async def _request(self, method, params):
        self._next_id += 1
        future = self._loop.create_future()
        self._pending[self._next_id] = future
        await self._socket.send(json.dumps({"id": self._next_id, "method": method, "params": params}))
        return await asyncio.wait_for(future, 60)

    def _call(self, coroutine):
        return asyncio.run_coroutine_threadsafe(coroutine, self._loop).result(90)

    def send(self, method, **params):
        reply = self._call(self._request(method, params))
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply.get("result", {})

    # What the tests use.

    def resize(self, width, height, mobile=False):
        self.send("Emulation.setDeviceMetricsOverride", width=width, height=height, deviceScaleFactor=1,
                  mobile=mobile)

    def open(self, url):
        self.send("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete' && location.href.startsWith('http')", 20)

    KEYS = {"Tab": (9, ""), "Enter": (13, "\r"), "Space": (32, " ")}

    def type(self, text):
        """Text into the focused element, as a keyboard's characters arrive."""
        self.send("Input.insertText", text=text)

    def press(self, key, shift=False):
        """One named key (Tab, Enter, Space) pressed and released on the focused element."""
        code, text = self.KEYS[key]
        down = {"type": "keyDown", "key": " " if key == "Space" else key, "code": key,
                "windowsVirtualKeyCode": code, "modifiers": 8 if shift else 0}
        if text:
            down["text"] = text
        self.send("Input.dispatchKeyEvent", **down)
        self.send("Input.dispatchKeyEvent", **dict(down, type="keyUp", text=""))

    def focused(self):
        return self.evaluate("document.activeElement && (document.activeElement.id || document.activeElement.textContent)")

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, awaitPromise=True, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what=None):
        return wait_until(lambda: self.evaluate(expression), timeout, interval=0.2, what=what or expression)

    def screenshot(self, path, full_page=False):
        params = {"format": "png"}
        if full_page:
            size = self.evaluate("[document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
            params["clip"] = {"x": 0, "y": 0, "width": size[0], "height": size[1], "scale": 1}
            params["captureBeyondViewport"] = True
        data = self.send("Page.captureScreenshot", **params)["data"]
        Path(path).write_bytes(base64.b64decode(data))
        return path

    def close(self):
        if self._socket is not None:
            try:
                self._call(self._socket.close())
            except Exception:
                pass
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(5)
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(self.process.pid, sig)
            except ProcessLookupError:
                break
            try:
                self.process.wait(10)
                break
            except subprocess.TimeoutExpired:
                pass
        try:  # helpers that outlived the main process
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self._log.close()
