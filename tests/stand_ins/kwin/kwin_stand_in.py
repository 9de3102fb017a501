#!/usr/bin/python3
"""KWin's scripting interface on a test's private session bus.

The settings app scripts KWin over D-Bus; KWin is not on the test machines,
so this process plays the part of it that the app uses: org.kde.KWin with
/Scripting (loadScript, unloadScript) and one /Scripting/Script<id> object
per loaded script (run). It is written with python3-dbus, a D-Bus
implementation independent of the app's own, so a mistake in the app's wire
format shows up as a failed call here.

Running a probe script does what KWin would: it reads the callDBus target
out of the script text and calls the app back with the active window that
the command line names. The run call is answered before that call back goes
out, or both sides would wait on each other.

Everything it sees goes to DIR/log, one line per event, each starting with
the CLOCK_MONOTONIC time in seconds; the text of every loaded script is
copied to DIR/script-<n>.js, numbered in load order from 0.

Modes (--mode):
  report          call back once with --pid, --class and --caption
  report-pid0     call back with pid 0 and empty texts (no active window)
  silent          load and run, never call back
  two-reports     call back twice: --pid first, then --pid + 1
  wrong-path      call back on the object path /Wrong instead of the script's
  impostor        call back from a second connection that does not own KWin
  load-failure    loadScript answers -1
  load-wrong-type loadScript answers the id as a string, not an int32
  run-error       run answers with a D-Bus error
  name-not-owned  connect but never claim org.kde.KWin

Run it with /usr/bin/python3 (Debian's python3-dbus). It ends on SIGTERM, or
by itself after --lifetime seconds.
"""
import argparse
import ctypes
import os
import re
import signal
import sys
import time

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop

KWIN = "org.kde.KWin"
SCRIPTING_IFACE = "org.kde.kwin.Scripting"
SCRIPT_IFACE = "org.kde.kwin.Script"
CALL_DBUS = re.compile(r'callDBus\("([^"]*)", "([^"]*)", "([^"]*)", "([^"]*)"')
FULLSCREEN = re.compile(r"w\.pid === (-?\d+) && w\.normalWindow\) w\.fullScreen = (true|false);")


class Log:
    def __init__(self, directory):
        self.directory = directory
        self.file = open(os.path.join(directory, "log"), "a", buffering=1)

    def __call__(self, *words):
        self.file.write("%.6f %s\n" % (time.monotonic(), " ".join(str(w) for w in words)))


class Script(dbus.service.Object):
    def __init__(self, stand_in, script_id, name, text):
        self.stand_in = stand_in
        self.script_id = script_id
        self.name = name
        self.text = text
        super().__init__(stand_in.bus, "/Scripting/Script%d" % script_id)

    @dbus.service.method(SCRIPT_IFACE, in_signature="", out_signature="",
                         async_callbacks=("answer", "fail"))
    def run(self, answer, fail):
        log = self.stand_in.log
        log("run", self.script_id)
        if self.stand_in.args.mode == "run-error":
            fail(dbus.exceptions.DBusException("run refused", name="org.kde.kwin.Error"))
            return
        answer()
        fullscreen = FULLSCREEN.search(self.text)
        if fullscreen:
            log("fullscreen", "pid=" + fullscreen.group(1), "on=" + fullscreen.group(2))
        target = CALL_DBUS.search(self.text)
        if target:
            self.stand_in.report(*target.groups())

    @dbus.service.method(SCRIPT_IFACE, in_signature="", out_signature="")
    def stop(self):
        self.stand_in.log("stop", self.script_id)


class Scripting(dbus.service.Object):
    def __init__(self, stand_in):
        self.stand_in = stand_in
        self.scripts = []
        self.next_id = 0
        super().__init__(stand_in.bus, "/Scripting")

    # The answer's type follows the value, so that one mode can answer
    # with the wrong one.
    @dbus.service.method(SCRIPTING_IFACE, in_signature="ss", out_signature=None)
    def loadScript(self, path, name):
        log = self.stand_in.log
        script_id = self.next_id
        self.next_id += 1
        try:
            with open(path, "r") as f:
                text = f.read()
        except OSError as e:
            text = ""
            log("unreadable", path, e.errno)
        with open(os.path.join(log.directory, "script-%d.js" % script_id), "w") as copy:
            copy.write(text)
        log("load", name, path, "id=%d" % script_id,
            "mode=%o" % (os.stat(path).st_mode & 0o777) if os.path.exists(path) else "missing")
        if self.stand_in.args.mode == "load-failure":
            return dbus.Int32(-1)
        self.scripts.append(Script(self.stand_in, script_id, name, text))
        if self.stand_in.args.mode == "load-wrong-type":
            return dbus.String(str(script_id))
        return dbus.Int32(script_id)

    @dbus.service.method(SCRIPTING_IFACE, in_signature="s", out_signature="b")
    def unloadScript(self, name):
        found = [s for s in self.scripts if s.name == name]
        for s in found:
            s.remove_from_connection()
            self.scripts.remove(s)
        self.stand_in.log("unload", name, "loaded=%d" % len(found))
        return bool(found)


class StandIn:
    def __init__(self, args):
        self.args = args
        self.log = Log(args.log)
        self.bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
        self.scripting = Scripting(self)
        self.reports = 0

    def report(self, destination, path, interface, member):
        args = self.args
        mode = args.mode
        if mode == "silent":
            return
        calls = [(args.pid, args.window_class, args.caption)]
        if mode == "report-pid0":
            calls = [(0, "", "")]
        elif mode == "two-reports":
            calls.append((args.pid + 1, args.window_class + "-second", args.caption + " second"))
        if mode == "wrong-path":
            path = "/Wrong"
        bus = self.bus
        if mode == "impostor":
            bus = dbus.bus.BusConnection(os.environ["DBUS_SESSION_BUS_ADDRESS"])
            self.impostor = bus
        for pid, window_class, caption in calls:
            self.reports += 1
            number = self.reports
            self.log("report", number, destination, path, interface, member, pid)
            bus.call_async(destination, path, interface, member, "iss",
                           (pid, window_class, caption),
                           lambda *_, n=number: self.log("report-answered", n),
                           lambda e, n=number: self.log("report-error", n, e.get_dbus_name()),
                           timeout=10.0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mode", default="report")
    parser.add_argument("--log", required=True, help="directory for the log and script copies")
    parser.add_argument("--pid", type=int, default=4242)
    parser.add_argument("--class", dest="window_class", default="stand-in-game")
    parser.add_argument("--caption", default="Stand-in Game")
    parser.add_argument("--lifetime", type=int, default=120)
    args = parser.parse_args()

    sys.stderr = open(os.path.join(args.log, "stderr"), "a", buffering=1)
    signal.alarm(args.lifetime)
    DBusGMainLoop(set_as_default=True)
    stand_in = StandIn(args)
    if args.mode != "name-not-owned":
        stand_in.bus.request_name(KWIN, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    stand_in.log("ready", stand_in.bus.get_unique_name())

    # The GLib main loop through the C library that python3-dbus itself
    # needs, so the stand-in does not depend on the GObject bindings.
    glib = ctypes.CDLL("libglib-2.0.so.0")
    glib.g_main_context_iteration.argtypes = [ctypes.c_void_p, ctypes.c_int]
    glib.g_main_context_iteration.restype = ctypes.c_int
    while True:
        glib.g_main_context_iteration(None, 1)


if __name__ == "__main__":
    main()
