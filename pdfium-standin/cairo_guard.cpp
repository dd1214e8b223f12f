// Poppler draws through cairo, whose contexts stop for good at the first error: a
// Type 3 font with a singular /FontMatrix, or a glyph that shows itself, left the
// rest of the page undrawn and the page failed. Other renderers skip what cannot be
// drawn and draw the rest; these stand-ins for three of cairo's calls, which the
// worker's own definitions take the place of for poppler too, do the same.
#include <cairo.h>
#include <dlfcn.h>

namespace {

using MatrixCall = void (*)(cairo_t*, const cairo_matrix_t*);
using GlyphsCall = void (*)(cairo_t*, const cairo_glyph_t*, int);

template <class Call>
Call next_definition(const char* name) {
    return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

MatrixCall real_transform() {
    static const MatrixCall call = next_definition<MatrixCall>("cairo_transform");
    return call;
}
MatrixCall real_set_matrix() {
    static const MatrixCall call = next_definition<MatrixCall>("cairo_set_matrix");
    return call;
}
GlyphsCall real_show_glyphs() {
    static const GlyphsCall call = next_definition<GlyphsCall>("cairo_show_glyphs");
    return call;
}

bool invertible(const cairo_matrix_t* matrix) {
    cairo_matrix_t copy = *matrix;
    return cairo_matrix_invert(&copy) == CAIRO_STATUS_SUCCESS;
}

// What a singular transformation would draw is flat, so nothing shows: an empty
// clip hides it until the state is restored.
void hide_until_restored(cairo_t* cr) {
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, 0, 0);
    cairo_clip(cr);
}

// Whether the glyphs draw without error, tried on a context of one pixel with the
// same transformation and font.
bool glyphs_draw(cairo_t* cr, const cairo_glyph_t* glyphs, int count) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* trial = cairo_create(surface);
    cairo_matrix_t matrix;
    cairo_get_matrix(cr, &matrix);
    real_set_matrix()(trial, &matrix);
    cairo_set_scaled_font(trial, cairo_get_scaled_font(cr));
    real_show_glyphs()(trial, glyphs, count);
    const bool drawn = cairo_status(trial) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(trial);
    cairo_surface_destroy(surface);
    return drawn;
}

}  // namespace

extern "C" {

void cairo_transform(cairo_t* cr, const cairo_matrix_t* matrix) {
    if (invertible(matrix)) {
        real_transform()(cr, matrix);
    } else {
        hide_until_restored(cr);
    }
}

void cairo_set_matrix(cairo_t* cr, const cairo_matrix_t* matrix) {
    if (invertible(matrix)) {
        real_set_matrix()(cr, matrix);
    } else {
        hide_until_restored(cr);
    }
}

// Glyphs of a Type 3 font (a cairo user font) run the font's own drawing, which may
// fail; those that fail are left out, one by one.
void cairo_show_glyphs(cairo_t* cr, const cairo_glyph_t* glyphs, int count) {
    if (cairo_font_face_get_type(cairo_get_font_face(cr)) != CAIRO_FONT_TYPE_USER || glyphs_draw(cr, glyphs, count)) {
        real_show_glyphs()(cr, glyphs, count);
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (glyphs_draw(cr, glyphs + i, 1)) real_show_glyphs()(cr, glyphs + i, 1);
    }
}

}  // extern "C"
