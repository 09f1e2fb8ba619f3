// Small PDF and SVG documents written by the tests themselves.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// A one-page PDF of width x height points whose page draws content (a content stream), with a
// correct cross-reference table. extra_objects are added as objects 5, 6, ... (their bodies).
inline std::string MakePdf(double width, double height, const std::string& content,
                           const std::vector<std::string>& extra_objects = {},
                           const std::string& page_extra = "") {
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", width, height);
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        std::string("<< /Type /Page /Parent 2 0 R /MediaBox ") + box + " /Contents 4 0 R" +
            page_extra + " >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
            "\nendstream"};
    objects.insert(objects.end(), extra_objects.begin(), extra_objects.end());
    std::string pdf = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t offset : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
           " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

// A PDF page half covered: its left half filled with opaque red, the right half empty.
inline std::string HalfRedPdf(double width, double height) {
    char content[128];
    std::snprintf(content, sizeof content, "1 0 0 rg 0 0 %g %g re f", width / 2, height);
    return MakePdf(width, height, content);
}

// An SVG of the given width and height attributes (and viewBox, when given) around body.
inline std::string MakeSvg(const std::string& width, const std::string& height,
                           const std::string& body, const std::string& viewbox = "") {
    std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" "
                      "xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    if (!width.empty()) svg += " width=\"" + width + "\"";
    if (!height.empty()) svg += " height=\"" + height + "\"";
    if (!viewbox.empty()) svg += " viewBox=\"" + viewbox + "\"";
    return svg + ">" + body + "</svg>";
}
