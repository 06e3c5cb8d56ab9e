"""Loads a probe page into a real WebKitGTK view as if it came from ORIGIN
and prints what the page learned: for each of the service's routes and a
saved and an unknown video, whether a <video>, an <img> and fetch() (with
and without CORS) loaded or failed.

Usage: cross_site_probe.py ORIGIN SERVICE SAVED_ID UNKNOWN_ID
Prints one JSON object; exit code 1 when the page did not finish in time.
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

origin, service, saved, unknown = sys.argv[1:5]

PAGE = """<!DOCTYPE html><html><head><title>probing</title></head><body><script>
const service = %(service)s;
const routes = {
  media: id => service + "/media/" + id + ".mp4",
  get: id => service + "/get/" + id + ".mp4",
  query: id => service + "/vd/vd.php?vid=" + id + "&vformat=mp4",
  status: id => service + "/?v=" + id,
};
function settle(start, limit) {
  return new Promise(done => { const timer = setTimeout(() => done("nothing"), limit); start(v => { clearTimeout(timer); done(v); }); });
}
const probes = {
  video: url => settle(done => { const v = document.createElement("video"); v.preload = "metadata";
    v.onloadedmetadata = () => done("load"); v.onerror = () => done("error"); v.src = url; document.body.append(v); }, 4000),
  img: url => settle(done => { const i = new Image(); i.onload = () => done("load"); i.onerror = () => done("error"); i.src = url; }, 4000),
  nocors: url => settle(done => fetch(url, {mode: "no-cors", cache: "no-store"}).then(r => done("resolved " + r.type), () => done("rejected")), 4000),
  cors: url => settle(done => fetch(url, {cache: "no-store"}).then(r => r.text().then(t => done("status " + r.status + " " + t.length)), () => done("rejected")), 4000),
};
window.seen = {};
const runs = [];
for (const [route, address] of Object.entries(routes))
  for (const [probe, run] of Object.entries(probes))
    for (const [which, id] of [["saved", %(saved)s], ["unknown", %(unknown)s]])
      runs.push(run(address(id)).then(outcome => { window.seen[route + " " + probe + " " + which] = outcome; }));
Promise.all(runs).then(() => { document.title = "done"; });
</script></body></html>""" % {"service": json.dumps(service), "saved": json.dumps(saved), "unknown": json.dumps(unknown)}

window = Gtk.Window()
view = WebKit2.WebView()
window.add(view)
window.show_all()
result = {}


def on_result(v, task):
    result.update(json.loads(v.evaluate_javascript_finish(task).to_string()))
    Gtk.main_quit()


def on_title(v, _):
    if (v.get_title() or "") == "done":
        v.evaluate_javascript("JSON.stringify(window.seen)", -1, None, None, None, on_result)


view.connect("notify::title", on_title)
view.load_html(PAGE, origin + "/probe.html")
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
print(json.dumps(result, sort_keys=True))
sys.exit(0 if result else 1)
