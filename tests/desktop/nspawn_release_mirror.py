#!/usr/bin/env python3
"""A local release mirror for the service's managed toolchain, in the
package test's containers: GitHub's paths over TLS on 127.0.0.1.

make DIR YT_DLP_TREE DENO VERSION (on the test machine, once per run):
  DIR/ca.pem, DIR/server.pem, DIR/server.key: a CA made now and a
  certificate for 127.0.0.1 signed by it;
  DIR/release-key.asc: a throwaway OpenPGP key's public half (--release-key);
  DIR/site/yt-dlp/yt-dlp/releases/download/VERSION/: a yt-dlp "release"
  built with zipapp from YT_DLP_TREE (a folder holding yt_dlp/, its version
  set to VERSION), SHA2-256SUMS and its detached signature SHA2-256SUMS.sig;
  DIR/site/denoland/deno/releases/download/vX.Y.Z/: deno's release zip made
  from the binary DENO (X.Y.Z is what it answers) and its .sha256sum.
  Prints "VERSION DENO_VERSION".

serve DIR PORT_FILE (inside the container, with only Python's library):
  PROJECT/releases/latest answers 302 to PROJECT/releases/tag/TAG, TAG the
  one release folder of PROJECT; PROJECT/releases/download/TAG/NAME is the
  file. Listens on a free port of 127.0.0.1 and writes it to PORT_FILE once
  it listens; logs each request to stderr.
"""
import hashlib
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import zipfile

PROJECTS = ("yt-dlp/yt-dlp", "denoland/deno")
DENO_ZIP = "deno-x86_64-unknown-linux-gnu.zip"


def run(*argv, **kwargs):
    return subprocess.run(argv, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs).stdout


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def make_certificates(out):
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", out + "/ca.key", "-out", out + "/ca.pem", "-days", "2",
        "-subj", "/CN=yt-dlp test release mirror CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", out + "/server.key", "-out", out + "/server.csr", "-subj", "/CN=127.0.0.1")
    with open(out + "/server.ext", "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", out + "/server.csr", "-CA", out + "/ca.pem", "-CAkey", out + "/ca.key",
        "-CAcreateserial", "-out", out + "/server.pem", "-days", "2", "-extfile", out + "/server.ext")
    # The server reads its key as whatever user runs it.
    os.chmod(out + "/server.key", 0o644)


def make_yt_dlp(tree, version, into, work):
    # As yt-dlp's own release file: its Python tree zipped with a
    # __main__.py behind "#!/usr/bin/env python3".
    source = os.path.join(work, "yt-dlp-tree")
    shutil.copytree(os.path.join(tree, "yt_dlp"), os.path.join(source, "yt_dlp"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    version_py = os.path.join(source, "yt_dlp", "version.py")
    with open(version_py) as f:
        lines = f.read().splitlines()
    for prefix, value in (("__version__ =", repr(version)), ("_pkg_version =", repr(version)), ("VARIANT =", "None")):
        lines = [prefix + " " + value if line.startswith(prefix) else line for line in lines]
    with open(version_py, "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(source, "__main__.py"), "w") as f:
        f.write("#!/usr/bin/env python3\nimport yt_dlp\n\nif __name__ == '__main__':\n    yt_dlp.main()\n")
    os.makedirs(into)
    run(sys.executable, "-I", "-m", "zipapp", source, "-p", "/usr/bin/env python3", "-c", "-o", into + "/yt-dlp")
    with open(into + "/SHA2-256SUMS", "w") as f:
        f.write("0" * 64 + "  yt-dlp.exe\n" + sha256(into + "/yt-dlp") + " *yt-dlp\n" + "1" * 64 + "  yt-dlp_macos\n")


def make_key_and_sign(out, sums, work):
    home = os.path.join(work, "gnupg")
    os.mkdir(home, 0o700)
    uid = "yt-dlp test release <release@example.invalid>"
    gpg = ("gpg", "--homedir", home, "--batch")
    try:
        run(*gpg, "--passphrase", "", "--quick-gen-key", uid, "ed25519", "sign", "never")
        with open(out + "/release-key.asc", "w") as f:
            f.write(run(*gpg, "--armor", "--export", uid))
        run(*gpg, "--yes", "--local-user", uid, "--detach-sign", "-o", sums + ".sig", sums)
    finally:
        subprocess.run(("gpgconf", "--homedir", home, "--kill", "all"), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def make_deno(binary, site):
    answer = run(binary, "--version")
    if not answer.startswith("deno "):
        raise SystemExit("deno --version answered: " + answer)
    version = answer.split()[1]
    into = os.path.join(site, "denoland/deno/releases/download", "v" + version)
    os.makedirs(into)
    # Stored, not deflated: the helper unpacks both, and this is quicker.
    with zipfile.ZipFile(os.path.join(into, DENO_ZIP), "w", zipfile.ZIP_STORED) as z:
        z.write(binary, "deno")
    with open(os.path.join(into, DENO_ZIP + ".sha256sum"), "w") as f:
        f.write(sha256(os.path.join(into, DENO_ZIP)) + "  " + DENO_ZIP + "\n")
    return version


def make(out, tree, deno, version):
    os.makedirs(out)
    site = os.path.join(out, "site")
    with tempfile.TemporaryDirectory() as work:
        make_certificates(out)
        release = os.path.join(site, "yt-dlp/yt-dlp/releases/download", version)
        make_yt_dlp(tree, version, release, work)
        make_key_and_sign(out, release + "/SHA2-256SUMS", work)
    for name in ("ca.key", "ca.srl", "server.csr", "server.ext"):
        if os.path.exists(os.path.join(out, name)):
            os.remove(os.path.join(out, name))
    print(version, make_deno(deno, site))


def serve(root, port_file):
    site = os.path.join(root, "site")

    class Mirror(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            path = self.path.split("?", 1)[0]
            for project in PROJECTS:
                if path == "/%s/releases/latest" % project:
                    tags = sorted(os.listdir(os.path.join(site, project, "releases/download")))
                    self.send_response(302)
                    self.send_header("Location", "/%s/releases/tag/%s" % (project, tags[-1]))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
            file = os.path.normpath(os.path.join(site, path.lstrip("/")))
            if "/releases/download/" not in path or not file.startswith(site + "/") or not os.path.isfile(file):
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(os.path.getsize(file)))
            self.end_headers()
            with open(file, "rb") as f:
                shutil.copyfileobj(f, self.wfile, 1 << 20)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Mirror)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(root, "server.pem"), os.path.join(root, "server.key"))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".new", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".new", port_file)
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "make":
        make(*sys.argv[2:])
    elif len(sys.argv) == 4 and sys.argv[1] == "serve":
        serve(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)
