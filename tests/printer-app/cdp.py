#!/usr/bin/env python3
"""Drives a headless Chromium over its DevTools protocol (standard library
only): open a page, run a script in it, take a screenshot.

  cdp.py PROFILE_DIR COMMANDS_FILE

PROFILE_DIR is the browser's new, empty --user-data-dir; each line of
COMMANDS_FILE is one of
  open URL              load the page and wait for it
  shot FILE.png         screenshot of the page
  eval SCRIPT           run SCRIPT in the page (a form submission loads the
                        next page; it is waited for)
  expect TEXT           the page's text must contain TEXT
"""
import base64, json, os, socket, struct, subprocess, sys, time, urllib.request


class Socket:
    def __init__(self, url):
        rest = url[len("ws://"):]
        hostport, path = rest.split("/", 1)
        host, port = hostport.split(":")
        self.s = socket.create_connection((host, int(port)), timeout=60)
        key = base64.b64encode(os.urandom(16)).decode()
        self.s.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.s.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("no websocket: %r" % head)
        self.next_id = 0

    def _read(self, n):
        data = b""
        while len(data) < n:
            chunk = self.s.recv(n - len(data))
            if not chunk:
                raise RuntimeError("browser closed the connection")
            data += chunk
        return data

    def _frame(self):
        message = b""
        while True:
            b0, b1 = self._read(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._read(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._read(8))[0]
            message += self._read(n)
            if b0 & 0x80:
                return message

    def call(self, method, **params):
        self.next_id += 1
        payload = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        header = bytes([0x81])
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)
        self.s.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
        while True:
            reply = json.loads(self._frame())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})


def wait_loaded(ws, previous_url=None):
    for _ in range(300):
        state = ws.call("Runtime.evaluate", expression="[document.readyState, location.href]", returnByValue=True)
        ready, href = state["result"]["value"]
        if ready == "complete" and href != previous_url:
            return
        time.sleep(0.1)
    raise RuntimeError("the page did not load")


def main():
    profile, commands = sys.argv[1], sys.argv[2]
    args = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=1100,1400", "about:blank"]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    browser = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=open(os.path.join(profile, "..", "chromium.log"), "w"))
    try:
        port_file = os.path.join(profile, "DevToolsActivePort")
        for _ in range(300):
            if os.path.exists(port_file) and len(open(port_file).read().split()) >= 2:
                break
            time.sleep(0.1)
        port = open(port_file).read().split()[0]
        pages = []
        for _ in range(100):
            pages = [t for t in json.load(urllib.request.urlopen("http://127.0.0.1:%s/json/list" % port))
                     if t["type"] == "page"]
            if pages:
                break
            time.sleep(0.1)
        ws = Socket(pages[0]["webSocketDebuggerUrl"])
        ws.call("Page.enable")
        ws.call("Runtime.enable")
        for line in open(commands):
            line = line.rstrip("\n")
            if not line.strip():
                continue
            verb, _, arg = line.partition(" ")
            if verb == "open":
                ws.call("Page.navigate", url=arg)
                time.sleep(0.2)
                wait_loaded(ws)
            elif verb == "shot":
                png = base64.b64decode(ws.call("Page.captureScreenshot", format="png")["data"])
                open(arg, "wb").write(png)
            elif verb == "eval":
                before = ws.call("Runtime.evaluate", expression="location.href", returnByValue=True)["result"]["value"]
                ws.call("Runtime.evaluate", expression=arg)
                time.sleep(0.5)
                wait_loaded(ws)
            elif verb == "expect":
                text = ws.call("Runtime.evaluate", expression="document.body.innerText", returnByValue=True)
                if arg not in text["result"]["value"]:
                    print("FAIL: the page does not say %r" % arg)
                    return 1
            else:
                raise RuntimeError("unknown command " + verb)
        return 0
    finally:
        browser.terminate()
        try:
            browser.wait(10)
        except subprocess.TimeoutExpired:
            browser.kill()


if __name__ == "__main__":
    sys.exit(main())
