// Folders that stand for the "Group/" prefixes of facet names: each gets a Contents.json that
// provides a namespace, so compiling the tree again gives the facets their full names
// ("App_Assets/Sudoku", not "Sudoku").
#include <cstdio>
#include <set>
#include <string>

#include "decompile/decompile.h"
#include "platform/buffer.h"
#include "platform/file.h"
#include "platform/safe_name.h"

namespace {

constexpr char kNamespaceContents[] =
    "{\n"
    "  \"info\" : {\n"
    "    \"author\" : \"xcode\",\n"
    "    \"version\" : 1\n"
    "  },\n"
    "  \"properties\" : {\n"
    "    \"provides-namespace\" : true\n"
    "  }\n"
    "}\n";

}  // namespace

void Decompile_WriteNamespaceFolders(DecompileRun* run, const CARStore& catalog) {
    std::set<std::string> folders;
    for (const Facet& facet : catalog.facets) {
        const std::string name = SafeName_FromCatalog(facet.name);
        for (size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
            folders.insert(name.substr(0, slash));
    }
    Buffer text;
    if (!Buffer_AppendBytes(&text, kNamespaceContents, sizeof kNamespaceContents - 1)) return;
    for (const std::string& folder : folders) {
        const std::string contents = DecompileRun_Path(run, folder + "/Contents.json");
        // Only folders the writers made (a facet written elsewhere leaves none), and never over
        // a file of the same name.
        if (!File_IsDirectory(DecompileRun_Path(run, folder).c_str()) ||
            File_Exists(contents.c_str()))
            continue;
        if (!Buffer_WriteToFile(&text, contents.c_str())) {
            std::fprintf(stderr, "Warning: failed to create Contents.json for group '%s'\n",
                         folder.c_str());
            ++run->unwritten;
        }
    }
}
