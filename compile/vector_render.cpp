#include "compile/vector_render.h"

#include <cmath>
#include <cstdio>

bool VectorRender_Available(VectorFormat format) {
    return format == VectorFormat::kPDF ? PdfRender_Available() : SvgRender_Available();
}

bool VectorRender_Draw(VectorFormat format, const uint8_t* document, uint64_t length,
                       const std::vector<uint32_t>& scales, std::vector<VectorDrawing>* drawings,
                       std::string* problem) {
    drawings->clear();
    // Both libraries take the length as an int or a gsize: a document past 2 GiB is refused.
    if (length > uint64_t(INT32_MAX)) {
        *problem = "the document is too large";
        return false;
    }
    const bool ok = format == VectorFormat::kPDF
                        ? PdfRender_Draw(document, length, scales, drawings, problem)
                        : SvgRender_Draw(document, length, scales, drawings, problem);
    if (!ok) drawings->clear();
    return ok;
}

bool VectorRender_PixelSize(double width, double height, uint32_t scale, int32_t* pixel_width,
                            int32_t* pixel_height, std::string* problem) {
    // Written so that a NaN fails too.
    const bool finite = width > 0 && height > 0 && width < 1e9 && height < 1e9;
    const double w = finite ? std::round(width * scale) : 0, h = finite ? std::round(height * scale) : 0;
    char text[128];
    if (!finite || w < 1 || h < 1) {
        std::snprintf(text, sizeof text, "its size (%g x %g points) is empty", width, height);
        *problem = text;
        return false;
    }
    if (w > kVectorMaxSide || h > kVectorMaxSide || w * h > double(kVectorMaxPixels)) {
        std::snprintf(text, sizeof text, "its size (%g x %g points) is too large to draw at %ux",
                      width, height, scale);
        *problem = text;
        return false;
    }
    *pixel_width = int32_t(w);
    *pixel_height = int32_t(h);
    return true;
}

bool VectorRender_PlanDrawings(double width, double height, const std::vector<uint32_t>& scales,
                               std::vector<VectorDrawing>* drawings, std::string* problem) {
    drawings->clear();
    for (uint32_t scale : scales) {
        VectorDrawing drawing;
        drawing.scale = scale;
        if (!VectorRender_PixelSize(width, height, scale, &drawing.width, &drawing.height, problem))
            return false;
        drawings->push_back(std::move(drawing));
    }
    return true;
}
