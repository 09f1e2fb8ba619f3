#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/rendition_key.h"
#include "decompile/decompile.h"
#include "decompile/writer_common.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/fourcc.h"
#include "platform/symlinks.h"
#include "platform/text.h"
#include "xcassets/vocabulary.h"

#ifndef NIMBREL_CONTACT_ADDRESS
#define NIMBREL_CONTACT_ADDRESS "nimbrel@localhost"
#endif

AssetWriteFn Decompile_KindWriter(AssetKindId kind) {
    switch (kind) {
        case AssetKindId::kImageSet: return ImageSet_Decompile;
        case AssetKindId::kAppIconSet: return AppIconSet_Decompile;
        case AssetKindId::kColorSet: return ColorSet_Decompile;
        case AssetKindId::kDataSet: return DataSet_Decompile;
        case AssetKindId::kARResourceGroup: return ARResourceGroup_Decompile;
        // Written by their group; no catalog holds launch images.
        case AssetKindId::kIconComposer: return IconComposer_Decompile;
        case AssetKindId::kIconSet: return IconSet_Decompile;
        case AssetKindId::kARReferenceImage:
        case AssetKindId::kARObject:
        case AssetKindId::kLaunchImage: return nullptr;
    }
    return nullptr;
}

namespace {

constexpr char kRootContents[] =
    "{\n    \"info\": {\n        \"version\": 1,\n        \"author\": \"xcode\"\n    }\n}\n";
static_assert(sizeof kRootContents - 1 == 72);

void PrintFacetDetails(const DecompileRun* run, const Facet& facet, const CSIHeader& first) {
    std::fprintf(stderr,
                 "identified facet: name \"%s\", pixel format magic \"%s\", part %d\n",
                 facet.name.c_str(), Fourcc_ToText(first.pixel_format), facet.part);
    for (size_t j = 0; j < facet.renditions.size(); ++j) {
        const Rendition& rendition = facet.renditions[j];
        const CSIHeader header = Rendition_Header(run, rendition);
        std::fprintf(stderr, "  Rendition #%d @blocks %d-%d: layout type: %s, name: %s\n",
                     int(j), int(rendition.key_block), int(rendition.value_block),
                     CSI_DescribeLayout(header.layout), header.name);
    }
}

// Hands one facet to the writer of its kind; false when that writer failed.
bool DecompileFacet(DecompileRun* run, const Facet& facet) {
    const CSIHeader first = Rendition_Header(run, facet.renditions.front());
    if (run->verbose) PrintFacetDetails(run, facet, first);
    const AssetKind* kind = AssetKind_OfFacet(run->catalog, facet, first);
    if (kind == nullptr) {
        const char* part_name = nullptr;
        CARStore_DescribeAttribute(kAttrPart, uint32_t(facet.part), nullptr, &part_name);
        std::fprintf(stderr, "WARNING: unsupported %s type \"%s\" (rendition layout %s)\n",
                     facet.part != int32_t(kPartImageSet) ? "facet" : "packed asset", part_name,
                     CSI_DescribeLayout(first.layout));
        return true;
    }
    const AssetWriteFn write = Decompile_KindWriter(kind->id);
    // Kinds without a writer of their own are written by their group.
    return write == nullptr || write(run, facet.name.c_str());
}

void PrintClosingNotice() {
    std::printf("\n");
    std::printf("PLEASE NOTE:  Some of the assets could not be decompiled. If you want to have\n");
    std::printf("them supported in a next version, please e-mail the author at <%s>\n",
                NIMBREL_CONTACT_ADDRESS);
    std::printf("and send him this .car file for examination. If you have the source .xcassets\n");
    std::printf("directory, please attach it too.\n");
}

}  // namespace

std::string Decompile_OutputPath(const std::string& given) {
    std::string path = given;
    if (path.size() > 4 && Text_EndsWith(path, ".car")) path.resize(path.size() - 4);
    if (!(path.size() >= 9 && Text_EndsWith(path, ".xcassets"))) path += ".xcassets";
    return path;
}

bool Output_MakeFolder(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
        Dir_Create(path.substr(0, slash).c_str());
    return Dir_Create(path.c_str());
}

int Catalog_Decompile(const char* input_path, const char* output_path, bool verbose) {
    CARStore catalog;
    if (!CARStore_Open(&catalog, input_path)) {
        std::fprintf(stderr, "nimbrel: failed to parse %s as an assets catalog file\n",
                     input_path);
        return 1;
    }
    const std::string output = Decompile_OutputPath(output_path);
    if (output.size() > kMaxPathLength) {
        std::fprintf(stderr, "nimbrel: output pathname too long (at most %zu characters): %s\n",
                     kMaxPathLength, output.c_str());
        return 1;
    }
    std::printf("\n");
    std::printf("Decompiling %s to %s...\n", input_path, output.c_str());
    std::fflush(stdout);

    if (!Output_MakeFolder(output)) {
        std::fprintf(stderr, "nimbrel: unable to create output directory %s (errno = %d)\n",
                     output.c_str(), errno);
        return 1;
    }
    // The output path is the user's and may run through link files; below it, names come from
    // the catalog and no link file may carry them out of the output folder.
    const SymlinkConfinement confinement(output.c_str());
    Buffer root;
    DecompileRun run;
    run.folder = output;
    if (!Buffer_AppendBytes(&root, kRootContents, sizeof kRootContents - 1) ||
        !Buffer_WriteToFile(&root, DecompileRun_Path(&run, "Contents.json").c_str())) {
        std::fprintf(stderr, "nimbrel: unable to write %s/Contents.json (errno = %d)\n",
                     output.c_str(), errno);
        ++run.unwritten;
    }
    run.catalog = &catalog;
    run.verbose = verbose;
    run.lookahead.Start(&catalog, Decompile_PlanImages(&run));
    bool failed = false;
    for (size_t i = 0; i < catalog.facets.size(); ++i) {
        const Facet& facet = catalog.facets[i];
        if (facet.renditions.empty()) {
            std::fprintf(stderr, "nimbrel: warning: facet #%d (%s) has no rendition! Skipping.\n",
                         int(i), facet.name.c_str());
            continue;
        }
        if (!DecompileFacet(&run, facet)) failed = true;
    }
    SystemColors_Decompile(&run);
    if (!catalog.facets.empty() && failed) PrintClosingNotice();
    std::fflush(stdout);
    std::fflush(stderr);
    return run.unwritten > 0 ? 1 : 0;
}
