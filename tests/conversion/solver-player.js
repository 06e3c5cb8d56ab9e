// A made-up player script in the shape yt-dlp's challenge solver reads: one
// function that builds a link object and sets "alr" to "yes" on it, whose
// prototype's first own method rewrites the "n" and "s" parameters. So the
// answers are known: n is reversed with "-" and its length appended; the
// signature loses its first character and is reversed.
(function(g) {
var Link = function(address) { this.address = address; this.params = {}; };
Link.prototype.set = function(name, value) { this.params[name] = value; };
Link.prototype.get = function(name) { return this.params[name]; };
Link.prototype.unscramble = function() {
  var n = this.params.n;
  if (n) this.params.n = n.split("").reverse().join("") + "-" + n.length;
  var s = this.params.s;
  if (s) this.params.s = encodeURIComponent(decodeURIComponent(s).slice(1).split("").reverse().join(""));
};
function makeLink(address, sigParam, sig) {
  var link = new Link(address);
  if (sig) link.set(sigParam, sig);
  link.set("alr", "yes");
  return link;
}
g.makeLink = makeLink;
}).call(this, {});
