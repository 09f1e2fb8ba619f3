// Writes the seed corpora of the fuzz targets into a folder, one subfolder per target, built
// with the same fixture builder and encoders the tests use. The seeds are build products, never
// committed.
//
//   nimbrel_fuzz_seeds <folder>
#include <lzfse.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codec/bitmap.h"
#include "compile/compile.h"
#include "catalog/csi.h"
#include "codec/lzvn.h"
#include "codec/payload.h"
#include "catalog/rendition_key.h"
#include "image/image.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "catalog/deepmap_builder.h"
#include "support/catalog_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;

bool Save(const std::string& target, const std::string& name, const Bytes& bytes) {
    Buffer b{};
    Buffer_AppendBytes(&b, bytes.data(), bytes.size());
    const std::string path = g_root + "/" + target + "/" + name;
    const bool ok = Buffer_WriteToFile(&b, path.c_str());
    Buffer_Free(&b);
    if (!ok) std::fprintf(stderr, "nimbrel_fuzz_seeds: cannot write %s\n", path.c_str());
    return ok;
}

// A small gradient with some repetition, so that every codec has something to work on.
Bytes Pixels(uint32_t width, uint32_t height, uint32_t bpp, uint32_t stride) {
    Bytes p(size_t(stride) * height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width * bpp; ++x) p[y * stride + x] = uint8_t((x / 8) * 17 + y);
    return p;
}

Bytes BitmapPayload(uint32_t method, uint32_t chunks, uint32_t width, uint32_t height,
                    uint32_t bpp) {
    const uint32_t stride = width * bpp;
    const Bytes pixels = Pixels(width, height, bpp, stride);
    Buffer out{};
    Bytes result;
    if (Bitmap_EncodePayload(0, method, chunks, pixels.data(), pixels.size(), width, height,
                             stride, bpp, &out))
        result.assign(out.data, out.data + out.length);
    Buffer_Free(&out);
    return result;
}

// Method 8: the palette container LZFSE-compressed, wrapped in a CELM header.
Bytes PalettePayload(uint32_t width, uint32_t height) {
    Bytes container;
    AppendU32(&container, 0xCAFEF00D);
    AppendU32(&container, 1);
    AppendU16(&container, 4);
    for (uint8_t i = 0; i < 4; ++i) {
        container.push_back(255);
        container.push_back(uint8_t(i * 60));
        container.push_back(uint8_t(255 - i * 60));
        container.push_back(uint8_t(i * 20));
    }
    const uint32_t words = (width * 2 + 15) / 16;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t w = 0; w < words; ++w) AppendU16(&container, uint16_t(0x1B1B * (y + 1)));
    Bytes packed(container.size() * 2 + 64);
    const size_t n = lzfse_encode_buffer(packed.data(), packed.size(), container.data(),
                                         container.size(), nullptr);
    Bytes payload;
    AppendU32(&payload, kPayloadBitmap);
    AppendU32(&payload, 0);
    AppendU32(&payload, kBitmapPalette);
    AppendU32(&payload, uint32_t(n));
    payload.insert(payload.end(), packed.begin(), packed.begin() + n);
    return payload;
}

void LzvnSeeds() {
    const std::vector<std::string> texts = {
        "", "a", "abcabcabcabcabcabcabcabc", std::string(300, 'x') + "tail",
        "The quick brown fox jumps over the lazy dog. The quick brown fox jumps again."};
    int i = 0;
    for (const std::string& t : texts) {
        Bytes out(Lzvn_EncodeBound(t.size()) + 2);
        size_t produced = 0;
        if (!Lzvn_Encode(reinterpret_cast<const uint8_t*>(t.data()), t.size(), out.data() + 2,
                         out.size() - 2, &produced))
            continue;
        out.resize(produced + 2);
        out[0] = uint8_t(t.size() & 0xFF);  // capacity: exactly the decoded size
        out[1] = uint8_t(t.size() >> 8);
        Save("lzvn", "seed" + std::to_string(i++), out);
    }
    const Bytes pixels = Pixels(40, 20, 4, 160);
    Bytes out(Lzvn_EncodeBound(pixels.size()) + 2);
    size_t produced = 0;
    if (Lzvn_Encode(pixels.data(), pixels.size(), out.data() + 2, out.size() - 2, &produced)) {
        out.resize(produced + 2);
        out[0] = 0xFF;
        out[1] = 0xFF;
        Save("lzvn", "pixels", out);
    }
}

// Prefix of the bitmap target: format selector, width, height, row padding, two spare bytes.
Bytes BitmapPrefix(uint8_t format, uint32_t width, uint32_t height, uint8_t padding) {
    return {format,           uint8_t(width),  uint8_t(width >> 8), uint8_t(height),
            uint8_t(height >> 8), padding, 0, 0};
}

void BitmapSeeds() {
    const struct {
        uint8_t selector;
        uint32_t bpp;
    } formats[] = {{0, 4}, {1, 2}, {2, 4}};
    for (const auto& f : formats)
        for (uint32_t method = 0; method <= 4; ++method)
            for (uint32_t chunks : {0u, 3u}) {
                Bytes seed = BitmapPrefix(f.selector, 9, 6, 0);
                const Bytes payload = BitmapPayload(method, chunks, 9, 6, f.bpp);
                if (payload.empty()) continue;
                seed.insert(seed.end(), payload.begin(), payload.end());
                Save("bitmap", "f" + std::to_string(f.selector) + "m" + std::to_string(method) +
                                   "c" + std::to_string(chunks),
                     seed);
            }
    Bytes seed = BitmapPrefix(0, 10, 4, 0);
    const Bytes palette = PalettePayload(10, 4);
    seed.insert(seed.end(), palette.begin(), palette.end());
    Save("bitmap", "palette", seed);
}

// Deep-map pieces (methods 10 and 11) from the tests' deep-map builder: every blob method, both
// segment codecs, grey, colour and half-float pixels, several strips and tiles.
void DeepmapSeeds() {
    namespace db = deepmap_builder;
    const auto save = [](const std::string& name, uint8_t code, uint32_t method, uint32_t width,
                         uint32_t height, const Bytes& piece) {
        const uint8_t selector = code <= 2 ? 1 : code <= 4 ? 0 : 4;
        Bytes seed = BitmapPrefix(selector, width, height, 0);
        for (const uint32_t word : {kPayloadBitmap, 2u, method, uint32_t(piece.size())})
            AppendU32(&seed, word);
        seed.insert(seed.end(), piece.begin(), piece.end());
        Save("bitmap", name, seed);
    };
    const db::Codec kV = db::Codec::kLzvn, kF = db::Codec::kLzfse;
    const struct {
        uint8_t code, blob;
        db::Codec codec;
    } cases[] = {{4, kDeepmapRaw, kV},      {2, kDeepmapLossless, kV}, {4, kDeepmapLossless, kF},
                 {20, kDeepmapLossless, kF}, {1, kDeepmapDefault, kV},  {3, kDeepmapDefault, kF},
                 {4, kDeepmapDefault, kV},  {20, kDeepmapDefault, kF}};
    for (const auto& c : cases) {
        const db::Picture p = db::MakePicture(c.code, 19, 11, 5, true);
        const std::string stem = "c" + std::to_string(c.code) + "b" + std::to_string(c.blob) +
                                 (c.codec == kV ? "v" : "f");
        save("dmp2-" + stem, c.code, kBitmapDeepmap2, 19, 11,
             db::Dmp2Piece(p, 0, 11, c.blob, 1, 4, c.codec));
        save("dmap-" + stem, c.code, kBitmapDeepmap, 19, 11,
             db::DmapPiece(p, 0, 11, c.blob, 1, c.codec));
    }
    const db::Picture tiles = db::MakePicture(4, 260, 3, 2, true);
    save("dmap-tiles", 4, kBitmapDeepmap, 260, 3, db::DmapPiece(tiles, 0, 3, kDeepmapLossless, 1, kV));
    const db::PalettePicture pal = db::MakePalettePicture(13, 7, 9, 3);
    save("dmp2-palette4", 4, kBitmapDeepmap2, 13, 7, db::Dmp2PalettePiece(pal, 0, 7, 4, kV));
    save("dmp2-palette3", 4, kBitmapDeepmap2, 13, 7, db::Dmp2PalettePiece(pal, 0, 7, 3, kF));
    save("dmap-palette", 4, kBitmapDeepmap, 13, 7, db::DmapPalettePiece(pal, 0, 7, kV));
}

void ImageSeeds() {
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{7, 5}, std::pair{33, 3}}) {
        int32_t stride = Image_RowStride(4, w);
        Buffer pixels{};
        const Bytes p = Pixels(uint32_t(w), uint32_t(h), 4, uint32_t(stride));
        Buffer_AppendBytes(&pixels, p.data(), p.size());
        const std::string stem = "/tmp/nimbrel-seed-" + std::to_string(w) + "x" + std::to_string(h);
        for (const char* ext : {".png", ".bmp"}) {
            const std::string path = stem + ext;
            Buffer file;
            if (Image_WriteToFile(path.c_str(), "BGRA", &pixels, w, h, stride) &&
                Buffer_ReadFromFile(&file, path.c_str()))
                Save(ext + 1, std::to_string(w) + "x" + std::to_string(h),
                     Bytes(file.data, file.data + file.length));
            std::remove(path.c_str());
        }
        Buffer_Free(&pixels);
    }
}

// Catalogs with one rendition of every kind the reader decodes.
void CatalogSeeds() {
    const auto bpl = [](uint32_t v) { return U32Bytes({v}); };
    {
        CatalogFixture f;
        const int32_t icon = f.AddFacet("Icon");
        for (uint32_t method = 0; method <= 4; ++method) {
            FixtureRendition& r = f.AddRendition(icon, {{kAttrScale, 1 + method}});
            r.header.width = 5;
            r.header.height = 3;
            r.AddSubblock(kSubblockBytesPerLine, bpl(20));
            r.payload = BitmapPayload(method, method % 2 ? 2 : 0, 5, 3, 4);
        }
        FixtureRendition& grey = f.AddRendition(icon, {{kAttrScale, 9}});
        grey.header.width = 4;
        grey.header.height = 2;
        grey.header.pixel_format = kPixelFormatGA8;
        grey.AddSubblock(kSubblockBytesPerLine, bpl(8));
        grey.payload = BitmapPayload(2, 0, 4, 2, 2);
        FixtureRendition& palette = f.AddRendition(icon, {{kAttrScale, 10}});
        palette.header.width = 10;
        palette.header.height = 4;
        palette.AddSubblock(kSubblockBytesPerLine, bpl(40));
        palette.payload = PalettePayload(10, 4);
        Save("catalog", "bitmaps", f.Bytes());
    }
    {
        CatalogFixture f;
        const int32_t data = f.AddFacet("Data");
        FixtureRendition& plain = f.AddRendition(data);
        plain.header.layout = kLayoutData;
        plain.header.pixel_format = kPixelFormatDATA;
        plain.AddSubblock(kSubblockUTI, NameListBody({"public.json"}));
        Buffer raw{};
        const char text[] = "{\"hello\": [1, 2, 3], \"world\": \"hello world hello world\"}";
        Payload_BuildRawData(reinterpret_cast<const uint8_t*>(text), sizeof text - 1, false, &raw);
        plain.payload.assign(raw.data, raw.data + raw.length);
        Buffer_Free(&raw);
        FixtureRendition& packed = f.AddRendition(data, {{kAttrScale, 2}});
        packed.header.layout = kLayoutData;
        packed.header.pixel_format = kPixelFormatDATA;
        Payload_BuildRawData(reinterpret_cast<const uint8_t*>(text), sizeof text - 1, true, &raw);
        packed.payload.assign(raw.data, raw.data + raw.length);
        Buffer_Free(&raw);
        const int32_t color = f.AddFacet("Tint", kPartNamedColor);
        FixtureRendition& c = f.AddRendition(color);
        c.header.layout = kLayoutColor;
        c.header.pixel_format = 0;
        const float rgba[] = {0.25f, 0.5f, 0.75f, 1.0f};
        Payload_BuildColor(1, 4, rgba, &raw);
        c.payload.assign(raw.data, raw.data + raw.length);
        Buffer_Free(&raw);
        const int32_t group = f.AddFacet("Group", kPartARResourceGroup);
        FixtureRendition& g = f.AddRendition(group);
        g.header.layout = kLayoutNameList;
        g.AddSubblock(kSubblockNameList, NameListBody({"Data", "Tint"}));
        g.payload.clear();
        f.with_appearance = true;
        Save("catalog", "data-colour-group", f.Bytes());
    }
    {
        // A packed atlas and a rendition that refers to a frame inside it.
        CatalogFixture f;
        const int32_t pack = f.AddFacet("ZZZZPackedAsset-1.0.0", kPartImageSet, kElementPacked);
        FixtureRendition& atlas = f.AddRendition(pack, {{kAttrScale, 2}});
        atlas.header.width = 8;
        atlas.header.height = 8;
        atlas.header.scale_factor = 200;
        atlas.header.layout = kLayoutPackedImage;
        std::strcpy(atlas.header.name, "ZZZZPackedAsset-1.0.0");
        atlas.AddSubblock(kSubblockBytesPerLine, bpl(32));
        atlas.payload = BitmapPayload(2, 0, 8, 8, 4);
        const int32_t icon = f.AddFacet("Frame");
        FixtureRendition& ref = f.AddRendition(icon, {{kAttrScale, 2}});
        ref.header.width = 4;
        ref.header.height = 4;
        ref.header.scale_factor = 200;
        ref.header.layout = kLayoutInternalReference;
        Bytes body;
        AppendU32(&body, kReferenceTag);
        AppendU32(&body, 0);
        for (uint32_t v : {2u, 2u, 4u, 4u}) AppendU32(&body, v);
        AppendU16(&body, uint16_t(kLayoutOnePartScale));
        AppendU32(&body, 4 + 4 * 2);
        for (uint16_t v : {uint16_t(kAttrScale), uint16_t(2), uint16_t(kAttrElement),
                           uint16_t(kElementPacked)})
            AppendU16(&body, v);
        ref.AddSubblock(kSubblockReference, body);
        ref.payload.clear();
        Save("catalog", "packed", f.Bytes());
    }
    {
        // Older layouts and multi-node trees.
        CatalogFixture old(11);
        const int32_t a = old.AddFacet("Old");
        FixtureRendition& r = old.AddRendition(a);
        r.AddSubblock(kSubblockBytesPerLine, bpl(4));
        r.payload = BitmapPayload(0, 0, 1, 1, 4);
        Save("catalog", "v11", old.Bytes());
        CatalogFixture multi;
        multi.rendition_leaves = 2;
        multi.facet_leaves = 2;
        for (int i = 0; i < 4; ++i) {
            const int32_t id = multi.AddFacet("Name" + std::to_string(i));
            FixtureRendition& m = multi.AddRendition(id);
            m.AddSubblock(kSubblockBytesPerLine, bpl(4));
            m.payload = BitmapPayload(1, 0, 1, 1, 4);
        }
        Save("catalog", "multinode", multi.Bytes());
    }
    {
        // A system appearance catalog: no BITMAPKEYS, named colours, a bitmap without a row
        // size, twins of one name (display gamut, appearance), and vector documents.
        CatalogFixture f(15);
        f.with_bitmap_keys = false;
        f.with_appearance = true;
        f.colors = {{"labelColor", 0, 0, 0, 216}, {"windowBackgroundColor", 236, 236, 236, 255}};
        f.key_format = {kAttrAppearance, kAttrScale, kAttrIdiom, kAttrDisplayGamut,
                        kAttrFacetID,    kAttrElement, kAttrPart};
        const int32_t pic = f.AddFacet("Pic");
        for (const auto& [attribute, value] :
             {std::pair{kAttrScale, 1u}, std::pair{kAttrDisplayGamut, 1u},
              std::pair{kAttrAppearance, 1u}}) {
            FixtureRendition& r = f.AddRendition(pic, {{kAttrScale, 1}, {attribute, value}});
            std::strcpy(r.header.name, "pic.png");
            r.header.width = 5;
            r.header.height = 3;
            r.payload = BitmapPayload(3, 0, 5, 3, 4);  // rows of 20 bytes, no row size given
        }
        for (const uint32_t format : {kPixelFormatPDF, kPixelFormatSVG}) {
            FixtureRendition& doc = f.AddRendition(f.AddFacet(format == kPixelFormatPDF ? "Doc" : "Svg"));
            std::strcpy(doc.header.name, "doc");
            doc.header.pixel_format = format;
            doc.header.layout = kLayoutVector;
            doc.header.flags = kCSIFlagVector | kCSIFlagPreservedVectorRepresentation;
            Buffer raw{};
            const char text[] = "%PDF-1.3 or <svg/>, a vector document";
            Payload_BuildRawData(reinterpret_cast<const uint8_t*>(text), sizeof text - 1, false, &raw);
            doc.payload.assign(raw.data, raw.data + raw.length);
            Buffer_Free(&raw);
        }
        Save("catalog", "system-appearance", f.Bytes());
    }
}

// Contents.json texts, for the JSON reader and as files of the compiler's source trees.
const char* const kContents[] = {
    ("{\"images\":[{\"idiom\":\"universal\",\"filename\":\"a.png\",\"scale\":\"1x\"},"
    "{\"idiom\":\"iphone\",\"scale\":\"2x\",\"alignment-insets\":{\"top\":1,\"left\":2,"
    "\"right\":3,\"bottom\":4}},{\"scale\":\"3x\",\"appearances\":[{\"appearance\":"
    "\"luminosity\",\"value\":\"dark\"}]}],\"info\":{\"version\":1,\"author\":\"xcode\"}}"),
    ("{\"images\":[{\"filename\":\"b.png\",\"scale\":\"1x\",\"memory\":\"2GB\"},"
     "{\"filename\":\"v.pdf\",\"idiom\":\"universal\"}]}"),
    "{\"properties\":{\"provides-namespace\":true}}",
    "[\"caf\\u00e9\", \"\\ud83d\\ude00\", 1.5e3, -0, true, null, false, 0xFF]",
    // A colour set in Xcode's three component forms, a grey, a dark variant, a linear space.
    ("{\"colors\":[{\"idiom\":\"universal\",\"color\":{\"color-space\":\"srgb\","
     "\"components\":{\"alpha\":\"1.000\",\"blue\":\"77\",\"green\":\"0x4D\",\"red\":\"0.302\"}}},"
     "{\"appearances\":[{\"appearance\":\"luminosity\",\"value\":\"dark\"}],\"color\":{"
     "\"color-space\":\"gray-gamma-22\",\"components\":{\"alpha\":\"0.5\",\"white\":\"1\"}}},"
     "{\"idiom\":\"ipad\",\"display-gamut\":\"display-P3\",\"color\":{\"color-space\":"
     "\"extended-linear-srgb\",\"components\":{\"alpha\":1,\"red\":-0.5,\"green\":1e-3,"
     "\"blue\":\"0xZZ\"}}}]}"),
    ("{\"data\":[{\"filename\":\"d.json\",\"universal-type-identifier\":\"public.json\"},"
     "{\"filename\":\"d.json\",\"idiom\":\"ipad\",\"memory\":\"2GB\","
     "\"universal-type-identifier\":\"com.adobe.pdf\"},{\"filename\":\"../d.json\"}]}"),
    ("{\"resources\":[{\"filename\":\"r.arreferenceimage\"},{\"filename\":\"o.arobject\"},"
     "{\"filename\":\"../G.arobject\"},{\"filename\":\"x.arscene\"}]}"),
    ("{\"images\":[{\"idiom\":\"universal\",\"filename\":\"r.png\"}],"
     "\"properties\":{\"width\":12.5,\"unit\":\"inches\"}}"),
    ("{\"properties\":{\"content\":\"o.cv3dmap\",\"version\":1,\"rotation\":[0,1,0,-1.49],"
     "\"translation\":[0.1,0.2,0.3]}}"),
    // Sliced entries of a 7 x 5 image (one whose caps do not fit) in a template set.
    ("{\"images\":[{\"filename\":\"a.png\",\"scale\":\"1x\",\"resizing\":{\"mode\":"
     "\"3-part-horizontal\",\"center\":{\"mode\":\"tile\",\"width\":2},\"cap-insets\":"
     "{\"left\":2,\"right\":2}}},{\"filename\":\"a.png\",\"scale\":\"2x\",\"resizing\":"
     "{\"mode\":\"9-part\",\"center\":{\"mode\":\"stretch\",\"width\":1,\"height\":1},"
     "\"cap-insets\":{\"top\":1,\"left\":3,\"bottom\":2,\"right\":1}}},{\"filename\":"
     "\"a.png\",\"scale\":\"3x\",\"resizing\":{\"mode\":\"3-part-vertical\",\"cap-insets\":"
     "{\"top\":4,\"bottom\":4}}}],\"properties\":{\"template-rendering-intent\":"
     "\"template\"}}"),
};

// A compiler input file: path selector, 16-bit length, bytes.
void AddFile(Bytes* input, uint8_t path, const Bytes& bytes) {
    const size_t n = std::min<size_t>(bytes.size(), 0xFFFF);
    input->push_back(path);
    input->push_back(uint8_t(n));
    input->push_back(uint8_t(n >> 8));
    input->insert(input->end(), bytes.begin(), bytes.begin() + int64_t(n));
}

// A catalog of an Icon Composer icon (stacks, groups, gradients, colours, documents), compiled
// by the compiler itself, for the targets that read catalogs.
void IconCatalogSeed(const Bytes& json, const Bytes& svg, const Bytes& pdf) {
    const std::string folder = g_root + "/icon-seed";
    Buffer b{};
    for (const auto& [name, bytes] : {std::pair{"/App.icon/icon.json", &json},
                                      std::pair{"/App.icon/Assets/L.svg", &svg},
                                      std::pair{"/App.icon/Assets/L.pdf", &pdf}}) {
        Buffer_Free(&b);
        Buffer_AppendBytes(&b, bytes->data(), bytes->size());
        Buffer_WriteToFile(&b, (folder + name).c_str());
    }
    Buffer_Free(&b);
    CompileSettings settings;
    settings.target_platform = "macosx";
    const std::string car = folder + "/icon.car";
    Catalog_Compile((folder + "/App.icon").c_str(), car.c_str(), settings);
    if (Buffer_ReadFromFile(&b, car.c_str()))
        for (const char* target : {"bom_store", "inspect", "decompile"})
            Save(target, "icon-composer", Bytes(b.data, b.data + b.length));
    Buffer_Free(&b);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

void CompileSeeds() {
    int i = 0;
    for (const char* text : kContents) Save("json", "contents" + std::to_string(i++), Bytes(text, text + std::strlen(text)));
    Buffer png;
    Buffer_ReadFromFile(&png, (g_root + "/png/7x5").c_str());
    const Bytes image(png.data, png.data + png.length);
    const auto text = [](int k) { return Bytes(kContents[k], kContents[k] + std::strlen(kContents[k])); };
    Bytes tree;
    AddFile(&tree, 0, text(0));
    AddFile(&tree, 1, image);
    AddFile(&tree, 2, text(2));
    AddFile(&tree, 3, text(1));
    AddFile(&tree, 4, image);
    AddFile(&tree, 5, {'%', 'P', 'D', 'F'});
    Save("compile", "tree", tree);
    Bytes one;
    AddFile(&one, 0, text(0));
    AddFile(&one, 1, image);
    Save("compile", "one-set", one);
    Bytes sliced;
    AddFile(&sliced, 0, text(9));
    AddFile(&sliced, 1, image);
    Save("compile", "sliced", sliced);
    Bytes colors;
    AddFile(&colors, 10, text(4));
    Save("compile", "colors", colors);
    Bytes others;
    AddFile(&others, 11, text(5));
    AddFile(&others, 12, {'{', '}'});
    AddFile(&others, 13, text(6));
    AddFile(&others, 14, text(7));
    AddFile(&others, 15, image);
    AddFile(&others, 16, text(8));
    AddFile(&others, 17, {1, 2, 3, 4, 5});
    Save("compile", "data-and-ar", others);
    // An app icon set (paths 18 and 19): an icon of its own size, a single-size entry, a dark
    // variant, a blank one and a watch entry, then the same with an icon file that is no image.
    static const char kIcons[] =
        "{\"images\":[{\"idiom\":\"iphone\",\"size\":\"7x7\",\"scale\":\"1x\","
        "\"filename\":\"i.png\"},{\"idiom\":\"universal\",\"platform\":\"ios\",\"size\":"
        "\"1024x1024\",\"filename\":\"i.png\"},{\"appearances\":[{\"appearance\":\"luminosity\","
        "\"value\":\"dark\"}],\"idiom\":\"ipad\",\"size\":\"83.5x83.5\",\"scale\":\"2x\","
        "\"filename\":\"i.png\"},{\"idiom\":\"ipad\",\"size\":\"20x20\",\"scale\":\"2x\"},"
        "{\"idiom\":\"watch\",\"role\":\"appLauncher\",\"size\":\"40x40\",\"scale\":\"2x\"}]}";
    const Bytes icons(kIcons, kIcons + std::strlen(kIcons));
    Bytes icon_set;
    AddFile(&icon_set, 18, icons);
    AddFile(&icon_set, 19, image);
    Save("compile", "app-icon", icon_set);
    Bytes bad_icon;
    AddFile(&bad_icon, 18, icons);
    AddFile(&bad_icon, 19, {'n', 'o', 't', ' ', 'p', 'n', 'g'});
    Save("compile", "app-icon-bad-file", bad_icon);
    // A Mac family for a macOS target (a size of 6 modulo 8, padded with bytes the reader
    // ignores): mac entries, an empty slot and an .iconset with an odd size.
    static const char kMacIcons[] =
        "{\"images\":[{\"idiom\":\"mac\",\"size\":\"16x16\",\"scale\":\"1x\",\"filename\":"
        "\"i.png\"},{\"idiom\":\"mac\",\"size\":\"512x512\",\"filename\":\"i.png\"},"
        "{\"idiom\":\"mac\",\"size\":\"32x32\",\"scale\":\"2x\"}]}";
    Bytes mac;
    AddFile(&mac, 18, Bytes(kMacIcons, kMacIcons + std::strlen(kMacIcons)));
    AddFile(&mac, 19, image);
    AddFile(&mac, 20, image);
    AddFile(&mac, 21, image);
    AddFile(&mac, 22, image);
    while (mac.size() % 8 != 6) mac.push_back(0);
    Save("compile", "mac-icons", mac);
    // Small documents for both renderers (paths 23 to 25): one drawn at every scale, one at 2x.
    static const char kVectors[] =
        "{\"images\":[{\"idiom\":\"universal\",\"filename\":\"v.pdf\"},"
        "{\"idiom\":\"iphone\",\"scale\":\"2x\",\"filename\":\"v.svg\"}]}";
    static const char kPdf[] =
        "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
        "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
        "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 12 9]/Contents 4 0 R"
        "/Resources<</ExtGState<</G<</ca 0.5>>>>>>>>endobj\n"
        "4 0 obj<</Length 44>>stream\n/G gs 1 0 0 rg 0 0 6 9 re f 0 0 1 rg 2 2 m 9 7 l S\nendstream endobj\n"
        "trailer<</Root 1 0 R>>\n%%EOF\n";
    static const char kSvg[] =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"6\" viewBox=\"0 0 20 12\">"
        "<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"red\"/><stop offset=\"1\" "
        "stop-opacity=\"0\"/></linearGradient></defs><rect width=\"20\" height=\"12\" fill=\"url(#g)\"/>"
        "<circle cx=\"10\" cy=\"6\" r=\"4\" fill=\"blue\" opacity=\"0.5\"/><use href=\"#g\"/></svg>";
    Bytes vectors;
    AddFile(&vectors, 23, Bytes(kVectors, kVectors + std::strlen(kVectors)));
    AddFile(&vectors, 24, Bytes(kPdf, kPdf + std::strlen(kPdf)));
    AddFile(&vectors, 25, Bytes(kSvg, kSvg + std::strlen(kSvg)));
    Save("compile", "vectors", vectors);
    // An Icon Composer icon (paths 28 to 31) for a macOS target: a gradient fill with a dark
    // specialization, two groups of an SVG and a PDF layer, and the .iconset it joins.
    static const char kIcon[] =
        "{\"fill\":{\"linear-gradient\":[\"srgb:0.1,0.2,0.3,1\",\"display-p3:0.5,0.5,0.5,1\"]},"
        "\"fill-specializations\":[{\"appearance\":\"dark\",\"value\":{\"solid\":"
        "\"extended-gray:0.2,1\"}}],\"groups\":[{\"layers\":[{\"image-name\":\"L.svg\","
        "\"name\":\"L\",\"glass-specializations\":[{\"appearance\":\"light\",\"value\":false}],"
        "\"position\":{\"scale\":1.5,\"translation-in-points\":[3,-4]}}],\"lighting\":"
        "\"individual\",\"shadow\":{\"kind\":\"neutral\",\"opacity\":0.5}},{\"layers\":"
        "[{\"image-name\":\"L.pdf\"},{\"image-name\":\"../L.svg\"}]}],"
        "\"supported-platforms\":{\"squares\":\"shared\"}}";
    Bytes icon;
    AddFile(&icon, 28, Bytes(kIcon, kIcon + std::strlen(kIcon)));
    AddFile(&icon, 29, Bytes(kSvg, kSvg + std::strlen(kSvg)));
    AddFile(&icon, 30, Bytes(kPdf, kPdf + std::strlen(kPdf)));
    AddFile(&icon, 31, image);
    while (icon.size() % 8 != 6) icon.push_back(0);
    Save("compile", "icon-composer", icon);
    // The catalog seed without the hostile layer, whose warning would only be noise here.
    std::string plain = kIcon;
    const std::string hostile = ",{\"image-name\":\"../L.svg\"}";
    plain.erase(plain.find(hostile), hostile.size());
    IconCatalogSeed(Bytes(plain.begin(), plain.end()), Bytes(kSvg, kSvg + std::strlen(kSvg)),
                    Bytes(kPdf, kPdf + std::strlen(kPdf)));
}

}  // namespace

// Link-file contents of both forms, and names with link targets after them (zero-separated).
void SymlinkSeeds() {
    using namespace std::string_literals;
    auto utf16 = [](const std::string& ascii, bool big_endian) {
        std::string out;
        for (const char c : ascii) {
            out += big_endian ? '\0' : c;
            out += big_endian ? c : '\0';
        }
        return out;
    };
    const std::vector<std::string> seeds = {
        "../real/lib",
        "!<symlink>\xFF\xFE" + utf16("../real/lib", false),
        "!<symlink>\xFE\xFF" + utf16("C:\\real\\lib", true),
        "!<symlink>\xEF\xBB\xBF/abs/target",
        "x/lib/a.png\0../real/lib\0/abs/path\0C:/drive"s,
        "/a/../b/./c//\0..\0.\0x/y/z\0/"s,
        "\\\\?\\C:\\a\\b\\\0loop\0loop/.."s,
    };
    for (size_t i = 0; i < seeds.size(); ++i)
        Save("symlinks", "seed-" + std::to_string(i),
             Bytes(seeds[i].begin(), seeds[i].end()));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: nimbrel_fuzz_seeds <folder>\n");
        return 1;
    }
    g_root = argv[1];
    LzvnSeeds();
    BitmapSeeds();
    DeepmapSeeds();
    ImageSeeds();
    CatalogSeeds();
    CompileSeeds();
    // Writer programs: a few facets with renditions of every payload kind.
    Bytes program = {1};
    for (uint8_t op = 0; op < 40; ++op)
        for (uint8_t b : {uint8_t(op % 5), uint8_t(op * 37), uint8_t(op), uint8_t(op % 4), uint8_t(7),
                          uint8_t(3), uint8_t(5)})
            program.push_back(b);
    Save("writer", "program", program);
    Save("writer", "empty", Bytes{0});
    SymlinkSeeds();
    // Command lines of both front ends, arguments separated by NUL bytes.
    {
        using namespace std::string_literals;
        const std::vector<std::string> lines = {
            "-compile\0Src.xcassets\0-out\0tb/\0-target_platform_version\0banana"s,
            "-info\0-json\0a.car\0-h"s,
            "-decompile\0a.car\0-out\0x/\0-idioms\0phone,pad"s,
            "--compile\0out\0--platform=macosx\0--target-device\0mac\0--app-icon\0AppIcon"s,
            "--compile=o\0--minimum-deployment-target\0001.2.3\0--output-format\0binary1\0"
            "--target-device\0toaster\0--notices\0In.xcassets\0--bogus"s,
        };
        for (size_t i = 0; i < lines.size(); ++i)
            Save("command_line", "seed-" + std::to_string(i), Bytes(lines[i].begin(), lines[i].end()));
    }
    // The BOM store and run-mode targets start from the same catalogs.
    for (const char* name :
         {"bitmaps", "data-colour-group", "packed", "v11", "multinode", "system-appearance"}) {
        Buffer file;
        const std::string path = g_root + "/catalog/" + name;
        if (!Buffer_ReadFromFile(&file, path.c_str())) continue;
        for (const char* target : {"bom_store", "inspect", "decompile"})
            Save(target, name, Bytes(file.data, file.data + file.length));
    }
    return 0;
}
