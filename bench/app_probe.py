#!/usr/bin/python3
"""The real `ostrel` measured from outside, as the user feels it: driven by X input on a virtual
display and read from the window's pixels, /proc and the dev service. Run by app_at_size.sh, which
starts the display, the session bus with its keyring and the dev service, and prepares the folders.

  app_probe.py fill     PROFILE  signs in through the sign-in screen: the first fill, its memory, the close
  app_probe.py measure  PROFILE  on a filled profile: the cold start, the board's opening, another
                                 member's pages of 500 comments, memory, the close

Each figure is printed with its target and appended as JSON to the figures file."""

import argparse
import ctypes
import json
import os
import random
import re
import signal
import sqlite3
import statistics
import subprocess
import sys
import time
import urllib.request

from PIL import Image, ImageChops
from Xlib import X, display as xdisplay
from Xlib.error import XError
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

OWNER = "owner@example.org"
MEMBER = "member@example.org"
# Changes smaller than this (a text cursor's blink) are not a change of the screen.
MIN_CHANGE_WIDTH = 4
MIN_CHANGE_AREA = 64


def now():
    return time.monotonic()


def ms(seconds):
    return seconds * 1000.0


class Figures:
    """Prints each figure with its target and keeps it for the run's summary."""

    def __init__(self, path, tasks):
        self.path = path
        self.tasks = tasks

    def add(self, name, value, unit, target="", note=""):
        text = f"{name}: {value:.1f} {unit}" if isinstance(value, float) else f"{name}: {value} {unit}"
        if target:
            text += f" (target {target})"
        if note:
            text += f"; {note}"
        print("FIGURE " + text, flush=True)
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps({"tasks": self.tasks, "name": name, "value": value, "unit": unit,
                                  "target": target, "note": note, "text": text}, ensure_ascii=False) + "\n")


class Pixels:
    """Reads a window's pixels through libX11 itself: python-xlib's own reading of an image takes
    three times as long, too coarse for a frame's time."""

    ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)

    def __init__(self, name):
        self.x = ctypes.CDLL("libX11.so.6")
        self.libc = ctypes.CDLL("libc.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        # A window gone meanwhile is a failed read, not the end of this process.
        self.on_error = self.ERROR_HANDLER(lambda display, error: 0)
        self.x.XSetErrorHandler(self.on_error)
        self.d = self.x.XOpenDisplay(name.encode())
        if not self.d:
            raise RuntimeError(f"cannot open the display {name}")

    def read(self, window_id, x, y, w, h):
        image = self.x.XGetImage(self.d, window_id, x, y, w, h, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            raise RuntimeError(f"cannot read the pixels of window {window_id:#x}")
        try:
            data = ctypes.c_void_p.from_address(image + 16).value  # XImage's data
            bytes_per_line = ctypes.c_int.from_address(image + 44).value
            raw = ctypes.string_at(data, bytes_per_line * h)
        finally:
            self.libc.free(ctypes.c_void_p(data))
            self.libc.free(ctypes.c_void_p(image))
        return Image.frombytes("RGB", (w, h), raw, "raw", "BGRX", bytes_per_line)


class Screen:
    """The virtual display: windows, input and pixels."""

    def __init__(self, name):
        self.pixels = Pixels(name)
        self.d = xdisplay.Display(name)
        self.root = self.d.screen().root
        self.pid_atom = self.d.intern_atom("_NET_WM_PID")
        self.protocols = self.d.intern_atom("WM_PROTOCOLS")
        self.delete = self.d.intern_atom("WM_DELETE_WINDOW")

    def shown_windows(self, pid):
        found = []
        for child in self.root.query_tree().children:
            try:
                attrs = child.get_attributes()
                prop = child.get_full_property(self.pid_atom, X.AnyPropertyType)
            except XError:
                continue
            if prop and prop.value[0] == pid and attrs.map_state == X.IsViewable:
                geometry = child.get_geometry()
                if geometry.width > 16 and geometry.height > 16:
                    found.append(child)
        return found

    def wait_window(self, pid, process, limit):
        """The first shown window of `pid` and the moment it was mapped (seen on the root's events)."""
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.d.sync()
        deadline = now() + limit
        while now() < deadline:
            while self.d.pending_events():
                ev = self.d.next_event()
                if ev.type == X.MapNotify:
                    seen = now()
                    if any(w.id == ev.window.id for w in self.shown_windows(pid)):
                        self.root.change_attributes(event_mask=0)
                        return ev.window, seen
            shown = self.shown_windows(pid)
            if shown:
                self.root.change_attributes(event_mask=0)
                return shown[0], now()
            if process.poll() is not None:
                raise RuntimeError(f"the app ended with {process.returncode} before it showed a window")
            time.sleep(0.002)
        raise RuntimeError(f"no window within {limit} s")

    def origin(self, window):
        at = window.translate_coords(self.root, 0, 0)
        return -at.x, -at.y

    def size(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def grab(self, window, box=None):
        x, y, w, h = box if box else (0, 0, *self.size(window))
        return self.pixels.read(window.id, x, y, w, h)

    def save(self, window, path):
        self.grab(window).save(path)
        print(f"screenshot {path}", flush=True)

    def move(self, window, x, y):
        ox, oy = self.origin(window)
        xtest.fake_input(self.d, X.MotionNotify, x=ox + x, y=oy + y)
        self.d.sync()

    def click(self, window, x, y):
        self.move(window, x, y)
        xtest.fake_input(self.d, X.ButtonPress, 1)
        xtest.fake_input(self.d, X.ButtonRelease, 1)
        self.d.sync()

    def focus(self, window):
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()

    def close(self, window):
        """What a window manager's close button sends."""
        message = xevent.ClientMessage(window=window, client_type=self.protocols,
                                       data=(32, [self.delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=0)
        self.d.sync()


def changed(a, b):
    """Whether two frames differ by more than a blinking text cursor."""
    box = ImageChops.difference(a, b).getbbox()
    if not box:
        return False
    w, h = box[2] - box[0], box[3] - box[1]
    return w >= MIN_CHANGE_WIDTH and w * h >= MIN_CHANGE_AREA


def wait_settled(screen, window, since, reference, quiet, limit, interval=0.0, box=None):
    """Polls the window until nothing changed for `quiet` seconds. Gives the seconds from `since`
    to the first and to the last change against `reference` (None when nothing changed)."""
    last_frame, first, last = reference, None, None
    deadline = since + limit
    while now() < deadline:
        frame = screen.grab(window, box)
        seen = now()
        if changed(frame, last_frame):
            last = seen
            first = first or seen
            last_frame = frame
        elif (last or since) + quiet < seen:
            break
        if interval:
            time.sleep(interval)
    else:
        raise RuntimeError(f"the screen did not settle within {limit} s")
    return (first - since if first else None), (last - since if last else None), last_frame


class App:
    """The `ostrel` process on its profile's folders."""

    def __init__(self, args, profile):
        self.args = args
        self.profile = profile
        self.process = None

    def start(self):
        env = {
            "PATH": "/usr/bin:/bin",
            "HOME": self.profile,
            "XDG_DATA_HOME": os.path.join(self.profile, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.profile, "config"),
            "XDG_CACHE_HOME": os.path.join(self.profile, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.profile, "run"),
            "DISPLAY": self.args.display,
            "QT_QPA_PLATFORM": "xcb",
            "DBUS_SESSION_BUS_ADDRESS": self.args.bus,
            "OSTREL_API_URL": self.args.service_url,
            "LANG": "C.UTF-8",
        }
        log = open(os.path.join(self.profile, "ostrel.out"), "ab")
        started = now()
        self.process = subprocess.Popen([self.args.app], env=env, stdout=log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, start_new_session=True)
        print(f"ostrel pid {self.process.pid}", flush=True)
        return started

    @property
    def pid(self):
        return self.process.pid

    def status_mb(self, key):
        with open(f"/proc/{self.pid}/status", encoding="ascii") as status:
            for line in status:
                if line.startswith(key + ":"):
                    return int(line.split()[1]) / 1024.0
        raise RuntimeError(f"no {key} in /proc/{self.pid}/status")

    def resident_mb(self):
        return self.status_mb("VmRSS")

    def resident_parts(self):
        """What the resident memory holds: the process's own and the mapped files' pages."""
        return f"of it anonymous {self.status_mb('RssAnon'):.0f} MB, mapped files {self.status_mb('RssFile'):.0f} MB"

    def cpu_seconds(self, main_thread=False):
        """Processor time used by the process, or by its main thread alone (the event loop's)."""
        path = f"/proc/{self.pid}/task/{self.pid}/stat" if main_thread else f"/proc/{self.pid}/stat"
        with open(path, encoding="ascii") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def wait_idle(self, calm=0.05, span=2.0, limit=600.0):
        """Until the process used under `calm` of a processor over `span` seconds."""
        deadline = now() + limit
        mark, used = now(), self.cpu_seconds()
        while now() < deadline:
            time.sleep(span)
            t, c = now(), self.cpu_seconds()
            if (c - used) / (t - mark) < calm:
                return
            mark, used = t, c
        raise RuntimeError(f"the app did not calm down within {limit} s")

    def close(self, screen, window, limit=60.0):
        """Seconds from the window's close to the process's end."""
        screen.close(window)
        closed = now()
        try:
            self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise RuntimeError(f"the app did not end within {limit} s of its window's close")
        return now() - closed

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Service:
    """The dev service: its log (sign-in codes), its HTTP API and its store."""

    def __init__(self, args):
        self.url = args.service_url
        self.log = args.service_log
        self.db = args.service_db

    def code_for(self, email, after, limit=30.0):
        pattern = re.compile(r"^code for " + re.escape(email) + r": (\S+)$")
        deadline = now() + limit
        while now() < deadline:
            with open(self.log, encoding="utf-8", errors="replace") as log:
                log.seek(after)
                for line in log:
                    found = pattern.match(line.strip())
                    if found:
                        return found.group(1)
            time.sleep(0.05)
        raise RuntimeError(f"no sign-in code for {email} in {self.log}")

    def log_size(self):
        return os.path.getsize(self.log)

    def call(self, path, body, token=None, bearer=True):
        request = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), method="POST")
        request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", ("Bearer " if bearer else "") + token)
        with urllib.request.urlopen(request, timeout=120) as answer:
            return json.loads(answer.read() or b"{}")

    def sign_in(self, email):
        """A sign-in of its own through the code, as a second device does: (token, user)."""
        mark = self.log_size()
        track = self.call("/api/request-otp", {"email": email})["track_id"]
        verified = self.call("/api/verify-otp", {"track_id": track, "code": self.code_for(email, mark)})
        return verified["token"], verified["user"]

    def query(self, sql, *params):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True, timeout=30) as db:
            return db.execute(sql, params).fetchall()

    def feed_size(self, email):
        return self.query("SELECT count(*) FROM feed f JOIN account a ON a.id = f.account_id WHERE a.email = ?",
                          email)[0][0]


CROCKFORD = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"


def ulid():
    value = (int(time.time() * 1000) << 80) | random.getrandbits(80)
    return "".join(CROCKFORD[(value >> (5 * i)) & 31] for i in reversed(range(26)))


def accent(pixel):
    r, g, b = pixel
    return r > 200 and g < 90 and 60 < b < 160


def project_rows(image, x_range):
    """The centres of the projects list's rows: the lines of accent-coloured project keys."""
    rows, run = [], None
    for y in range(100, image.height):
        hit = any(accent(image.getpixel((x, y))) for x in range(*x_range))
        if hit and run is None:
            run = y
        elif not hit and run is not None:
            if y - run >= 6:
                rows.append((run + y) // 2)
            run = None
    return rows


class Hover:
    """The pointer moved onto a card and off it again, and the time until the card shows each: its
    pixels that the hover changes (its border and shadow) are followed, not the whole box, so that
    a change of the card's text or counts does not count."""

    def __init__(self, screen, window, box, spot, away, hovered, calm):
        self.screen, self.window, self.box, self.spot, self.away = screen, window, box, spot, away
        self.pixels = []
        for y in range(hovered.height):
            for x in range(hovered.width):
                a, b = hovered.getpixel((x, y)), calm.getpixel((x, y))
                if sum(abs(p - q) for p, q in zip(a, b)) > 90:
                    self.pixels.append(((x, y), a, b))
        if len(self.pixels) < 10:
            raise RuntimeError(f"the card's hover changes only {len(self.pixels)} pixels")
        step = max(1, len(self.pixels) // 300)
        self.pixels = self.pixels[::step]

    def share_unlike(self, frame, hovered):
        """The share of the followed pixels that no longer look as in the hovered (or calm) look."""
        unlike = 0
        for position, on, off in self.pixels:
            want = on if hovered else off
            if sum(abs(p - q) for p, q in zip(frame.getpixel(position), want)) > 45:
                unlike += 1
        return unlike / len(self.pixels)

    def once(self):
        """Seconds until the card shows the pointer over it, then until it shows it gone."""
        answers = []
        for target, leaving in ((self.spot, False), (self.away, True)):
            self.screen.move(self.window, *target)
            moved = now()
            # Answered at the first frame in which a third of the followed pixels left the look
            # they had before the move.
            while self.share_unlike(self.screen.grab(self.window, self.box), leaving) < 0.33:
                if now() - moved > 30:
                    raise RuntimeError("the card's hover did not show within 30 s")
                time.sleep(0.001)
            answers.append(now() - moved)
            time.sleep(0.05)
        return answers


class Session:
    def __init__(self, args):
        self.args = args
        self.figures = Figures(args.figures, args.tasks)
        self.screen = Screen(args.display)
        self.service = Service(args)
        self.shots = args.shots
        os.makedirs(self.shots, exist_ok=True)

    def shot(self, window, name):
        self.screen.save(window, os.path.join(self.shots, f"{self.args.tasks}-{name}.png"))

    # The first fill: sign-in screen -> projects list.
    def fill(self, profile):
        app = App(self.args, profile)
        try:
            app.start()
            window, _ = self.screen.wait_window(app.pid, app.process, 120)
            w, h = self.screen.size(window)
            time.sleep(1.5)
            self.shot(window, "01-intro")
            # The intro's "Skip", bottom left; a click that comes before the page takes clicks is
            # given again. The intro has gone when "Skip" has (its slides move by themselves).
            skip = (0, h - 80, 120, 80)
            for _ in range(5):
                self.screen.move(window, w // 2, h // 2)
                time.sleep(0.3)
                intro = self.screen.grab(window, skip)
                self.screen.click(window, 45, h - 38)
                self.screen.move(window, w // 2, h // 2)
                time.sleep(1.5)
                if changed(self.screen.grab(window, skip), intro):
                    break
            else:
                raise RuntimeError("the intro's Skip does not leave the intro")
            # The sign-in screen once it stands still (its field's cursor aside): while the stored
            # token is looked for, spinners turn.
            wait_settled(self.screen, window, now(), self.screen.grab(window), quiet=2.0, limit=120,
                         interval=0.05)
            self.shot(window, "02-sign-in")
            self.screen.move(window, w // 2, h // 2)
            self.screen.focus(window)
            mark = self.service.log_size()
            self.type(OWNER)
            code = self.service.code_for(OWNER, mark)
            # A calm shorter than the second by which its resend countdown ticks.
            wait_settled(self.screen, window, now(), self.screen.grab(window), quiet=0.8, limit=120,
                         interval=0.05)
            self.shot(window, "03-code")
            self.type(code, enter=False)
            before = self.screen.grab(window)
            ops = self.service.feed_size(OWNER)
            self.key("Return")
            submitted = now()
            # The list's first frame: its rows' accent-coloured keys down the left pane, where the
            # sign-in screen has none. The spinner's frames alone do not tell it: a busy thread
            # holds them too.
            listed = None
            while listed is None:
                frame = self.screen.grab(window, (0, 0, 200, h))
                seen = now()
                if project_rows(frame, (95, 165)):
                    listed = seen - submitted
                elif seen - submitted > 3600:
                    raise RuntimeError("no projects list within an hour of the sign-in")
                else:
                    time.sleep(0.05)
            _, last, _ = wait_settled(self.screen, window, submitted + listed, self.screen.grab(window),
                                      quiet=3.0, limit=600, interval=0.05)
            self.shot(window, "04-projects-after-fill")
            self.figures.add("sign-in -> projects list (the first fill)", ms(listed), "ms", "",
                             f"{ops} ops, {ops / listed:.0f} ops/s; the screen's last change "
                             f"{ms(listed + (last or 0)):.0f} ms after the sign-in")
            app.wait_idle()
            self.figures.add("resident memory after the first fill", app.resident_mb(), "MB",
                             "<= 400 MB at 50k" if self.args.tasks >= 50000 else "", app.resident_parts())
            self.figures.add("close after the first fill -> the process is gone",
                             ms(app.close(self.screen, window)), "ms", "<= 1000 ms")
        finally:
            app.kill()

    def type(self, text, enter=True):
        env = dict(os.environ, DISPLAY=self.args.display)
        subprocess.run(["xdotool", "type", "--delay", "15", text], env=env, check=True)
        if enter:
            self.key("Return")

    def key(self, name):
        env = dict(os.environ, DISPLAY=self.args.display)
        subprocess.run(["xdotool", "key", name], env=env, check=True)

    # Everything else, on a filled profile.
    def cold_start(self, app):
        """A start on the filled profile: its window, and the seconds from the start to the
        window's map and to the first frame that shows the projects list's rows."""
        started = app.start()
        window, mapped = self.screen.wait_window(app.pid, app.process, 300)
        h = self.screen.size(window)[1]
        while not project_rows(self.screen.grab(window, (0, 0, 200, h)), (95, 165)):
            if now() - started > 600:
                raise RuntimeError("no projects list within ten minutes of the start")
            time.sleep(0.01)
        return window, mapped - started, now() - started

    def measure(self, profile):
        app = App(self.args, profile)
        try:
            # Two starts ended once the app is quiet (its start's copy of the replica done), then
            # the one that goes on.
            mapped, listed = [], []
            for start in range(3):
                window, to_window, to_list = self.cold_start(app)
                mapped.append(ms(to_window))
                listed.append(ms(to_list))
                if start < 2:
                    app.wait_idle()
                    app.close(self.screen, window)
            self.figures.add("cold start -> first window mapped (median of 3)", statistics.median(mapped), "ms",
                             "50k / 1k <= 1.3", f"all {[round(t) for t in mapped]}")
            self.figures.add("cold start -> projects list shown (median of 3)", statistics.median(listed), "ms",
                             "", f"all {[round(t) for t in listed]}")
            app.wait_idle()
            self.shot(window, "10-start")
            image = self.screen.grab(window)
            rows = project_rows(image, (95, 165))
            print(f"project rows at y {rows}", flush=True)
            if len(rows) < 3:
                raise RuntimeError(f"fewer than 3 project rows found in the list: {rows}")
            self.open_boards(window, rows)
            self.pages(app, window, rows)
            self.figures.add("close (signed in, dev service answering, keyring) -> the process is gone",
                             ms(app.close(self.screen, window)), "ms", "<= 1000 ms")
        finally:
            app.kill()

    def open_boards(self, window, rows):
        w, h = self.screen.size(window)
        board = (420, 0, w - 420, h)
        times = []
        # The first opening compiles the board's QML: not counted.
        for turn in range(7):
            row = rows[1 + turn % 2]
            # Away from the rows, so that the row's hover is not part of the change.
            self.screen.move(window, w - 40, h // 2)
            time.sleep(0.5)
            before = self.screen.grab(window, board)
            clicked = now()
            self.screen.click(window, 220, row)
            first, last, _ = wait_settled(self.screen, window, clicked, before, quiet=1.5, limit=60, box=board)
            if first is None:
                raise RuntimeError(f"the click on the row at y {row} changed nothing on the board")
            print(f"board of row {row}: first change {ms(first):.0f} ms, last {ms(last):.0f} ms", flush=True)
            if turn == 0:
                self.shot(window, "11-board")
            else:
                times.append(ms(last))
        self.figures.add("click on a project row -> its board's last change (median of 6)",
                         statistics.median(times), "ms", "<= 100 ms",
                         f"longest {max(times):.0f} ms, all {[round(t) for t in times]}")

    def hover_spot(self, window):
        """A card of the open board whose look changes under the pointer: a Hover on it."""
        w, h = self.screen.size(window)
        away = (w - 40, h - 20)
        for x in (520, 820, 1100):
            for y in range(120, h - 150, 32):
                self.screen.move(window, *away)
                time.sleep(0.25)
                box = (max(0, x - 120), max(0, y - 30), 240, 60)
                calm = self.screen.grab(window, box)
                self.screen.move(window, x, y)
                deadline = now() + 0.4
                while now() < deadline:
                    if changed(self.screen.grab(window, box), calm):
                        time.sleep(0.5)
                        hovered = self.screen.grab(window, box)
                        self.screen.move(window, *away)
                        time.sleep(0.5)
                        return Hover(self.screen, window, box, (x, y), away, hovered,
                                     self.screen.grab(window, box))
                    time.sleep(0.005)
        raise RuntimeError("no card on the board shows a hover")

    def probe(self, hover, until):
        """Hover answers until `until(answers)`."""
        answers = []
        while not until(answers):
            try:
                answers += hover.once()
            except RuntimeError:
                self.shot(hover.window, "99-hover-failed")
                raise
        return answers

    def pages(self, app, window, rows):
        w, h = self.screen.size(window)
        # The first row's board stays open while the pages arrive.
        self.screen.click(window, 220, rows[0])
        time.sleep(2)
        app.wait_idle()
        hover = self.hover_spot(window)
        print(f"hover probe: card at {hover.spot}, box {hover.box}, {len(hover.pixels)} pixels followed",
              flush=True)
        self.screen.move(window, *hover.spot)
        time.sleep(0.5)
        self.shot(window, "12-hover")
        self.screen.move(window, *hover.away)
        time.sleep(0.5)

        # Another member: invited into every project of the owner, signed in from a device of its own.
        owner_token, _ = self.service.sign_in(OWNER)
        projects = [p for (p,) in self.service.query(
            "SELECT DISTINCT r.project_id FROM role r JOIN account a ON a.member_id = r.member_id "
            "WHERE a.email = ? ORDER BY r.project_id", OWNER)]
        for project in projects:
            self.service.call("/api/invite-member", {"project_id": project, "email": MEMBER, "role": "employee"},
                              owner_token, bearer=False)
        member_token, _ = self.service.sign_in(MEMBER)
        member_id = self.service.query("SELECT member_id FROM account WHERE email = ?", MEMBER)[0][0]
        tasks = [t for (t,) in self.service.query(
            "SELECT e.id FROM entity e JOIN role r ON r.project_id = e.project_id "
            "JOIN account a ON a.member_id = r.member_id "
            "WHERE e.kind = 'task' AND a.email = ? ORDER BY e.id", MEMBER)]
        print(f"{MEMBER} shares {len(projects)} projects, {len(tasks)} tasks", flush=True)
        app.wait_idle()

        # The window's answer with nothing arriving.
        mark, used = now(), app.cpu_seconds()
        idle = self.probe(hover, lambda a: len(a) >= 20)
        print(f"the app used {(app.cpu_seconds() - used) / (now() - mark):.2f} of a processor while probed idle",
              flush=True)
        self.figures.add("hover answer, nothing arriving (median / longest)", ms(statistics.median(idle)), "ms",
                         "", f"longest {ms(max(idle)):.0f} ms")
        shown, shown_parts = app.resident_mb(), app.resident_parts()
        device = "%08x" % random.getrandbits(32)
        clock = int(time.time() * 1000)
        if self.args.old_stamps:
            # Stamped before the app's start, which the comment banners leave out: the same pages
            # without their banners, to tell the banners' share.
            clock -= 86_400_000
        following = 0
        during, longest, after_one = [], [], None
        for page in range(10):
            ops = []
            for i in range(500):
                clock += 1
                following = (following + 97) % len(tasks)
                comment = {"id": ulid(), "task_id": tasks[0 if i < 5 else following], "author_id": member_id,
                           "message": "Проверил ещё раз, @Иван, всё воспроизводится.", "created_at": clock,
                           "edited_at": None, "deleted": 0, "created_hlc_ms": clock, "created_hlc_counter": 0,
                           "created_device_id": device, "hlc_ms": clock, "hlc_counter": 0, "device_id": device}
                ops.append({"op_id": ulid(), "op_type": "upsert_comment", "entity_id": comment["id"],
                            "device_id": device, "actor_id": member_id, "hlc_ms": clock, "hlc_counter": 0,
                            "payload": comment})
            pushed = now()
            self.service.call("/api/sync-push", {"ops": ops}, member_token)
            # The page is applied once the app has gone quiet again; answers are taken meanwhile.
            # The hover's own drawing keeps the app busy, so the quiet is looked for between two
            # answers, with the pointer still, on the main thread, where the page applies.
            def applied(answers):
                time.sleep(0.1)
                mark, used = now(), app.cpu_seconds(main_thread=True)
                time.sleep(0.25)
                quiet = (app.cpu_seconds(main_thread=True) - used) / (now() - mark) < 0.1
                return quiet and now() - pushed > 2.0 and answers

            answers = self.probe(hover, applied)
            span = now() - pushed
            during += answers
            longest.append(max(answers))
            print(f"page {page + 1}: {len(answers)} answers over {span:.1f} s, median "
                  f"{ms(statistics.median(answers)):.0f} ms, longest {ms(max(answers)):.0f} ms", flush=True)
            app.wait_idle()
            if page == 0:
                after_one = app.resident_mb()
        self.shot(window, "13-after-pages")
        self.figures.add("another member's page of 500 comments: the window answers the mouse after (median)",
                         ms(statistics.median(during)), "ms", "<= 50 ms (the event loop's lateness)",
                         f"longest {ms(max(during)):.0f} ms; each page's longest "
                         f"{[round(ms(x)) for x in longest]}")
        self.figures.add("resident memory shown before the pages / after one", f"{shown:.0f} / {after_one:.0f}",
                         "MB", "", f"before the pages {shown_parts}")
        after = app.resident_mb()
        self.figures.add("resident memory growth over ten pages", after - shown, "MB", "<= 20 MB",
                         f"{shown:.0f} -> {after:.0f} MB, after them {app.resident_parts()}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("phase", choices=["fill", "measure"])
    parser.add_argument("profile")
    parser.add_argument("--tasks", type=int, required=True)
    parser.add_argument("--app", required=True)
    parser.add_argument("--display", required=True)
    parser.add_argument("--bus", required=True)
    parser.add_argument("--service-url", required=True)
    parser.add_argument("--service-log", required=True)
    parser.add_argument("--service-db", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--figures", required=True)
    parser.add_argument("--old-stamps", action="store_true",
                        help="stamp the pushed comments a day back, so that no banner shows them")
    args = parser.parse_args()
    session = Session(args)
    getattr(session, args.phase)(args.profile)


def stopped(signum, frame):
    # Ended from outside: the app this process started goes with it.
    raise SystemExit(128 + signum)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, stopped)
    try:
        main()
    except (RuntimeError, OSError, urllib.error.URLError) as failure:
        print(f"app_probe: {failure}", file=sys.stderr)
        sys.exit(1)
