#!/usr/bin/env python3
"""End-to-end run of the real program: store sites, update endpoint, printers, tray.

Runs inside the private namespaces that tests/e2e/run sets up (mount and network), on the
Xvfb session and with the private CUPS daemon of that script. Usage: harness.py VARNIX
"""
import base64
import ctypes
import html
import http.server
import json
import os
import queue
import re
import shutil
import signal
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(HERE, "..", "support")
PAGES = os.path.join(HERE, "pages")
WAIT = 30  # seconds: the limit of every wait below


def settings():
    values = {}
    with open(os.path.join(HERE, "settings")) as f:
        for line in f:
            m = re.match(r"(\w+)=(.*)", line.strip())
            if m:
                values[m.group(1)] = re.sub(r"\$(\w+)", lambda v: values[v.group(1)], m.group(2))
    return values


S = settings()
BASE = S["E2E_STORE_BASE_DOMAIN"]
STORE_HOST = "kessick." + BASE
UPDATE_HOST = S["E2E_UPDATE_HOST"]
APP_ID = S["E2E_APP_IDENTIFIER"]
MAKER_HOST = S["E2E_MAKER_SITE_HOST"]
HOSTS = [STORE_HOST, BASE, UPDATE_HOST, MAKER_HOST]
with open(os.path.join(HERE, "..", "..", "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(varnix VERSION ([^ )]+)", f.read()).group(1)
SETTINGS_TITLE = "Varnix — Settings"
INSPECTOR = "127.0.0.1:9222"
QUEUES = {"documents": "e2e-documents", "labels": "e2e-labels"}

failures = []


def check(ok, what, detail=""):
    print("%s: %s%s" % ("ok" if ok else "FAILED", what, (" (%s)" % detail) if detail and not ok else ""), flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(predicate, seconds=WAIT, step=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, encoding="utf-8", timeout=WAIT, **kw).stdout


# --- namespace: loopback, host names and a trusted test authority -------------------------------

def make_certificates(work):
    ca_key, ca, key, csr, cert = (os.path.join(work, n) for n in ("ca.key", "ca.pem", "server.key", "server.csr", "server.pem"))
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("openssl", "req", "-x509", *ec, "-days", "2", "-subj", "/CN=Varnix end-to-end test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign",
        "-keyout", ca_key, "-out", ca)
    run("openssl", "req", *ec, "-subj", "/CN=" + STORE_HOST, "-keyout", key, "-out", csr)
    ext = os.path.join(work, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
                % ",".join("DNS:" + h for h in HOSTS))
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", cert)
    return ca, cert, key


def take_over_namespace(work, ca):
    # The mounts below must never reach the machine: only in namespaces of our own.
    outer = os.environ.get("E2E_OUTER_NAMESPACES", "").split()
    own = [os.readlink("/proc/self/ns/" + ns) for ns in ("mnt", "net")]
    if len(outer) != 2 or any(a == b for a, b in zip(own, outer)):
        sys.exit("harness: not in namespaces of its own; start it through tests/e2e/run")
    # Only this namespace sees these: its own loopback, hosts file and CA bundle.
    run("ip", "link", "set", "lo", "up")
    # Name look-ups that ask only for address families in use (WebKit's do) find nothing on a
    # machine with loopback alone: one more address, still on loopback, counts as IPv4 in use.
    run("ip", "addr", "add", "192.0.2.1/32", "dev", "lo")
    hosts = os.path.join(work, "hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost\n::1 localhost\n" + "".join("127.0.0.1 %s\n" % h for h in HOSTS))
    bundle = os.path.join(work, "ca-certificates.crt")
    with open(bundle, "w") as out, open("/etc/ssl/certs/ca-certificates.crt") as system, open(ca) as test:
        out.write(system.read() + "\n" + test.read())
    run("mount", "--bind", hosts, "/etc/hosts")
    run("mount", "--bind", bundle, "/etc/ssl/certs/ca-certificates.crt")


# --- the web: store sites, base domain, update endpoint ----------------------------------------

class Web:
    def __init__(self):
        self.reports = queue.Queue()
        self.next_urls = queue.Queue()
        self.files = {}  # update endpoint: path -> bytes
        self.start_page = "documents.html"  # what a store site's "/" shows

    def go(self, url):
        self.next_urls.put(url)

    def report(self, page, seconds=WAIT):
        try:
            while True:
                r = self.reports.get(timeout=seconds)
                if r["page"] == page:
                    return r
        except queue.Empty:
            return None


def handler_for(web):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, body=b"", kind="text/plain"):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
            if self.path == "/report":
                web.reports.put(json.loads(body))
                return self.answer(204)
            self.answer(404)

        def do_GET(self):
            host = (self.headers.get("Host") or "").split(":")[0]
            path = self.path.split("?")[0]
            if host == UPDATE_HOST:
                body = web.files.get(path)
                return self.answer(200, body, "application/octet-stream") if body is not None else self.answer(404)
            if path == "/next":
                try:
                    return self.answer(200, web.next_urls.get(timeout=20).encode())
                except queue.Empty:
                    return self.answer(204)
            if path == "/":
                path = "/page/" + web.start_page  # by default the store's start page prints at once
            if path.startswith("/page/"):
                name = os.path.basename(path)
                file = os.path.join(PAGES, name)
                if os.path.isfile(file):
                    with open(file, "rb") as f:
                        kind = "text/html" if name.endswith(".html") else "text/javascript"
                        return self.answer(200, f.read(), kind + "; charset=utf-8")
            self.answer(404)

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def get_request(self):
        sock, addr = self.socket.accept()
        if self.context:
            # The handshake runs in the request's thread, so one silent client cannot hold others.
            sock = self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        sys.stderr.write("e2e server: request failed: %s\n" % (sys.exc_info()[1],))


def start_web(web, cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    for port, tls in ((443, True), (80, False)):
        server = Server(("127.0.0.1", port), handler_for(web))
        server.context = context if tls else None
        threading.Thread(target=server.serve_forever, daemon=True).start()


# --- releases -----------------------------------------------------------------------------------

def publish(web, work, version, installer_record=None, tamper=False):
    """Puts a manifest for `version` on the update endpoint, with a signed test installer."""
    release = os.path.join(work, "release-%s" % version)
    record = installer_record or "/dev/null"
    with open(release, "w") as f:
        f.write("#!/bin/sh\n# Test installer: records its arguments.\nprintf '%%s\\n' \"$@\" >'%s.tmp' && mv '%s.tmp' '%s'\n"
                % (record, record, record))
    secret = os.path.join(HERE, "keys", "update-test.sec")
    run("minisign", "-S", "-s", secret, "-m", release, "-x", release + ".minisig", "-t", "e2e release " + version)
    with open(release, "rb") as f:
        body = f.read()
    with open(release + ".minisig", "rb") as f:
        signature = f.read()
    if tamper:
        body = body.replace(b"records", b"Records")
    web.files["/varnix/release-%s.sh" % version] = body
    web.files["/varnix/latest.json"] = json.dumps({
        "version": version,
        "notes": "end-to-end test release",
        "pub_date": "2026-01-01T00:00:00Z",
        "platforms": {"linux-x86_64": {"url": "https://%s/varnix/release-%s.sh" % (UPDATE_HOST, version),
                                       "signature": base64.b64encode(signature).decode()}},
    }).encode()


# --- the program --------------------------------------------------------------------------------

class Varnix:
    def __init__(self, binary, work, name, config=None, make_config=None, env=None, files=None):
        """config: a record to write as config.json; make_config: makes config.json from its path instead.
        `files` maps paths below the program's XDG_CONFIG_HOME to their text; `env` adds to its environment."""
        self.dir = os.path.join(work, name)
        self.config_home = os.path.join(self.dir, "config")
        self.config_dir = os.path.join(self.config_home, APP_ID)
        os.makedirs(self.dir)
        if config is not None or make_config is not None:
            os.makedirs(self.config_dir)
        if config is not None:
            with open(self.config_file, "w") as f:
                json.dump(config, f, indent=2)
        if make_config is not None:
            make_config(self.config_file)
        for path, text in (files or {}).items():
            path = os.path.join(self.config_home, path)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        # WebKit's remote inspector lists the address each web view shows.
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home, TMPDIR=self.dir, WEBKIT_INSPECTOR_HTTP_SERVER=INSPECTOR,
                   **(env or {}))
        self.out = open(os.path.join(self.dir, "stdout"), "w+")
        self.err = open(os.path.join(self.dir, "stderr"), "w+")
        self.proc = subprocess.Popen([binary], env=env, stdout=self.out, stderr=self.err, cwd=self.dir,
                                     start_new_session=True)

    @property
    def config_file(self):
        return os.path.join(self.config_dir, "config.json")

    def text(self, stream):
        if not stream.closed:
            stream.flush()
        with open(stream.name) as f:
            return f.read()

    def stdout(self):
        return self.text(self.out)

    def stderr(self):
        return self.text(self.err)

    def updater_lines(self, stream):
        return [l for l in self.text(stream).splitlines() if l.startswith("[updater]")]

    def own_error_lines(self):
        """Standard error without the libraries' own log messages (GLib's "** (varnix:PID): ...")."""
        return [l for l in self.stderr().splitlines() if l.strip() and not re.match(r"(\*\* )?\(varnix:\d+\)", l)]

    def wait(self, seconds=WAIT):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            if self.wait(5) is None:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.out.close()
        self.err.close()

    def tray(self, *item):
        return subprocess.run([sys.executable, os.path.join(SUPPORT, "tray-menu"), str(self.proc.pid), *item],
                              capture_output=True, text=True, timeout=WAIT)


def page_urls():
    """The addresses of the pages the program's web views show, from WebKit's remote inspector."""
    try:
        with urllib.request.urlopen("http://%s/" % INSPECTOR, timeout=2) as r:
            listing = r.read().decode()
    except OSError:
        return []
    return [html.unescape(u) for u in re.findall(r'<div class="targeturl">([^<]*)</div>', listing)]


def xprop(*args):
    return run("xprop", *args, env=dict(os.environ, LC_ALL="C.UTF-8"))  # else xprop escapes the title's dash


def windows():
    """(id, title) of each top-level window the window manager manages."""
    try:
        ids = re.findall(r"0x[0-9a-f]+", xprop("-root", "_NET_CLIENT_LIST").split("=", 1)[-1])
        found = []
        for wid in ids:
            m = re.search(r'= "(.*)"', xprop("-id", wid, "_NET_WM_NAME"))
            if m:
                found.append((wid, m.group(1)))
        return found
    except (subprocess.SubprocessError, IndexError):
        return []


def window_titles():
    """Titles of the top-level windows the window manager manages."""
    return [title for _, title in windows()]


def window_state(wid):
    """The window manager's _NET_WM_STATE of a window, without the prefix: {"FULLSCREEN", "HIDDEN", ...}."""
    try:
        return set(re.findall(r"_NET_WM_STATE_(\w+)", xprop("-id", wid, "_NET_WM_STATE").split("=", 1)[-1]))
    except subprocess.SubprocessError:
        return set()


def window_icon(wid):
    """The images of a window's _NET_WM_ICON: (width, height, [ARGB cardinal per pixel]) each."""
    try:
        # As numbers: by default xprop draws the images as text.
        listing = xprop("-id", wid, "-notype", "-f", "_NET_WM_ICON", "32c", " = $0+\n", "_NET_WM_ICON")
        values = [int(v) for v in re.findall(r"\d+", listing.split("=", 1)[-1])]
    except (subprocess.SubprocessError, IndexError):
        return []
    images = []
    while len(values) >= 2:
        width, height = values[0], values[1]
        images.append((width, height, values[2:2 + width * height]))
        values = values[2 + width * height:]
    return images


def png_argb(path):
    """(width, height, [ARGB cardinal per pixel]) of an 8-bit RGBA, non-interlaced PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
    width, height, depth, colour, _, _, interlace = header
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("%s: not an 8-bit RGBA PNG" % path)
    raw, stride, previous, pixels = zlib.decompress(idat), width * 4, bytearray(width * 4), []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a, b, c = (line[i - 4] if i >= 4 else 0), previous[i], (previous[i - 4] if i >= 4 else 0)
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            line[i] = (line[i] + (0, a, b, (a + b) // 2, paeth)[kind]) & 0xFF
        pixels += [line[i + 3] << 24 | line[i] << 16 | line[i + 1] << 8 | line[i + 2] for i in range(0, stride, 4)]
        previous = line
    return width, height, pixels


def close_window(wid):
    """Asks the window manager to close a window, as its close button does (_NET_CLOSE_WINDOW)."""
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x.XOpenDisplay(None)
    if not display:
        raise RuntimeError("no X display")
    event = ClientMessage(type=33, send_event=1, window=int(wid, 16), format=32,
                          message_type=x.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0))
    event.data[1] = 2  # from a pager: the window manager honours it as the user's own request
    substructure = (1 << 19) | (1 << 20)  # SubstructureNotifyMask | SubstructureRedirectMask
    x.XSendEvent(display, x.XDefaultRootWindow(display), 0, substructure, ctypes.byref(event))
    x.XCloseDisplay(display)  # flushes the request


def pdf_texts(cups_dir, seen):
    """Text of each PDF the PDF queues wrote since `seen` (a set it updates)."""
    texts = []
    for root, _, names in os.walk(os.path.join(cups_dir, "pdf")):
        for name in sorted(names):
            path = os.path.join(root, name)
            if name.endswith(".pdf") and path not in seen:
                # cups-pdf writes the file in place: only a complete PDF ends in %%EOF.
                with open(path, "rb") as f:
                    if b"%%EOF" not in f.read()[-64:]:
                        continue
                seen.add(path)
                texts.append(run("pdftotext", path, "-"))
    return texts


def completed_jobs(queue_name):
    out = subprocess.run(["lpstat", "-W", "completed", "-o", queue_name], capture_output=True, text=True, timeout=WAIT).stdout
    return len(out.splitlines())


# --- scenarios ----------------------------------------------------------------------------------

def tray_menu(app):
    """The tray menu's list and the items that act on windows; Reload is tried on a store page, Quit last."""
    menu = wait_for(lambda: app.tray().stdout)
    items = ["Settings", "Reload", "Toggle full screen", "Minimize", "Switch store", "Quit"]
    check(menu.splitlines() == ["Varnix %s\tdisabled" % VERSION] + [i + "\tenabled" for i in items],
          "tray: the menu lists the version, disabled, then its items in order", menu)
    main = next((wid for wid, title in windows() if title == "Varnix"), None)
    if not check(main is not None, "tray: the main window is there", window_titles()):
        return

    def settings_windows():
        return [wid for wid, title in windows() if title == SETTINGS_TITLE]

    # The program learns its window's state from the same property change the window manager makes,
    # so once xprop shows a state, the next toggle starts from it.
    def click_to_state(label, what, predicate):
        app.tray(label)
        check(wait_for(lambda: predicate(window_state(main))), "tray: " + what, window_state(main))

    app.tray("Settings")
    opened = wait_for(settings_windows)
    check(len(opened) == 1, "tray: Settings opens the settings window", window_titles())
    if opened:
        close_window(opened[0])
        check(wait_for(lambda: window_titles() == ["Varnix"]), "tray: the settings window closes",
              window_titles())
    app.tray("Switch store")
    check(len(wait_for(settings_windows)) == 1, "tray: Switch store opens it again", window_titles())
    app.tray("Settings")
    # The window manager handles a second window's mapping before the full screen request after it.
    click_to_state("Toggle full screen", "Toggle full screen puts the main window in full screen",
                   lambda state: "FULLSCREEN" in state)
    check(len(settings_windows()) == 1, "tray: Settings with the settings window open opens no second one",
          window_titles())
    click_to_state("Toggle full screen", "Toggle full screen again leaves full screen",
                   lambda state: "FULLSCREEN" not in state)
    click_to_state("Minimize", "Minimize minimizes the main window", lambda state: "HIDDEN" in state)
    check(app.proc.poll() is None, "tray: the program still runs")


def first_start(binary, work, web):
    publish(web, work, "0.2.1")
    app = Varnix(binary, work, "first-start")
    try:
        urls = wait_for(lambda: [u for u in page_urls() if u.endswith("/setup.html")])
        check(len(page_urls()) == 1 and bool(urls) and not urls[0].startswith(("http:", "https:")),
              "first start: the main window shows the embedded settings page", page_urls())
        check(wait_for(lambda: window_titles() == ["Varnix"]), "first start: the main window alone is open",
              window_titles())
        # The program's build folder holds the icon images and the desktop entry it was built with.
        drawn = png_argb(os.path.join(os.path.dirname(os.path.dirname(binary)), "context", "icons", "icon-16.png"))
        main = next((wid for wid, title in windows() if title == "Varnix"), None)
        shown = window_icon(main) if main else []
        check(shown == [drawn], "first start: the main window's icon is the program's 16 x 16 image",
              [(w, h) for w, h, _ in shown])
        with open(os.path.join(os.path.dirname(os.path.dirname(binary)), "desktop", APP_ID + ".desktop")) as f:
            wm_class = re.search(r"^StartupWMClass=(.*)$", f.read(), re.M)
        names = re.findall(r'"([^"]*)"', xprop("-id", main, "WM_CLASS")) if main else []
        check(wm_class is not None and wm_class.group(1) in names,
              "first start: the desktop entry's StartupWMClass names the main window's class", names)
        check(wait_for(lambda: "[updater] already current" in app.stdout().splitlines()),
              "update check: a release that is not newer is already current", app.stdout())
        check(app.updater_lines(app.err) == [], "update check: nothing on standard error", app.stderr())
        check(not os.path.exists(app.config_dir), "first start: no config.json appears")
        tray_menu(app)
        app.tray("Quit")
        check(app.wait() == 0, "tray: Quit ends the process with 0", app.proc.returncode)
    finally:
        app.stop()


def fifo_config(binary, work, web):
    """A FIFO as config.json, which nobody writes to: start-up must not wait on it."""
    publish(web, work, "0.2.1")
    app = Varnix(binary, work, "fifo-config", make_config=os.mkfifo)
    try:
        check(wait_for(lambda: window_titles() == ["Varnix"]), "fifo config: the main window opens",
              window_titles())
        check(wait_for(lambda: [u for u in page_urls() if u.endswith("/setup.html")]),
              "fifo config: it shows the settings page, as for no configuration", page_urls())
        check(app.proc.poll() is None and stat.S_ISFIFO(os.lstat(app.config_file).st_mode),
              "fifo config: the program runs and config.json is left as it was")
        app.tray("Quit")
        check(app.wait() == 0, "fifo config: Quit ends the process with 0", app.proc.returncode)
    finally:
        app.stop()


def store_pages(binary, work, web, cups_dir):
    publish(web, work, "0.2.2", tamper=True)
    config = {"store": "kessick", "base_domain": BASE,
              "printers": {"documents": QUEUES["documents"], "labels": QUEUES["labels"], "receipts": ""}}
    app = Varnix(binary, work, "store", config)
    seen = set()
    store = "https://%s/" % STORE_HOST
    try:
        check(wait_for(lambda: store in page_urls()), "store: the main window opens the store's site", page_urls())

        for role, marker in (("documents", "E2E-DOCUMENTS-7d1c"), ("labels", "E2E-LABELS-93fa")):
            if role != "documents":
                web.go(store + "page/%s.html" % role)
            check(web.report(role) is not None, "store: the %s page printed with the bridge in place" % role)
            texts = wait_for(lambda: pdf_texts(cups_dir, seen))
            check(len(texts) == 1 and marker in texts[0], "store: the %s page's text is in its PDF" % role, texts)
            check(wait_for(lambda: completed_jobs(QUEUES[role]) == 1), "store: the job went to the %s queue" % role,
                  [completed_jobs(q) for q in QUEUES.values()])

        errors = wait_for(app.own_error_lines)
        check(len(errors) == 1 and errors[0].startswith("[updater] check skipped: "),
              "update check: a tampered release is refused with one line on standard error", app.stderr())
        check(app.proc.poll() is None, "update check: the program keeps running after a refused release")

        check(window_titles() == ["Varnix"], "store: silent prints opened no window (no print dialog)", window_titles())
        web.go(store + "page/receipts.html")
        check(web.report("receipts") is not None, "store: the receipts page printed")
        check(wait_for(lambda: SETTINGS_TITLE in window_titles()),
              "store: a print for an unmapped role opens the settings window", window_titles())

        for where, url in (("the store base domain", "https://%s/page/unprivileged.html" % BASE),
                           ("plain http", "http://%s/page/unprivileged.html" % STORE_HOST),
                           ("the maker's site", "https://%s/page/unprivileged.html" % MAKER_HOST)):
            web.go(url)
            r = web.report("unprivileged")
            data = r and r["data"] or {}
            refused = r is not None and r["href"] == url and (not data["bridge"] or "error" in data.get("print", {}))
            check(refused, "admission: a page on %s is refused print_role" % where, r)
            if data.get("bridge"):
                check("print_role" in data["print"].get("error", ""), "admission: the refusal names print_role", data)
        time.sleep(0.5)
        check(pdf_texts(cups_dir, seen) == [], "admission: refused pages printed nothing")

        with open(app.config_file, "rb") as f:
            before = f.read()
        # The store page last: the tray's Reload below reloads it.
        for who, url in (("a page on the maker's site", "https://%s/page/admission.html" % MAKER_HOST),
                         ("a store page", store + "page/admission.html")):
            web.go(url)
            admission = web.report("admission")
            check(admission is not None and admission["href"] == url, "admission: %s reports" % who, admission)
            data = admission and admission["data"] or {}
            for command in ("get_config", "set_printer", "plugin:window|set_fullscreen"):
                result = data.get(command, {})
                check("error" in result and command in result["error"], "admission: %s is refused %s" % (who, command),
                      result)
            check(data.get("plugin:app|version", {}).get("ok") == VERSION,
                  "admission: %s may ask the framework's version" % who, data.get("plugin:app|version"))
        with open(app.config_file, "rb") as f:
            check(f.read() == before, "admission: config.json stays byte for byte the same")

        # The page that the reload leaves behind waits for /next as the one before it did, whose
        # wait the server still holds: no web.go() after this.
        app.tray("Reload")
        again = web.report("admission")
        check(again is not None and again["href"] == store + "page/admission.html",
              "tray: Reload loads the store page again", again)
        check(app.proc.poll() is None, "store: the program is still running")
        check(len(app.own_error_lines()) == 1, "update check: its line stays the only one on standard error",
              app.stderr())
    finally:
        app.stop()


def hostile_pages(binary, work, web):
    """A store start page that closes its window and reads the local pages, then another site that
    tries the same. Runs before store_pages, whose last pages leave waits for /next behind."""
    publish(web, work, VERSION)
    web.start_page = "hostile.html"
    config = {"store": "kessick", "base_domain": BASE, "printers": {"documents": "", "labels": "", "receipts": ""}}
    app = Varnix(binary, work, "hostile", config)
    try:
        for where, url in (("the store's start page", None), ("another site", "https://%s/page/hostile.html" % BASE)):
            if url:
                web.go(url)
            r = web.report("hostile")
            if not check(r is not None, "hostile: %s reports" % where, "exit code %s" % app.proc.poll()):
                return
            if url is None:
                check(r["data"]["first"], "hostile: the store's start page is its window's first history entry", r)
            check(r["data"]["unreadable"] == {"error": "bad call"},
                  "hostile: a print_role call from %s with a lone surrogate is refused" % where, r["data"]["unreadable"])
            origin = re.match(r"https://[^/]+", r["href"]).group(0)
            refused = {"status": 403, "text": "not a local page: " + origin}
            check(all(read == refused for read in r["data"]["reads"].values()),
                  "hostile: %s cannot read the local pages" % where,
                  {name: (read.get("status"), read.get("text", read.get("error", ""))[:60])
                   for name, read in r["data"]["reads"].items()})
            time.sleep(0.5)
            check(app.proc.poll() is None and window_titles() == ["Varnix"],
                  "hostile: window.close() on %s leaves the main window open" % where,
                  (app.proc.poll(), window_titles()))
        main = next((wid for wid, title in windows() if title == "Varnix"), None)
        if check(main is not None, "hostile: the main window is there", window_titles()):
            close_window(main)
            check(app.wait() == 0, "hostile: the user's close still ends the program with 0", app.proc.returncode)
    finally:
        web.start_page = "documents.html"
        app.stop()


def update_install(binary, work, web):
    record = os.path.join(work, "installer-args")
    publish(web, work, "0.2.2", installer_record=record)
    app = Varnix(binary, work, "update")
    try:
        code = app.wait()
        check(code == 0, "update: a newer signed release ends the process with 0", (code, app.stderr()))
        check(wait_for(lambda: os.path.exists(record), 10), "update: the installer ran")
        if os.path.exists(record):
            with open(record) as f:
                check(f.read().split() == ["--mode", "passive"], "update: the installer got its mode")
        lines = app.updater_lines(app.out)
        size = len(web.files["/varnix/release-0.2.2.sh"])
        check(len(lines) >= 3 and lines[0] == "[updater] 0.2.2 available, downloading"
              and all(re.fullmatch(r"\[updater\] \d+ / %d" % size, l) for l in lines[1:-1])
              and lines[-1] == "[updater] download complete, installing",
              "update: 0.2.2 announced, downloaded with progress, then installed", lines)
        check(app.updater_lines(app.err) == [], "update: nothing on standard error", app.stderr())
    finally:
        app.stop()


PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                   "NO_PROXY", "GIO_USE_PROXY_RESOLVER")


def through_proxy(binary, work, web):
    """A proxy named only in the desktop's settings carries the store page and the update check."""
    sys.path.insert(0, SUPPORT)
    from connect_proxy import ConnectProxy
    proxy = ConnectProxy(os.path.join(work, "proxy-tunnels"))
    publish(web, work, "0.2.1")
    # GNOME's proxy settings, from a keyfile settings backend; no proxy variable in the environment.
    keyfile = ("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n"
               "[system/proxy/https]\nhost='127.0.0.1'\nport=%d\n" % proxy.port)
    for name in PROXY_VARIABLES:
        os.environ.pop(name, None)
    config = {"store": "kessick", "base_domain": BASE,
              "printers": {"documents": QUEUES["documents"], "labels": QUEUES["labels"], "receipts": ""}}
    app = Varnix(binary, work, "proxy", config, env={"GSETTINGS_BACKEND": "keyfile", "XDG_CURRENT_DESKTOP": "GNOME"},
                 files={"glib-2.0/settings/keyfile": keyfile})
    store = "https://%s/" % STORE_HOST
    try:
        check(wait_for(lambda: store in page_urls()), "proxy: the main window opens the store's site", page_urls())
        check(web.report("documents") is not None, "proxy: the store page loaded and ran")
        check(wait_for(lambda: "[updater] already current" in app.stdout().splitlines()),
              "proxy: the update check read the manifest", (app.stdout(), app.stderr()))
        tunnels = proxy.tunnels()
        check(STORE_HOST + ":443" in tunnels, "proxy: the store page came through the proxy", tunnels)
        check(UPDATE_HOST + ":443" in tunnels, "proxy: the manifest came through the proxy", tunnels)
    finally:
        app.stop()


def main():
    # A runner's timeout ends the run through the clean-up below, which stops the program.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    binary = os.path.abspath(sys.argv[1])
    cups_dir = os.environ["VARNIX_CUPSD_DIR"]
    for q in QUEUES.values():
        run(os.environ["VARNIX_PRIVATE_CUPSD"], "add-pdf", q)
        # CUPS's default PDF-to-PostScript step re-encodes fonts by glyph index, which pdftotext
        # cannot read; poppler's cairo renderer keeps the glyph names.
        run(os.environ["VARNIX_PRIVATE_CUPSD"], "set", q, "-o", "pdftops-renderer-default=pdftocairo")
    work = tempfile.mkdtemp(prefix="varnix-e2e.")
    os.chmod(work, 0o755)
    try:
        ca, cert, key = make_certificates(work)
        take_over_namespace(work, ca)
        web = Web()
        start_web(web, cert, key)
        for scenario in (lambda: first_start(binary, work, web),
                         lambda: fifo_config(binary, work, web),
                         lambda: hostile_pages(binary, work, web),
                         lambda: store_pages(binary, work, web, cups_dir),
                         lambda: update_install(binary, work, web),
                         lambda: through_proxy(binary, work, web)):
            scenario()
    finally:
        if failures:
            for root, _, names in os.walk(work):
                for n in names:
                    if n in ("stdout", "stderr"):
                        p = os.path.join(root, n)
                        print("--- %s" % p[len(work):])
                        with open(p) as f:
                            sys.stdout.write(f.read()[-3000:])
        shutil.rmtree(work, ignore_errors=True)
    print("%d failed" % len(failures) if failures else "all passed", flush=True)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
