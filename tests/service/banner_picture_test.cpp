// The banner picture, decoded again: its size, its text chunk (read both by
// gdk-pixbuf's loader and by a plain chunk reader, to see which chunk type was
// written) and that the line is really drawn on the gradient.
#include "service/report/banner_picture.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

struct Chunk {
  std::string type;
  std::string data;
};

std::uint32_t BigEndian(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

// The chunks of a PNG file, or nothing when its structure is broken.
std::optional<std::vector<Chunk>> Chunks(const std::string& png) {
  if (png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return std::nullopt;
  std::vector<Chunk> chunks;
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = BigEndian(png, at);
    if (at + 12 + length > png.size()) return std::nullopt;
    chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
    at += 12 + length;
    if (chunks.back().type == "IEND") return at == png.size() ? std::optional(chunks) : std::nullopt;
  }
  return std::nullopt;
}

// The Description text and the type of the chunk holding it. tEXt holds
// Latin-1, given back here as UTF-8; iTXt holds UTF-8 after its flags.
std::optional<std::pair<std::string, std::string>> Description(const std::string& png) {
  const auto chunks = Chunks(png);
  if (!chunks) return std::nullopt;
  for (const auto& chunk : *chunks) {
    if (chunk.type == "tEXt" && chunk.data.starts_with(std::string("Description\0", 12))) {
      const std::string latin1 = chunk.data.substr(12);
      gchar* utf8 = g_convert(latin1.data(), static_cast<gssize>(latin1.size()), "UTF-8", "ISO-8859-1", nullptr,
                              nullptr, nullptr);
      std::string text = utf8 ? utf8 : "?";
      g_free(utf8);
      return std::pair(chunk.type, text);
    }
    // keyword \0, compression flag, compression method, language \0, translated keyword \0, text
    if (chunk.type == "iTXt" && chunk.data.starts_with(std::string("Description\0", 12))) {
      std::size_t at = 12 + 2;
      at = chunk.data.find('\0', at) + 1;
      at = chunk.data.find('\0', at) + 1;
      if (chunk.data[12] != 0) return std::pair(chunk.type, std::string("(compressed)"));
      return std::pair(chunk.type, chunk.data.substr(at));
    }
  }
  return std::nullopt;
}

struct UnrefPixbuf {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, UnrefPixbuf>;

PixbufPtr Decode(const std::string& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
  PixbufPtr pixbuf;
  if (ok) {
    pixbuf.reset(gdk_pixbuf_loader_get_pixbuf(loader));
    if (pixbuf) g_object_ref(pixbuf.get());
  }
  g_object_unref(loader);
  return pixbuf;
}

struct Rgb {
  int r, g, b;
};

Rgb PixelAt(GdkPixbuf* pixbuf, int x, int y) {
  const guchar* p =
      gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * gdk_pixbuf_get_n_channels(pixbuf);
  return {p[0], p[1], p[2]};
}

// Pixels of the text's colour: white, or nearly so at the glyphs' edges.
int WhitePixels(GdkPixbuf* pixbuf) {
  int count = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
      const Rgb c = PixelAt(pixbuf, x, y);
      if (c.r > 220 && c.g > 220 && c.b > 220) ++count;
    }
  return count;
}

std::string Draw(const std::string& line) {
  std::string error;
  const auto png = DrawBanner(line, error);
  EXPECT_TRUE(png) << error;
  return png.value_or("");
}

TEST(BannerPicture, ItsDescriptionChunkHoldsTheDrawnLine) {
  struct Case {
    std::string line;
    std::string chunkType;
    std::string description;
  };
  const Case cases[] = {
      {"Ready: yt-dlp 2023.03.04, node 20.19.2", "tEXt", "Ready: yt-dlp 2023.03.04, node 20.19.2"},
      // Latin-1 beyond ASCII still fits tEXt.
      {"Converting caf\u00e9 ... 42 %", "tEXt", "Converting caf\u00e9 ... 42 %"},
      // Text that Latin-1 cannot hold goes into iTXt as UTF-8.
      {"Last download failed: you\u2019re not a bot \u2013 \u0432\u0438\u0434\u0435\u043e", "iTXt",
       "Last download failed: you\u2019re not a bot \u2013 \u0432\u0438\u0434\u0435\u043e"},
      // What cannot be drawn is mended the same way in both.
      {std::string("bad\xff utf\n8\0end", 14), "iTXt", "bad\ufffd utf 8 end"},
  };
  for (const auto& c : cases) {
    const std::string png = Draw(c.line);
    const auto description = Description(png);
    ASSERT_TRUE(description) << c.line;
    EXPECT_EQ(description->first, c.chunkType) << c.line;
    EXPECT_EQ(description->second, c.description);
    EXPECT_EQ(BannerText(c.line), c.description);

    const PixbufPtr pixbuf = Decode(png);
    ASSERT_TRUE(pixbuf) << c.line;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf.get()), 468);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), 60);
    const char* option = gdk_pixbuf_get_option(pixbuf.get(), "tEXt::Description");
    EXPECT_STREQ(option, c.description.c_str());
  }
}

TEST(BannerPicture, DrawsWhiteTextOnTheBlueGradient) {
  const PixbufPtr blank = Decode(Draw(""));
  ASSERT_TRUE(blank);
  // The gradient: #2b6cb0 at the top, darker towards #153e75 at the bottom.
  const Rgb top = PixelAt(blank.get(), 5, 0);
  const Rgb bottom = PixelAt(blank.get(), 5, 59);
  EXPECT_NEAR(top.r, 0x2b, 4);
  EXPECT_NEAR(top.g, 0x6c, 4);
  EXPECT_NEAR(top.b, 0xb0, 4);
  EXPECT_NEAR(bottom.r, 0x15, 4);
  EXPECT_NEAR(bottom.g, 0x3e, 4);
  EXPECT_NEAR(bottom.b, 0x75, 4);
  EXPECT_EQ(WhitePixels(blank.get()), 0);

  const PixbufPtr short_line = Decode(Draw("Ready"));
  const PixbufPtr long_line = Decode(Draw("Last download failed: yt-dlp too old or refused by the site"));
  ASSERT_TRUE(short_line && long_line);
  EXPECT_GT(WhitePixels(short_line.get()), 50);
  EXPECT_GT(WhitePixels(long_line.get()), WhitePixels(short_line.get()));
  // The text stays inside the picture, clear of its left and right edges.
  for (int y = 0; y < 60; ++y) {
    EXPECT_LT(PixelAt(long_line.get(), 2, y).r, 200) << y;
    EXPECT_LT(PixelAt(long_line.get(), 465, y).r, 200) << y;
  }
}

}  // namespace
