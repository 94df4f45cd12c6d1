#!/usr/bin/env python3
"""A stand-in for the AI service's HTTPS endpoint, for run-apps-text.sh.

    ai-stand-in.py ADDRESS PORT CERT KEY MODE_FILE LOG_FILE READY_FILE

Answers POST /v1/responses as MODE_FILE says at the time of the request: "text" gives a reply
with the text below, "garbage" a 200 that is not JSON, "stall" holds the request open without
answering. Each request's path and Authorization header go to LOG_FILE, one line each.
"""
import http.server
import json
import ssl
import sys
import threading

TEXT = "Kelvandrum reads 42 lines"

address, port, cert, key, mode_file, log_file, ready_file = sys.argv[1:8]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length)
        with open(mode_file) as f:
            mode = f.read().strip()
        with open(log_file, "a") as f:
            f.write("%s %s %s %d\n" % (mode, self.path, self.headers.get("Authorization", ""), len(body)))
        if mode == "stall":
            threading.Event().wait()
        if mode == "garbage":
            reply = b"<html>not what you asked for"
        else:
            reply = json.dumps({
                "object": "response",
                "status": "completed",
                "output": [{"type": "message", "role": "assistant",
                            "content": [{"type": "output_text", "text": TEXT}]}],
            }).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer((address, int(port)), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(ready_file, "w") as f:
    f.write("ready\n")
server.serve_forever()
