#!/usr/bin/env python3
"""A local "video site" inside the test container, for the service's
--video-page=http://127.0.0.1:PORT/{id}.html.

/ID.html is a page with one <video>; its file is CLIP, sent at once, or for
IDs that start with "slow", spread over SLOW_SECONDS so that a conversion is
still running while the test acts on the service. Listens on a free port of
127.0.0.1 and writes it to PORT_FILE once it listens.

Usage: nspawn_site.py CLIP SLOW_SECONDS PORT_FILE
"""
import http.server
import os
import sys
import time

clip_path, slow_seconds, port_file = sys.argv[1], float(sys.argv[2]), sys.argv[3]
with open(clip_path, "rb") as f:
    clip = f.read()


class Site(http.server.BaseHTTPRequestHandler):
    def send_bytes(self, body, kind, seconds=0.0):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command == "HEAD":
            return
        parts = 20 if seconds > 0 else 1
        step = (len(body) + parts - 1) // parts
        for start in range(0, len(body), step):
            self.wfile.write(body[start:start + step])
            self.wfile.flush()
            if seconds > 0:
                time.sleep(seconds / parts)

    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        if name.endswith(".html"):
            video = "slow.mp4" if name.startswith("slow") else "clip.mp4"
            page = '<html><body><video src="/%s"></video></body></html>' % video
            self.send_bytes(page.encode(), "text/html")
        elif name == "clip.mp4":
            self.send_bytes(clip, "video/mp4")
        elif name == "slow.mp4":
            self.send_bytes(clip, "video/mp4", slow_seconds)
        else:
            self.send_error(404)

    do_HEAD = do_GET


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
with open(port_file + ".new", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".new", port_file)
server.serve_forever()
