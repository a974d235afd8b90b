#!/usr/bin/env python3
"""An HTTPS stub on 127.0.0.1 for the Windows TLS tests, run beside Wine.

tls_stub.py start DIR   starts the server in the background with DIR/leaf.pem and
                        DIR/leaf.key; it writes its port to DIR/port and its pid to DIR/pid
tls_stub.py stop DIR    ends the server started there
Every request gets a Google-style answer naming the path it asked for.
"""
import http.server
import json
import os
import signal
import ssl
import subprocess
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        body = json.dumps({"sentences": [{"trans": "安全:" + self.path.split("?")[0]},
                                         {"src": "x"}]}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = answer

    def log_message(self, *args):
        pass


def serve(folder):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(folder, "leaf.pem"), os.path.join(folder, "leaf.key"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    server.serve_forever()


def start(folder):
    stop(folder)
    log = open(os.path.join(folder, "stub.log"), "w")
    # Detached, with no stream of ours, so the test runner does not wait for it.
    child = subprocess.Popen([sys.executable, __file__, "serve", folder], stdin=subprocess.DEVNULL,
                             stdout=log, stderr=log, start_new_session=True)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(child.pid))
    for _ in range(200):
        if os.path.exists(os.path.join(folder, "port")):
            return 0
        if child.poll() is not None:
            break
        time.sleep(0.05)
    print("the TLS stub did not start; see", os.path.join(folder, "stub.log"))
    return 1


def stop(folder):
    for name in ("port", "port.tmp"):
        if os.path.exists(os.path.join(folder, name)):
            os.remove(os.path.join(folder, name))
    pid_file = os.path.join(folder, "pid")
    if os.path.exists(pid_file):
        with open(pid_file) as f:
            pid = int(f.read())
        os.remove(pid_file)
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    return 0


if __name__ == "__main__":
    command, folder = sys.argv[1], sys.argv[2]
    if command == "serve":
        serve(folder)
    else:
        sys.exit(start(folder) if command == "start" else stop(folder))
