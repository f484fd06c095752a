#!/usr/bin/env python3
"""A stand-in rewriting service for the desktop test: it records each
request and streams a fixed answer in three pieces. Writes its port to the
file named by the first argument, and each request to the second.

Optional: a third argument names a log to which every request's body is
appended as a line, followed by a line "end <time>" with the wall-clock
time at which the answer's end went out; a fourth names a file whose
text is the answer instead, streamed in pieces of 400 characters and read
again for every request, so that a test may change it between rounds."""
import http.server
import sys
import time

LOG = sys.argv[3] if len(sys.argv) > 3 else None
ANSWER = sys.argv[4] if len(sys.argv) > 4 else None


def pieces():
    if not ANSWER:
        return ["안녕하세요, ", "고친 ", "문장입니다."]
    with open(ANSWER, encoding="utf-8") as answer:
        text = answer.read()
    return [text[i:i + 400] for i in range(0, len(text), 400)]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("content-length", 0)))
        with open(sys.argv[2], "wb") as out:
            out.write(self.requestline.encode() + b"\n" + bytes(self.headers) + body)
        if LOG:
            with open(LOG, "ab") as log:
                log.write(body + b"\n")
        self.send_response(200)
        self.send_header("transfer-encoding", "chunked")
        self.send_header("content-type", "text/plain; charset=utf-8")
        self.end_headers()
        for piece in pieces():
            data = piece.encode()
            self.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.wfile.flush()
            time.sleep(0.2)
        if LOG:
            with open(LOG, "a") as log:
                log.write("end %.6f\n" % time.time())
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
with open(sys.argv[1], "w") as out:
    out.write(str(server.server_address[1]))
server.serve_forever()
