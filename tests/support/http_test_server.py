#!/usr/bin/env python3
"""A web server for the HTTP client's tests and benchmarks, on loopback.

Prints its port on the first line of standard output once it listens. Every request is
recorded as one JSON line in --record (method, path, headers, body, client port) before it is
answered. The answer depends on the path:

  /404empty      404 with an empty status text ("HTTP/1.1 404 \\r\\n")
  /500           500 Internal Server Error
  /slow/<ms>     200 OK after <ms> milliseconds
  /never         accepts the request and never answers (until the client goes)
  /close         announces 100 bytes, sends 10 and closes the connection
  /big/<bytes>   200 OK with a body of that many bytes
  /flaky/<status>/<n>   that status (and its standard text) for the first <n> requests to
                 this path, whatever their query, then 200 OK
  /version/<v>   200 OK with the body "<v>" and a line feed (a version file)
  /redirect/<status>/<path>   that status (301, 302, 303, 307, 308) pointing at /<path>
  anything else  200 OK with the body "ok <path>"

Connections are kept alive (HTTP/1.1). With --tls CERT KEY it speaks HTTPS.
"""
import argparse
import json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    record_lock = threading.Lock()
    record_path = None
    # Requests seen per /flaky/ path.
    flaky_seen = {}

    def log_message(self, *args):
        pass

    def _record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "client_port": self.client_address[1],
        }
        if self.record_path:
            with self.record_lock, open(self.record_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def _answer(self, status, reason, body):
        # One write: a body sent after the headers would wait for the client's delayed ACK.
        head = "HTTP/1.1 %d %s\r\nContent-Length: %d\r\nContent-Type: text/plain\r\n\r\n" % (
            status, reason, len(body))
        self.wfile.write(head.encode("latin-1") + body)
        self.wfile.flush()

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        self._record(body)
        path = self.path.split("?")[0]
        if path == "/404empty":
            self._answer(404, "", b"nothing here")
        elif path == "/500":
            self._answer(500, "Internal Server Error", b"broken")
        elif path.startswith("/slow/"):
            time.sleep(int(path[6:]) / 1000.0)
            self._answer(200, "OK", b"slow ok")
        elif path == "/never":
            # Holds the connection until the client gives up.
            self.connection.settimeout(120)
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
        elif path == "/close":
            self.send_response_only(200, "OK")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        elif path.startswith("/version/"):
            self._answer(200, "OK", (path[9:] + "\n").encode())
        elif path.startswith("/redirect/"):
            status, _, target = path[10:].partition("/")
            head = "HTTP/1.1 %s Moved\r\nLocation: /%s\r\nContent-Length: 0\r\n\r\n" % (status, target)
            self.wfile.write(head.encode("latin-1"))
            self.wfile.flush()
        elif path.startswith("/big/"):
            self._answer(200, "OK", b"x" * int(path[5:]))
        elif path.startswith("/flaky/"):
            status, _, times = path[7:].partition("/")
            with self.record_lock:
                seen = self.flaky_seen.get(path, 0)
                self.flaky_seen[path] = seen + 1
            if seen < int(times):
                self._answer(int(status), self.responses.get(int(status), ("",))[0], b"not now")
            else:
                self._answer(200, "OK", b"ok now")
        else:
            self._answer(200, "OK", ("ok " + self.path).encode())

    do_GET = _handle
    do_POST = _handle


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--record")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()
    Handler.record_path = args.record
    ThreadingHTTPServer.daemon_threads = True
    ThreadingHTTPServer.request_queue_size = 128
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
