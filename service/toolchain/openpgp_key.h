#pragma once

#include <string>
#include <string_view>

// Just enough OpenPGP to take in a pinned public key: gpgv reads binary
// keyrings only, and the fingerprint says which key a file holds.

// The packets of an ASCII-armored block ("-----BEGIN PGP PUBLIC KEY
// BLOCK-----"): its base64 body decoded, the headers and the CRC line left
// out. False with `error` set when there is no such block.
bool DearmorOpenPgp(std::string_view armored, std::string& packets, std::string& error);

// The V4 fingerprint of the first (primary) public key packet in `packets`,
// as 40 upper-case hex digits.
bool PrimaryKeyFingerprint(std::string_view packets, std::string& fingerprint, std::string& error);

// The last 16 hex digits of a fingerprint: the long key ID gpgv names.
std::string KeyIdOf(std::string_view fingerprint);
