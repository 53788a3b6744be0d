"""Stand-in for the local Ollama engine, written from its public HTTP API.

Listens on 127.0.0.1:11434 (the engine's fixed address). The folder named by the first
argument steers it and records what it receives:

  <endpoint>.reply    body answered to /api/<endpoint> (tags, generate, embeddings); a
                      default answer when absent; "!close" closes the connection unanswered;
                      "!endless" streams a JSON text that never ends (chunked), "!huge" one
                      that claims 4 GiB in its Content-Length (both as a hostile listener on
                      the port would, up to HOSTILE_LIMIT bytes, then the connection closes)
  <endpoint>.status   HTTP status of that answer (200 when absent)
  pull.reply          lines of the streamed pull answer (newline-delimited JSON, chunked);
                      a line "#wait NAME" holds the stream until the file NAME exists there;
                      "#repeat NAME LINE" sends LINE over and over until NAME exists (or
                      HOSTILE_LIMIT bytes were sent: far more than a test reads before it
                      opens the gate, however slow the helper);
                      "#endless-line" sends bytes without a line break until the client
                      leaves (up to PULL_HOSTILE_LIMIT bytes)
  pull.sent           bytes of the pull answer sent so far (rewritten as it goes)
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
# A hostile answer stops here, so that a helper that keeps everything cannot fill the machine.
HOSTILE_LIMIT = 256 << 20
PULL_HOSTILE_LIMIT = 32 << 20
HOSTILE_PIECE = 1 << 20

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
        elif reply.strip() in (b"!endless", b"!huge"):
            self.send_hostile(endpoint, chunked=reply.strip() == b"!endless")
        else:
            self.send_body(int(read_state(endpoint + ".status", b"200")), "application/json; charset=utf-8", reply)

    def send_body(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_hostile(self, endpoint, chunked):
        # A JSON text that starts like the real answer and goes on for ever.
        opening = {"tags": b'{"models":[', "embeddings": b'{"embedding":['}.get(endpoint, b'{"response":"')
        item = {"tags": b'{"name":"m:1","size":1},', "embeddings": b"0.125,"}.get(endpoint, b"words ")
        piece = item * (HOSTILE_PIECE // len(item))
        self.send_response(200)
        self.send_header("Content-Type", "application/json; charset=utf-8")
        self.send_header("Transfer-Encoding" if chunked else "Content-Length", "chunked" if chunked else str(4 << 30))
        self.end_headers()
        self.close_connection = True
        sent = 0
        try:
            for data in itertools.chain([opening], itertools.repeat(piece)):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data) if chunked else data)
                sent += len(data)
                if sent >= HOSTILE_LIMIT:
                    return
        except OSError:
            pass  # the client left, as it should

    def send_chunk(self, data):
        self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
        self.wfile.flush()
        self.pull_sent += len(data)
        with open(state_file("pull.sent.tmp"), "w") as f:
            f.write(str(self.pull_sent))
        os.rename(state_file("pull.sent.tmp"), state_file("pull.sent"))

    def stream_pull(self):
        script = read_state("pull.reply")
        lines = script.decode().splitlines() if script is not None else DEFAULT_PULL
        self.send_response(200)
        self.send_header("Content-Type", "application/x-ndjson")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.pull_sent = 0
        self.close_connection = True
        try:
            for line in lines:
                if line.startswith("#wait "):
                    while not os.path.exists(state_file(line[len("#wait "):])):
                        time.sleep(0.01)
                elif line.startswith("#repeat "):
                    gate, repeated = line[len("#repeat "):].split(" ", 1)
                    data = (repeated + "\n").encode()
                    piece = data * (HOSTILE_PIECE // len(data))
                    while not os.path.exists(state_file(gate)) and self.pull_sent < HOSTILE_LIMIT:
                        self.send_chunk(piece)
                elif line == "#endless-line":
                    while self.pull_sent < PULL_HOSTILE_LIMIT:
                        self.send_chunk(b"x" * HOSTILE_PIECE)
                else:
                    self.send_chunk((line + "\n").encode())
            self.wfile.write(b"0\r\n\r\n")
        except OSError:
            pass  # the client left


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


server = Server(("127.0.0.1", 11434), Handler, bind_and_activate=False)
server.socket.close()
server.socket = listener
print("stand-in engine listening on 127.0.0.1:11434", file=sys.stderr, flush=True)
server.serve_forever()
