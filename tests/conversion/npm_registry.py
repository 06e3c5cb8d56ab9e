"""A minimal npm registry on 127.0.0.1 for the tests, over HTTPS:

    python3 npm_registry.py TARBALL_DIR CERT KEY LOG

serves every NAME-VERSION.tgz of TARBALL_DIR (as `npm pack` names them) as
package NAME: GET /NAME answers the package's metadata (versions, dist-tags,
each version's tarball address with its sha512 integrity and sha1), and
GET /NAME/-/NAME-VERSION.tgz the file. Anything else is 404. Each request's
path is appended to LOG. The first line on stdout is the port.
"""
import base64
import hashlib
import http.server
import json
import os
import re
import ssl
import sys
import urllib.parse


def packages(folder):
    found = {}
    for file in sorted(os.listdir(folder)):
        match = re.fullmatch(r'(.+)-(\d+\.\d+\.\d+[^/]*)\.tgz', file)
        if match:
            found.setdefault(match.group(1), {})[match.group(2)] = os.path.join(folder, file)
    return found


def main(folder, cert, key, log):
    catalogue = packages(folder)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def answer(self, status, body=b'', kind='application/json'):
            self.send_response(status)
            self.send_header('Content-Type', kind)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
            with open(log, 'a') as out:
                out.write(path + '\n')
            name, _, file = path.lstrip('/').partition('/-/')
            versions = catalogue.get(name)
            if not versions:
                return self.answer(404, b'{"error":"not found"}')
            if file:
                match = next((p for p in versions.values() if os.path.basename(p) == file), None)
                if not match:
                    return self.answer(404, b'{"error":"not found"}')
                with open(match, 'rb') as tarball:
                    return self.answer(200, tarball.read(), 'application/octet-stream')
            base = f'https://127.0.0.1:{self.server.server_address[1]}/{name}/-/'
            entries = {}
            for version, file_path in versions.items():
                with open(file_path, 'rb') as tarball:
                    data = tarball.read()
                entries[version] = {
                    'name': name, 'version': version, 'dependencies': {},
                    'dist': {
                        'tarball': base + os.path.basename(file_path),
                        'shasum': hashlib.sha1(data).hexdigest(),
                        'integrity': 'sha512-' + base64.b64encode(hashlib.sha512(data).digest()).decode(),
                    },
                }
            latest = max(versions, key=lambda v: tuple(int(x) for x in re.findall(r'\d+', v)[:3]))
            self.answer(200, json.dumps({'name': name, 'dist-tags': {'latest': latest}, 'versions': entries}).encode())

    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    main(*sys.argv[1:])
