/*
 * Turns one banner line into PNG bytes. The text is first made into valid UTF-8 without control
 * characters. It is painted in white over a blue gradient at the largest font size that fits. The
 * Cairo pixels are then copied into a gdk-pixbuf, which encodes the PNG and stores the text as its
 * Description. DrawBanner runs these steps in order and reports the first failure in error.
 */
#include "service/report/banner_picture.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <memory>

#include "glib/glib_handles.h"

namespace {

struct SurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
struct PatternDestroy {
  void operator()(cairo_pattern_t* pattern) const { cairo_pattern_destroy(pattern); }
};
struct FontDescriptionFree {
  void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
};

constexpr int MARGIN = 16;
// The largest size first; smaller ones until the line fits, then an ellipsis.
constexpr int FONT_PIXELS[] = {20, 18, 16, 14, 13, 12};

// Splits 0xRRGGBB into three channels from 0 to 1: 0xffffff gives white.
void SetRgb(cairo_t* cr, std::uint32_t rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xff) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0);
}

void Paint(cairo_t* cr, const std::string& text) {
  // The gradient of the product's banner, top to bottom.
  std::unique_ptr<cairo_pattern_t, PatternDestroy> gradient(cairo_pattern_create_linear(0, 0, 0, BANNER_HEIGHT));
  cairo_pattern_add_color_stop_rgb(gradient.get(), 0, 0x2b / 255.0, 0x6c / 255.0, 0xb0 / 255.0);
  cairo_pattern_add_color_stop_rgb(gradient.get(), 1, 0x15 / 255.0, 0x3e / 255.0, 0x75 / 255.0);
  cairo_set_source(cr, gradient.get());
  cairo_paint(cr);

  GObjectPtr<PangoLayout> layout(pango_cairo_create_layout(cr));
  pango_layout_set_text(layout.get(), text.c_str(), -1);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  std::unique_ptr<PangoFontDescription, FontDescriptionFree> font(
      pango_font_description_from_string("DejaVu Sans Bold"));
  // The room is the banner width less both margins, in Pango units like the layout sizes.
  const int room = (BANNER_WIDTH - 2 * MARGIN) * PANGO_SCALE;
  for (const int pixels : FONT_PIXELS) {
    pango_font_description_set_absolute_size(font.get(), pixels * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    int width = 0;
    pango_layout_get_size(layout.get(), &width, nullptr);
    // The first size that fits wins; if none fits, the layout stays at 12 pixels for the ellipsis
    // to cut.
    if (width <= room) break;
  }
  // The width is set only after measuring, because a width set earlier would already limit the
  // layout and make every size seem to fit.
  pango_layout_set_width(layout.get(), room);
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);

  int height = 0;
  pango_layout_get_pixel_size(layout.get(), nullptr, &height);
  SetRgb(cr, 0xffffff);
  // The text's pixel height is used to centre it between the banner's top and bottom.
  cairo_move_to(cr, MARGIN, (BANNER_HEIGHT - height) / 2.0);
  pango_cairo_show_layout(cr, layout.get());
}

// Cairo's RGB24 pixels (native-endian words, the top byte unused) as the
// packed RGB bytes gdk-pixbuf writes.
GObjectPtr<GdkPixbuf> ToPixbuf(cairo_surface_t* surface) {
  // Flushing makes pending drawing land in the pixel data before that data is read directly.
  cairo_surface_flush(surface);
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, BANNER_WIDTH, BANNER_HEIGHT));
  if (!pixbuf) return pixbuf;
  const unsigned char* source = cairo_image_surface_get_data(surface);
  const int sourceStride = cairo_image_surface_get_stride(surface);
  guchar* target = gdk_pixbuf_get_pixels(pixbuf.get());
  const int targetStride = gdk_pixbuf_get_rowstride(pixbuf.get());
  for (int y = 0; y < BANNER_HEIGHT; ++y) {
    // Each row is found by its own stride, since the two buffers pad rows differently; reading
    // whole 32-bit words keeps red in bits 16 to 23 on any byte order.
    const auto* in = reinterpret_cast<const std::uint32_t*>(source + y * sourceStride);
    guchar* out = target + y * targetStride;
    for (int x = 0; x < BANNER_WIDTH; ++x) {
      out[3 * x] = static_cast<guchar>(in[x] >> 16);
      out[3 * x + 1] = static_cast<guchar>(in[x] >> 8);
      out[3 * x + 2] = static_cast<guchar>(in[x]);
    }
  }
  return pixbuf;
}

}  // namespace

std::string BannerText(std::string_view line) {
  // A zero byte would end the text early in every C interface below.
  std::string whole(line);
  for (char& c : whole)
    if (c == '\0') c = ' ';
  // Invalid sequences are replaced and the copy ends in a zero byte; because zero bytes were
  // replaced first, the loop below stops only at the real end.
  GCharPtr valid(g_utf8_make_valid(whole.data(), static_cast<gssize>(whole.size())));
  std::string text;
  for (const char* p = valid.get(); *p; p = g_utf8_next_char(p)) {
    const gunichar c = g_utf8_get_char(p);
    // Control characters such as newlines and tabs become spaces, so the line stays on one row and
    // the stored description holds none.
    if (g_unichar_iscntrl(c)) {
      text += ' ';
    } else {
      text.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
    }
  }
  return text;
}

std::optional<std::string> DrawBanner(std::string_view line, std::string& error) {
  const std::string text = BannerText(line);
  std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, BANNER_WIDTH, BANNER_HEIGHT));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    error = "cannot make a drawing surface";
    return std::nullopt;
  }
  {
    // The drawing context lives only in this block, so it is gone before the surface's pixels are
    // read.
    std::unique_ptr<cairo_t, CairoDestroy> cr(cairo_create(surface.get()));
    Paint(cr.get(), text);
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
      error = cairo_status_to_string(cairo_status(cr.get()));
      return std::nullopt;
    }
  }
  const auto pixbuf = ToPixbuf(surface.get());
  if (!pixbuf) {
    error = "cannot make a picture buffer";
    return std::nullopt;
  }

  // gdk-pixbuf writes a tEXt chunk when the value converts to ISO-8859-1 and
  // an iTXt chunk (UTF-8) otherwise.
  char key[] = "tEXt::Description";
  // Both lists end in a null entry; the arrays are non-const because the call takes char pointers.
  char* keys[] = {key, nullptr};
  char* values[] = {const_cast<char*>(text.c_str()), nullptr};
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* rawError = nullptr;
  if (!gdk_pixbuf_save_to_bufferv(pixbuf.get(), &buffer, &size, "png", keys, values, &rawError)) {
    GErrorPtr failure(rawError);
    // The call may fail without setting an error, so a fixed message covers that case.
    error = failure ? failure->message : "cannot write the PNG";
    return std::nullopt;
  }
  GCharPtr owned(buffer);
  return std::string(buffer, size);
}
