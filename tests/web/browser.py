#!/usr/bin/env python3
"""Drives Debian's headless chromium through the DevTools protocol on a pipe (no port, no
websocket): loads a page at a phone's width and runs steps in order.

  browser.py URL STEP...
    --wait ID=TEXT     until the element with that id has exactly that text (20 s)
    --wait-not ID=TEXT until it has another text
    --run CMD          runs a shell command
    --screenshot FILE  saves a PNG of the whole page
    --print ID         prints the element's text

Exit 0 when every step held, 1 with the DOM's texts otherwise."""
import base64, json, os, shutil, subprocess, sys, tempfile, time

WIDTH, HEIGHT = 390, 844


class Chromium:
    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="tarnovit-chromium-")
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--remote-debugging-pipe", "--user-data-dir=" + self.profile]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")

        def fds():
            # Through spare copies: dup2 onto the same number would keep close-on-exec.
            r, w = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen([shutil.which("chromium") or "/usr/bin/chromium"] + flags + ["about:blank"],
                                     preexec_fn=fds, pass_fds=(), stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buf = b""
        self.next_id = 0
        self.session = None

    def send(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        while True:
            while b"\0" not in self.buf:
                chunk = os.read(self.from_browser, 1 << 20)
                if not chunk:
                    raise RuntimeError("chromium closed the pipe")
                self.buf += chunk
            raw, self.buf = self.buf.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})

    def open(self, url):
        target = self.send("Target.createTarget", {"url": "about:blank"}, session=False)["targetId"]
        self.session = self.send("Target.attachToTarget", {"targetId": target, "flatten": True},
                                 session=False)["sessionId"]
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 2, "mobile": True})
        self.send("Page.enable")
        self.send("Page.navigate", {"url": url})

    def text(self, element_id):
        r = self.send("Runtime.evaluate", {"expression":
            "(() => { const e = document.getElementById(%s); return e ? e.textContent : null; })()"
            % json.dumps(element_id), "returnByValue": True})
        return r.get("result", {}).get("value")

    def texts(self):
        r = self.send("Runtime.evaluate", {"expression":
            "JSON.stringify([...document.querySelectorAll('[id]')].map(e => [e.id, e.textContent.slice(0, 80)]))",
            "returnByValue": True})
        return r.get("result", {}).get("value")

    def screenshot(self, path):
        size = self.send("Runtime.evaluate", {"expression": "document.documentElement.scrollHeight",
                                              "returnByValue": True})["result"]["value"]
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": int(size), "deviceScaleFactor": 2, "mobile": True})
        time.sleep(0.5)
        data = self.send("Page.captureScreenshot", {"format": "png"})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))
        self.send("Emulation.setDeviceMetricsOverride",
                  {"width": WIDTH, "height": HEIGHT, "deviceScaleFactor": 2, "mobile": True})

    def close(self):
        try:
            self.send("Browser.close", session=False)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    url, steps = sys.argv[1], sys.argv[2:]
    browser = Chromium()
    try:
        browser.open(url)
        i = 0
        while i < len(steps):
            step, arg = steps[i], steps[i + 1]
            i += 2
            if step in ("--wait", "--wait-not"):
                element, want = arg.split("=", 1)
                deadline = time.time() + 20
                while True:
                    got = browser.text(element)
                    if (got == want) == (step == "--wait"):
                        break
                    if time.time() > deadline:
                        print("FAIL: #%s is %r, %s %r" % (element, got,
                              "wanted" if step == "--wait" else "wanted other than", want), file=sys.stderr)
                        print(browser.texts(), file=sys.stderr)
                        return 1
                    time.sleep(0.1)
            elif step == "--run":
                subprocess.run(arg, shell=True, check=True)
            elif step == "--screenshot":
                browser.screenshot(arg)
            elif step == "--print":
                print(browser.text(arg))
            else:
                print("unknown step " + step, file=sys.stderr)
                return 2
        return 0
    finally:
        browser.close()


if __name__ == "__main__":
    sys.exit(main())
