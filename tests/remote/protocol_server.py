#!/usr/bin/env python3
"""A small server of the remote protocol, for tests (standard library only).

Listens on 127.0.0.1 at a port the system picks and prints that port on the
first line of standard output. Two modes:

  scripted  --script JSON | --script-file PATH  [--log PATH]
      Answers the requests, in the order they come, with the replies of a
      JSON list; after the last one, the last one repeats. A reply is an
      object with any of:
        "status"    status code (default 200, or 307 with "redirect")
        "reason"    the reason phrase on the status line
        "headers"   object of header names to values
        "body"      the body as text, or
        "json"      any JSON value, written as the body, or
        "body_bytes" that many bytes of "x"
        "delay"     seconds to wait before answering
        "hang"      true: read the request, then never answer
        "stall"     true: send the headers and half the body, then stop
        "drip"      seconds between bytes: send the headers, then the body
                    one byte at a time
        "close"     true: close the connection without a reply
        "redirect"  the value of the Location header; a text holding
                    "{port}" gets this server's port
      With --log, each request is appended to the file as one JSON line
      {"method", "target", "peer_port" (the client's port), "headers"
      (names lower-cased), "body"} before
      it is answered.

  embedded
      Answers POST /api/query, GET /api/status, GET /api/schema and
      DELETE /api/graphs/{name} with the kestravel module's
      KestravelClient.embedded() behind them.
"""

import argparse
import json
import math
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FOREVER = 3600.0


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # noqa: A002 - the base's name
        pass

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def send_body(self, status, body, headers=None, reason=None):
        self.send_response(status, reason)
        for name, value in (headers or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def answer(self):
        self.server.app.answer(self, self.command, self.read_body())

    do_GET = do_POST = do_DELETE = do_PUT = answer


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A client that hangs up early (a capped body, a timeout) is expected.
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


class Scripted:
    def __init__(self, replies, log_path):
        if not isinstance(replies, list) or not replies:
            raise SystemExit("the script must be a non-empty JSON list of replies")
        self.replies = replies
        self.log_path = log_path
        self.next = 0
        self.lock = threading.Lock()

    def take(self, request):
        with self.lock:
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps(request) + "\n")
            reply = self.replies[min(self.next, len(self.replies) - 1)]
            self.next += 1
            return reply

    def answer(self, handler, method, body):
        request = {
            "method": method,
            "target": handler.path,
            "peer_port": handler.client_address[1],
            "headers": {k.lower(): v for k, v in handler.headers.items()},
            "body": body.decode("utf-8", errors="replace"),
        }
        reply = self.take(request)
        time.sleep(float(reply.get("delay", 0)))
        if reply.get("hang"):
            time.sleep(FOREVER)
        if reply.get("close"):
            handler.close_connection = True
            return
        headers = dict(reply.get("headers", {}))
        status = reply.get("status", 200)
        if "redirect" in reply:
            port = handler.server.server_address[1]
            headers["Location"] = reply["redirect"].replace("{port}", str(port))
            status = reply.get("status", 307)
        if "json" in reply:
            payload = json.dumps(reply["json"]).encode("utf-8")
        elif "body_bytes" in reply:
            payload = b"x" * int(reply["body_bytes"])
        else:
            payload = reply.get("body", "").encode("utf-8")
        if reply.get("stall"):
            handler.send_response(status)
            handler.send_header("Content-Length", str(len(payload)))
            handler.end_headers()
            handler.wfile.write(payload[: len(payload) // 2])
            handler.wfile.flush()
            time.sleep(FOREVER)
        if "drip" in reply:
            handler.send_response(status)
            handler.send_header("Content-Length", str(len(payload)))
            handler.end_headers()
            handler.wfile.flush()
            for i in range(len(payload)):
                handler.wfile.write(payload[i : i + 1])
                handler.wfile.flush()
                time.sleep(float(reply["drip"]))
            return
        handler.send_body(status, payload, headers, reply.get("reason"))


def finite(value):
    """The value with NaN and the infinities as None: JSON text has no such
    numbers, and a server writes them as null."""
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if isinstance(value, list):
        return [finite(v) for v in value]
    if isinstance(value, dict):
        return {k: finite(v) for k, v in value.items()}
    return value


class Embedded:
    def __init__(self):
        import kestravel  # only this mode needs the module

        self.client = kestravel.KestravelClient.embedded()
        self.lock = threading.Lock()

    @staticmethod
    def reply(handler, status, value):
        handler.send_body(status, json.dumps(finite(value)).encode("utf-8"),
                          {"Content-Type": "application/json"})

    def answer(self, handler, method, body):
        url = urllib.parse.urlsplit(handler.path)
        graph = urllib.parse.parse_qs(url.query).get("graph", ["default"])[0]
        try:
            with self.lock:
                status, value = self.route(method, url.path, graph, body)
        except RuntimeError as error:
            # The module's text carries the client's own "Query error: "
            # prefix; a server reports the engine's text alone.
            status, value = 400, {"error": str(error).removeprefix("Query error: ")}
        self.reply(handler, status, value)

    def route(self, method, path, graph, body):
        client = self.client
        if method == "POST" and path == "/api/query":
            request = json.loads(body or b"{}")
            if request.get("graph", "default") != "default":
                # This server holds the one graph "default".
                return 404, {"error": "Graph '" + request["graph"] + "' not found"}
            result = client.query(request["query"], graph=request.get("graph", "default"),
                                  params=request.get("params"))
            return 200, {"nodes": result.nodes, "edges": result.edges,
                         "columns": result.columns, "records": result.records}
        if method == "GET" and path == "/api/status":
            status = client.status(graph=graph)
            return 200, {"status": status.status, "version": status.version,
                         "storage": {"nodes": status.nodes, "edges": status.edges}}
        if method == "GET" and path == "/api/schema":
            return 200, {"schema": client.schema(graph=graph)}
        prefix = "/api/graphs/"
        if method == "DELETE" and path.startswith(prefix):
            name = urllib.parse.unquote(path[len(prefix):])
            client.delete_graph(graph=name)
            return 200, {"deleted": name}
        return 404, {"error": "Not found: " + method + " " + path}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["scripted", "embedded"])
    parser.add_argument("--script", help="the replies as JSON text")
    parser.add_argument("--script-file", help="a file holding the replies as JSON")
    parser.add_argument("--log", help="append each request to this file as a JSON line")
    args = parser.parse_args()

    if args.mode == "scripted":
        if args.script_file:
            with open(args.script_file, encoding="utf-8") as f:
                replies = json.load(f)
        else:
            replies = json.loads(args.script or "[]")
        app = Scripted(replies, args.log)
    else:
        app = Embedded()

    server = Server(("127.0.0.1", 0), Handler)
    server.app = app
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
