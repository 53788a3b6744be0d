"""Stand-in for the local Ollama engine, written from its public HTTP API.

Listens on 127.0.0.1:11434 (the engine's fixed address). The folder named by the first
argument steers it and records what it receives:

  <endpoint>.reply    body answered to /api/<endpoint> (tags, generate, embeddings); a
                      default answer when absent; "!close" closes the connection unanswered
  <endpoint>.status   HTTP status of that answer (200 when absent)
  pull.reply          lines of the streamed pull answer (newline-delimited JSON, chunked);
                      a line "#wait NAME" holds the stream until the file NAME exists there
  request-N.head      request N (from 1): "METHOD PATH" and the Content-Type, one per line
  request-N.body      that request's body bytes (written before the head)

Prints one line "stand-in engine listening on 127.0.0.1:11434" on standard error once it
listens; stops when killed.
"""
import socket
import sys

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 11434))
listener.listen(64)
# Listening before the heavier imports: whoever started us may probe the port right away,
# and connections wait in the backlog until the server below accepts them.

import http.server  # noqa: E402
import itertools  # noqa: E402
import os  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

STATE = sys.argv[1]
DEFAULT_REPLIES = {
    "tags": b'{"models":[]}',
    "generate": b'{"model":"stand-in","response":"","done":true}',
    "embeddings": b'{"embedding":[]}',
}
DEFAULT_PULL = ['{"status":"pulling manifest"}', '{"status":"success"}']

request_numbers = itertools.count(1)
numbers_lock = threading.Lock()


def state_file(name):
    return os.path.join(STATE, name)


def read_state(name, default=None):
    try:
        with open(state_file(name), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return default


def record(method, path, content_type, body):
    with numbers_lock:
        number = next(request_numbers)
    with open(state_file(f"request-{number}.body"), "wb") as f:
        f.write(body)
    head = state_file(f"request-{number}.head")
    with open(head + ".tmp", "w") as f:
        f.write(f"{method} {path}\n{content_type}\n")
    os.rename(head + ".tmp", head)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        record(self.command, self.path, self.headers.get("Content-Type", ""), body)
        endpoint = self.path[len("/api/"):] if self.path.startswith("/api/") else ""
        if endpoint == "pull":
            self.stream_pull()
            return
        reply = read_state(endpoint + ".reply", DEFAULT_REPLIES.get(endpoint))
        if reply is None:
            self.send_body(404, "text/plain", b"404 page not found")
        elif reply.strip() == b"!close":
            self.close_connection = True
        else:
            self.send_body(int(read_state(endpoint + ".status", b"200")), "application/json; charset=utf-8", reply)

    def send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream_pull(self):
        script = read_state("pull.reply")
        lines = script.decode().splitlines() if script is not None else DEFAULT_PULL
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for line in lines:
            if line.startswith("#wait "):
                while not os.path.exists(state_file(line[len("#wait "):])):
                    time.sleep(0.01)
                continue
            data = (line + "\n").encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")
        self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 11434), Handler, bind_and_activate=False)
server.socket.close()
server.socket = listener
print("stand-in engine listening on 127.0.0.1:11434", file=sys.stderr, flush=True)
server.serve_forever()
