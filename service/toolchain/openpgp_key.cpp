/*
 * Turns an ASCII-armored OpenPGP public key into binary packets and derives the version 4
 * fingerprint of its first packet. DearmorOpenPgp cuts out the block between the BEGIN and END
 * lines, drops the armor headers and the checksum line, and decodes the base64 body.
 * PrimaryKeyFingerprint reads only the first packet's header, requires a version 4 public key and
 * hashes that packet. KeyIdOf then takes the tail of the fingerprint. The calls run in that order,
 * and the first two give their reason in `error` when they give up.
 */
#include "service/toolchain/openpgp_key.h"

#include <glib.h>

#include <cstdint>

#include "glib/glib_handles.h"

namespace {

constexpr std::string_view kBegin = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
constexpr std::string_view kEnd = "-----END PGP PUBLIC KEY BLOCK-----";
constexpr int kPublicKeyTag = 6;

// Strips a trailing carriage return as well as blanks, so armor with CRLF line ends parses the
// same.
std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

bool DearmorOpenPgp(std::string_view armored, std::string& packets, std::string& error) {
  const std::size_t begin = armored.find(kBegin);
  if (begin == std::string_view::npos) {
    error = "no public key block";
    return false;
  }
  // END is searched only after BEGIN, so an END line earlier in the text is not taken.
  const std::size_t end = armored.find(kEnd, begin);
  if (end == std::string_view::npos) {
    error = "public key block without its end line";
    return false;
  }
  std::string_view rest = armored.substr(begin + kBegin.size(), end - begin - kBegin.size());
  // Armor headers ("Comment: ...") run up to the first empty line; the body
  // follows, and a line starting with '=' is its CRC-24, which the
  // fingerprint check below makes redundant.
  bool inHeaders = true;
  std::string base64;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = Trimmed(rest.substr(0, newline));
    rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
    // The block starts right after the BEGIN text, so its first line is whatever remained of that
    // line, usually nothing, and it is dropped.
    if (first) {  // the rest of the BEGIN line
      first = false;
      continue;
    }
    if (inHeaders) {
      if (line.empty())
        inHeaders = false;
      else if (line.find(':') == std::string_view::npos) {
        // No headers at all, and no empty line: this is body already.
        inHeaders = false;
        base64 += line;
      }
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '=') break;
    base64 += line;
  }
  // The body must be non-empty, a multiple of four characters long, and made only of base64
  // letters and '=' padding before it is decoded.
  if (base64.empty() || base64.size() % 4 != 0 ||
      base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") !=
          std::string::npos) {
    error = "public key block with a damaged body";
    return false;
  }
  gsize length = 0;
  const GCharPtr decoded(reinterpret_cast<char*>(g_base64_decode(base64.c_str(), &length)));
  packets.assign(decoded.get(), length);
  // Decoding that yields no bytes also counts as failure.
  return !packets.empty();
}

bool PrimaryKeyFingerprint(std::string_view packets, std::string& fingerprint, std::string& error) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(packets[i]); };
  // Every OpenPGP packet header has its top bit set.
  if (packets.empty() || (byte(0) & 0x80) == 0) {
    error = "not an OpenPGP packet";
    return false;
  }
  const std::uint8_t header = byte(0);
  int tag = 0;
  std::size_t offset = 1;
  std::uint64_t length = 0;
  // Header 0xC6 gives tag 6. A first length octet of 200 followed by 13 gives ((200 - 192) << 8) +
  // 13 + 192 = 2253. An octet of 255 introduces a four-octet big-endian length.
  if (header & 0x40) {  // new format: the length in one, two or five octets
    tag = header & 0x3f;
    if (packets.size() < 2) return error = "truncated packet", false;
    const std::uint8_t first = byte(1);
    if (first < 192) {
      length = first;
      offset = 2;
    } else if (first < 224) {
      if (packets.size() < 3) return error = "truncated packet", false;
      length = ((first - 192u) << 8) + byte(2) + 192u;
      offset = 3;
    } else if (first == 255) {
      if (packets.size() < 6) return error = "truncated packet", false;
      length = (std::uint64_t{byte(2)} << 24) | (byte(3) << 16) | (byte(4) << 8) | byte(5);
      offset = 6;
    } else {
      error = "a key packet cannot have a partial length";
      return false;
    }
  } else {  // old format: the length type in the low two bits
    // Header 0x99 gives tag (0x99 >> 2) & 0x0f = 6 and length type 1, which is two octets.
    tag = (header >> 2) & 0x0f;
    const int lengthType = header & 0x03;
    if (lengthType == 3) return error = "a key packet cannot have an indeterminate length", false;
    const std::size_t octets = std::size_t{1} << lengthType;
    if (packets.size() < 1 + octets) return error = "truncated packet", false;
    for (std::size_t i = 0; i < octets; ++i) length = (length << 8) | byte(1 + i);
    offset = 1 + octets;
  }
  if (tag != kPublicKeyTag) {
    error = "the first packet is not a public key (tag " + std::to_string(tag) + ")";
    return false;
  }
  // The checks above keep offset within the data, so the subtraction stays in range.
  if (length > packets.size() - offset) return error = "truncated key packet", false;
  // A length of 0 is refused first, so the version octet is read only when the body has one.
  if (length == 0 || byte(offset) != 4) {
    error = "not a version 4 key";
    return false;
  }
  // The version 4 fingerprint is SHA-1 over 0x99, the body length in two octets and the body
  // itself, so longer bodies cannot be framed. Only the body is hashed, whatever header format the
  // input used.
  if (length > 0xffff) return error = "key packet too long", false;
  const std::uint8_t prefix[3] = {0x99, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  const GChecksumPtr sha1(g_checksum_new(G_CHECKSUM_SHA1));
  g_checksum_update(sha1.get(), prefix, sizeof prefix);
  g_checksum_update(sha1.get(), reinterpret_cast<const guchar*>(packets.data() + offset), length);
  fingerprint = g_checksum_get_string(sha1.get());
  // GLib gives lower-case hex; the fingerprint is returned in upper case.
  for (char& c : fingerprint) c = g_ascii_toupper(c);
  return true;
}

std::string KeyIdOf(std::string_view fingerprint) {
  // The key ID is the last 16 hex digits (64 bits) of a version 4 fingerprint. A shorter input
  // comes back unchanged.
  return std::string(fingerprint.size() > 16 ? fingerprint.substr(fingerprint.size() - 16) : fingerprint);
}
