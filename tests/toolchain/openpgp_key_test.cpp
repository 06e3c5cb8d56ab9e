#include "service/toolchain/openpgp_key.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The key the service trusts for yt-dlp's releases is the one yt-dlp
// publishes (its repository's public.key), and nothing else.
TEST(OpenPgpKey, CommittedReleaseKeyIsYtDlpsSigningKey) {
  std::string packets;
  std::string fingerprint;
  std::string error;
  ASSERT_TRUE(DearmorOpenPgp(ReadAll(YT_COMMITTED_RELEASE_KEY), packets, error)) << error;
  ASSERT_TRUE(PrimaryKeyFingerprint(packets, fingerprint, error)) << error;
  EXPECT_EQ(fingerprint, "AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
  EXPECT_EQ(KeyIdOf(fingerprint), "57CF65933B5A7581");
}

// The same key packet with a new-format header (two-octet length) has the
// same fingerprint: the length form is not part of what is hashed.
TEST(OpenPgpKey, NewFormatPacketHeaderGivesTheSameFingerprint) {
  std::string packets;
  std::string error;
  ASSERT_TRUE(DearmorOpenPgp(ReadAll(YT_COMMITTED_RELEASE_KEY), packets, error)) << error;
  ASSERT_EQ(static_cast<unsigned char>(packets[0]), 0x99) << "expected an old-format header with a 2-octet length";
  const std::size_t length = (static_cast<unsigned char>(packets[1]) << 8) | static_cast<unsigned char>(packets[2]);
  ASSERT_GE(length, 192u);
  ASSERT_LT(length, 8384u);
  std::string renewed;
  renewed += static_cast<char>(0xc6);
  renewed += static_cast<char>(((length - 192) >> 8) + 192);
  renewed += static_cast<char>((length - 192) & 0xff);
  renewed += packets.substr(3, length);
  std::string fingerprint;
  ASSERT_TRUE(PrimaryKeyFingerprint(renewed, fingerprint, error)) << error;
  EXPECT_EQ(fingerprint, "AC0CBBE6848D6A873464AF4E57CF65933B5A7581");
}

TEST(OpenPgpKey, RefusesWhatIsNotAWholePublicKey) {
  std::string packets;
  std::string fingerprint;
  std::string error;
  EXPECT_FALSE(DearmorOpenPgp("-----BEGIN PGP SIGNATURE-----\n\niQ==\n-----END PGP SIGNATURE-----\n", packets, error));
  const std::string armored = ReadAll(YT_COMMITTED_RELEASE_KEY);
  ASSERT_TRUE(DearmorOpenPgp(armored, packets, error)) << error;
  EXPECT_FALSE(PrimaryKeyFingerprint(packets.substr(0, 40), fingerprint, error));               // cut short
  EXPECT_FALSE(PrimaryKeyFingerprint(std::string("\x88\x02\x04\x00", 4), fingerprint, error));  // a signature packet
}

}  // namespace
