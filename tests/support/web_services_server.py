#!/usr/bin/env python3
"""A local web server that plays the two punch web services for the web sources' tests and
benchmarks: the ROC service (unit list, active competitions, punch pages with call-home lines)
and the SPORTident Live API (SOAP: event name, stamp pages by offset). Loopback only.

Prints its port on the first line of standard output once it listens (--port 0: any free one).
The service paths are matched by their ending, so any base address works:

  GET  .../dataAPI.php?command=list&function=unit&showcallhome=1
       one line per unit: "id;name;mode;yyyy-mm-dd hh:nn:ss" (call-home time in UTC+1, as the
       service keeps it; empty when the unit never called home)
  GET  .../dataAPI.php?command=listactive&function=competition
       one line per competition: "compId;name;unitId"
  GET  .../getpunches_v4.php?unitId=U&stationmode=1&showunitid=1&lastId=L[&date=D&time=T]
       "id;code;chip;yyyy-mm-dd hh:nn:ss.fff;mode;unitId" for the unit's punches with an id
       above L (and a time at or after D T when given), at most --roc-page of them in id
       order, then a call-home line "0;unitId;time" per unit that called home
  POST .../stamps/soap   a SOAP 1.1 envelope; the apikey in the header is checked (a wrong
       one: errorCode 9). SelectEventNameByIdRequest -> the event name;
       SelectStampListFromEventBtwTimeRequest (param0 event, param1 offset, param2 count,
       param3/param4 the time window) -> the stamps from that offset. Answers are si:-prefixed:
       soap:Envelope/soap:Body/si:<Request>Response/si:return/{errorCode,result}.

The punches are one store shared by both services: ROC serves them by id, the Live API by
position (offset) among those inside the asked time window.

Control: GET /_control?cmd=...&... on the same port, or the same query text as one line on
standard input (needed while the server is "down"); the answer is one line of text (JSON for
cmd=log and cmd=state). Commands:

  cmd=add&n=N[&chip=C][&code=K][&mode=M][&unit=U][&time=yyyy-mm-dd hh:nn:ss.fff][&step_ms=S]
                         N punches, chips C, C+1, ... (default: after the last one), code K
                         (default 31), mode M (default 2), unit U (default: the first unit),
                         times from T (default: now minus 60 s, local time) S ms apart (10)
  cmd=add&list=chip,code,time;chip,code,time   punches one by one (time "yyyy-mm-dd hh:nn:ss.fff")
  cmd=add&damaged=1[&n=N]   N damaged records: a ROC line with a broken time, a Live API stamp
                         without its card id (each keeps its id / its place in the order)
  cmd=unit&id=U[&name=..][&mode=..][&callhome_age=S | &callhome=yyyy-mm-dd hh:nn:ss]
                         adds or changes a unit; callhome_age: called home S seconds ago
  cmd=competition&id=C&name=..&unit=U
  cmd=event&id=E&name=..&apikey=K       the Live API event and its key
  cmd=page&roc=N&live=N                 page sizes (defaults 500 and 10: the largest page)
  cmd=fault&kind=K[&service=roc|live|any][&count=N][&seconds=S][&code=E]
        K: down    close the listening socket and every open connection (connection refused),
                   listen again on the same port after S seconds (default 2) or at cmd=up
           500     "500 Internal Server Error" with an HTML page
           html    "200 OK" with an HTML error page
           empty   "200 OK" with an empty body
           garbage "200 OK" with bytes that are neither lines nor XML
           slow    the answer after S seconds
           error   (Live API) errorCode E (default 9)
        the next N answers (default 1) of that service get the fault (down: no count)
  cmd=up                  listen again at once after a "down"
  cmd=renumber[&base=B]   the ROC service restarts its numbering: every punch gets a new id
                          from B (default: after the highest id), so all are served again
  cmd=overlap&n=K         Live API pages after the first start K stamps before the asked offset
  cmd=log                 the request log: JSON list of {t, method, path, service, request,
                          params, status}; cmd=clearlog empties it
  cmd=state               punches stored, highest id, faults waiting
  cmd=reset               everything back to the start (one unit 4711 "Mobile", event 1)

--record FILE also appends every request to FILE as a JSON line.
"""
import argparse
import datetime
import json
import socket
import sys
import threading
import time
import urllib.parse
import xml.etree.ElementTree as ET
from http.server import BaseHTTPRequestHandler

SOAP_NS = "http://schemas.xmlsoap.org/soap/envelope/"
SI_NS = "http://www.sportident.com/livedata"
HTML_PAGE = (b"<!DOCTYPE html><html><head><title>Service unavailable</title></head>"
             b"<body><h1>Something went wrong</h1><p>Please try again later.</p></body></html>")
GARBAGE = b"\x00\xff\x02\xd3garbage;;;\x1b[0m<<<>>>\xfe" + bytes(range(1, 32))


def local_text(when, fraction=True):
    text = when.strftime("%Y-%m-%d %H:%M:%S")
    return text + ".%03d" % (when.microsecond // 1000) if fraction else text


class Store:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()

    def reset(self):
        self.punches = []  # dicts: id, code, chip, time (datetime), mode, unit, damaged
        self.next_id = 1
        self.units = {"4711": {"name": "Mobile", "mode": "Control", "callhome": None}}
        self.competitions = []
        self.event = {"id": "1", "name": "Local Cup", "apikey": "test-key"}
        self.pages = {"roc": 500, "live": 10}
        self.faults = []  # dicts: kind, service, count, seconds, code
        self.overlap = 0
        self.log = []
        self.version = 0  # counts changes of the punches
        self.window_cache = (None, [])

    def take_fault(self, service):
        for fault in self.faults:
            if fault["service"] in (service, "any"):
                fault["count"] -= 1
                if fault["count"] <= 0:
                    self.faults.remove(fault)
                return fault
        return None


class Server:
    def __init__(self, port, record):
        self.store = Store()
        self.record = record
        self.port = port
        self.listener = None
        self.connections = set()
        self.conn_lock = threading.Lock()
        self.up_timer = None
        self.listen()

    # --- the listening socket and its connections ---
    def listen(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(128)
        self.port = s.getsockname()[1]
        self.listener = s
        threading.Thread(target=self.accept_loop, args=(s,), daemon=True).start()

    def accept_loop(self, s):
        while True:
            try:
                conn, address = s.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.conn_lock:
                self.connections.add(conn)
            threading.Thread(target=self.serve, args=(conn, address), daemon=True).start()

    def serve(self, conn, address):
        try:
            Handler(conn, address, self)
        except OSError:
            pass
        finally:
            with self.conn_lock:
                self.connections.discard(conn)
            try:
                conn.close()
            except OSError:
                pass

    def down(self, seconds, keep=None):
        if self.listener is None:
            return "already down"
        try:
            # Wakes the accepting thread: a plain close leaves the socket listening under it.
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.listener.close()
        self.listener = None
        with self.conn_lock:
            for conn in list(self.connections):
                if conn is keep:
                    continue  # the control connection: closed after its answer
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        if seconds > 0:
            self.up_timer = threading.Timer(seconds, self.up)
            self.up_timer.daemon = True
            self.up_timer.start()
        return "down"

    def up(self):
        if self.listener is not None:
            return "already up"
        for _ in range(100):
            try:
                self.listen()
                return "up"
            except OSError:
                time.sleep(0.05)
        return "cannot listen again"

    # --- control ---
    def control(self, query, keep=None):
        q = {k: v[-1] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        cmd = q.get("cmd", "")
        st = self.store
        try:
            if cmd == "down":
                cmd, q["kind"] = "fault", "down"
            if cmd == "fault" and q.get("kind") == "down":
                return self.down(float(q.get("seconds", "2")), keep)
            if cmd == "up":
                return self.up()
            with st.lock:
                if cmd == "add":
                    return self.add(q)
                if cmd == "unit":
                    unit = st.units.setdefault(q["id"], {"name": "", "mode": "", "callhome": None})
                    for key in ("name", "mode"):
                        if key in q:
                            unit[key] = q[key]
                    if "callhome_age" in q:
                        # The service keeps call-home times in UTC+1.
                        unit["callhome"] = local_text(
                            datetime.datetime.utcnow() + datetime.timedelta(hours=1)
                            - datetime.timedelta(seconds=float(q["callhome_age"])), False)
                    elif "callhome" in q:
                        unit["callhome"] = q["callhome"] or None
                    return "unit " + q["id"]
                if cmd == "competition":
                    st.competitions.append((q["id"], q.get("name", ""), q.get("unit", "")))
                    return "competition " + q["id"]
                if cmd == "event":
                    st.event.update({k: q[k] for k in ("id", "name", "apikey") if k in q})
                    return "event " + st.event["id"]
                if cmd == "page":
                    for key in ("roc", "live"):
                        if key in q:
                            st.pages[key] = max(1, int(q[key]))
                    return "page roc=%d live=%d" % (st.pages["roc"], st.pages["live"])
                if cmd == "fault":
                    kind = q.get("kind", "")
                    if kind not in ("500", "html", "empty", "garbage", "slow", "error"):
                        return "unknown fault " + kind
                    st.faults.append({"kind": kind, "service": q.get("service", "any"),
                                      "count": int(q.get("count", "1")),
                                      "seconds": float(q.get("seconds", "2")),
                                      "code": q.get("code", "9")})
                    return "fault " + kind
                if cmd == "renumber":
                    base = int(q["base"]) if "base" in q else st.next_id
                    for i, p in enumerate(st.punches):
                        p["id"] = base + i
                    st.next_id = base + len(st.punches)
                    st.version += 1
                    return "renumbered from %d" % base
                if cmd == "overlap":
                    st.overlap = int(q.get("n", "0"))
                    return "overlap %d" % st.overlap
                if cmd == "log":
                    return json.dumps(st.log)
                if cmd == "clearlog":
                    st.log = []
                    return "log cleared"
                if cmd == "state":
                    return json.dumps({"punches": len(st.punches), "last_id": st.next_id - 1,
                                       "faults": st.faults, "up": self.listener is not None})
                if cmd == "reset":
                    st.reset()
                    return "reset"
            return "unknown command " + cmd
        except (KeyError, ValueError) as e:
            return "bad control request: %r" % e

    def add(self, q):
        st = self.store
        unit = q.get("unit", next(iter(st.units), "0"))
        mode = int(q.get("mode", "2"))
        if "list" in q:
            added = []
            for item in filter(None, q["list"].split(";")):
                chip, code, when = item.split(",")
                added.append((int(chip), int(code),
                              datetime.datetime.strptime(when, "%Y-%m-%d %H:%M:%S.%f")))
        else:
            n = int(q.get("n", "1"))
            first = int(q["chip"]) if "chip" in q else (
                max([p["chip"] for p in st.punches] + [100000]) + 1)
            start = (datetime.datetime.strptime(q["time"], "%Y-%m-%d %H:%M:%S.%f") if "time" in q
                     else datetime.datetime.now().replace(microsecond=0)
                     - datetime.timedelta(seconds=60))
            step = datetime.timedelta(milliseconds=int(q.get("step_ms", "10")))
            code = int(q.get("code", "31"))
            added = [(first + i, code, start + i * step) for i in range(n)]
        for chip, code, when in added:
            st.punches.append({"id": st.next_id, "code": code, "chip": chip, "time": when,
                               "second": local_text(when, False), "mode": mode, "unit": unit,
                               "damaged": q.get("damaged") == "1"})
            st.next_id += 1
        st.version += 1
        return "added %d, last id %d" % (len(added), st.next_id - 1)

    # --- the services ---
    def roc(self, path, params):
        st = self.store
        lines = []
        if path.endswith("dataAPI.php"):
            if params.get("command") == "list" and params.get("function") == "unit":
                for uid, u in st.units.items():
                    lines.append("%s;%s;%s;%s" % (uid, u["name"], u["mode"], u["callhome"] or ""))
            elif params.get("command") == "listactive" and params.get("function") == "competition":
                lines = ["%s;%s;%s" % c for c in st.competitions]
            else:
                return 400, "Bad Request", b"unknown command", "roc"
            return 200, "OK", "".join(l + "\n" for l in lines).encode(), "roc"
        unit = params.get("unitId", "")
        last = int(params.get("lastId", "0"))
        since = None
        if "date" in params and "time" in params:
            since = datetime.datetime.strptime(params["date"] + " " + params["time"],
                                               "%Y-%m-%d %H:%M:%S")
        chosen = [p for p in st.punches
                  if p["id"] > last and p["unit"] == unit and (since is None or p["time"] >= since)]
        chosen.sort(key=lambda p: p["id"])
        for p in chosen[:st.pages["roc"]]:
            when = local_text(p["time"])
            if p["damaged"]:
                when = when[:10] + " 25:7x"
            lines.append("%d;%d;%d;%s;%d;%s" % (p["id"], p["code"], p["chip"], when, p["mode"],
                                                p["unit"]))
        for uid, u in st.units.items():
            if u["callhome"]:
                lines.append("0;%s;%s" % (uid, u["callhome"]))
        return 200, "OK", "".join(l + "\n" for l in lines).encode(), "roc"

    def soap_answer(self, response, error_code, result_xml):
        return ("<?xml version='1.0' encoding='UTF-8'?><soap:Envelope xmlns:soap='%s'><soap:Body>"
                "<si:%s xmlns:si='%s'><si:return><errorCode>%s</errorCode>%s</si:return></si:%s>"
                "</soap:Body></soap:Envelope>" % (SOAP_NS, response, SI_NS, error_code, result_xml,
                                                  response)).encode()

    def live(self, body, fault):
        st = self.store
        params = soap_params(body)
        if params is None:
            return 500, "Internal Server Error", b"<html><body>Bad SOAP request</body></html>", {}
        request, apikey = params["request"], params.pop("apikey", None)
        response = (request or "Unknown")[:-len("Request")] + "Response" if request else "Fault"
        if fault and fault["kind"] == "error":
            return 200, "OK", self.soap_answer(response, fault["code"], ""), params
        if apikey != st.event["apikey"]:
            return 200, "OK", self.soap_answer(response, 9, ""), params
        if params.get("param0") != st.event["id"]:
            return 200, "OK", self.soap_answer(response, 3, ""), params
        if request == "SelectEventNameByIdRequest":
            name = st.event["name"].replace("&", "&amp;").replace("<", "&lt;")
            return 200, "OK", self.soap_answer(response, 0, "<result>%s</result>" % name), params
        if request != "SelectStampListFromEventBtwTimeRequest":
            return 200, "OK", self.soap_answer(response, 1, ""), params
        try:
            offset, count = int(params.get("param1", "")), int(params.get("param2", ""))
        except ValueError:
            return 200, "OK", self.soap_answer(response, 5, ""), params
        if offset < 0:
            return 200, "OK", self.soap_answer(response, 5, ""), params
        count = max(0, min(count, st.pages["live"]))
        # The window's stamps, kept while the store is unchanged (a backlog is paged through
        # one window: filtering every punch anew for each page of 10 would slow the server).
        key = (params.get("param3", ""), params.get("param4", "9999"), st.version)
        if st.window_cache[0] != key:
            st.window_cache = (key, [p for p in st.punches
                                     if key[0] <= p["second"] <= key[1]])
        window = st.window_cache[1]
        if offset > 0:
            offset = max(0, offset - st.overlap)
        stamps = []
        for p in window[offset:offset + count]:
            card = "" if p["damaged"] else "<stamp_card_id>%d</stamp_card_id>" % p["chip"]
            stamps.append(
                "<stamp><id_stamp>%d</id_stamp>%s<stamp_control_code>%d</stamp_control_code>"
                "<stamp_punch_datetime>%s</stamp_punch_datetime>"
                "<stamp_control_mode>%d</stamp_control_mode><stamp_punch_ms>%d</stamp_punch_ms>"
                "</stamp>" % (p["id"], card, p["code"], p["second"], p["mode"],
                              p["time"].microsecond // 1000))
        return 200, "OK", self.soap_answer(response, 0, "<result>%s</result>" % "".join(stamps)), params


def soap_params(body):
    """The request's name ("request"), its parameters and the apikey of a SOAP envelope; None
    when it is no XML."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError:
        return None
    params = {"request": None}
    for element in root.iter():
        name = element.tag.split("}")[-1]
        if name == "apikey":
            params["apikey"] = (element.text or "").strip()
        if name.endswith("Request"):
            params["request"] = name
            params.update({c.tag.split("}")[-1]: (c.text or "") for c in element})
    return params


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _answer(self, status, reason, body, content_type="text/plain"):
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nContent-Type: %s\r\n\r\n" % (
            status, reason, len(body), content_type)
        self.wfile.write(head.encode("latin-1") + body)
        self.wfile.flush()

    def _handle(self):
        srv = self.server
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path == "/_control":
            answer = srv.control(query, self.connection)
            if srv.listener is None:
                self.close_connection = True
            self._answer(200, "OK", (answer + "\n").encode())
            return
        service = ("live" if path.endswith("stamps/soap") else
                   "roc" if path.endswith(("dataAPI.php", "getpunches_v4.php")) else None)
        params = {k: v[-1] for k, v in urllib.parse.parse_qs(query, keep_blank_values=True).items()}
        if service == "live":
            # Logged with every answer, faults included.
            soap = soap_params(body) or {}
            soap.pop("apikey", None)
            params.update(soap)
        st = srv.store
        with st.lock:
            fault = st.take_fault(service) if service else None
        if fault and fault["kind"] == "slow":
            time.sleep(fault["seconds"])
        with st.lock:
            content_type = "text/plain"
            if service is None:
                status, reason, answer = 404, "Not Found", b"no such service"
            elif fault and fault["kind"] == "500":
                status, reason, answer, content_type = 500, "Internal Server Error", HTML_PAGE, "text/html"
            elif fault and fault["kind"] == "html":
                status, reason, answer, content_type = 200, "OK", HTML_PAGE, "text/html"
            elif fault and fault["kind"] == "empty":
                status, reason, answer = 200, "OK", b""
            elif fault and fault["kind"] == "garbage":
                status, reason, answer = 200, "OK", GARBAGE
            elif service == "roc":
                try:
                    status, reason, answer, _ = srv.roc(path, params)
                except ValueError:
                    status, reason, answer = 400, "Bad Request", b"bad parameters"
            else:
                status, reason, answer, soap = srv.live(body, fault)
                params.update(soap)
                content_type = "text/xml"
            entry = {"t": time.time(), "method": self.command, "path": self.path,
                     "service": service, "params": params, "status": status,
                     "fault": fault["kind"] if fault else None, "body": body.decode("latin-1")[:4000],
                     "headers": [[k, v] for k, v in self.headers.items()]}
            st.log.append(entry)
            if srv.record:
                with open(srv.record, "a") as f:
                    f.write(json.dumps(entry) + "\n")
        self._answer(status, reason, answer, content_type)

    do_GET = _handle
    do_POST = _handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--roc-page", type=int, default=500)
    args = parser.parse_args()
    server = Server(args.port, args.record)
    server.store.pages["roc"] = args.roc_page
    print(server.port, flush=True)
    for line in sys.stdin:
        line = line.strip()
        if line:
            print(server.control(line), flush=True)
    # Standard input closed: keep serving until killed.
    while True:
        time.sleep(3600)


if __name__ == "__main__":
    sys.exit(main())
