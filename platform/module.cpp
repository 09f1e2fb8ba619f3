#include "platform/module.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Opens the module file from the folders the program's own library path names (its run path
// first: the build tree's modules/ or the installed <libdir>/nimbrel). Asking the loader for the
// bare name would search the path of whoever calls dlopen, which is not the program when a
// sanitizer's runtime stands in between.
void* OpenModule(const std::string& file) {
#if defined(__GLIBC__)
    void* program = dlopen(nullptr, RTLD_LAZY);
    Dl_serinfo size{};
    if (program != nullptr && dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 &&
        size.dls_size >= sizeof(Dl_serinfo)) {
        std::unique_ptr<char[]> room(new char[size.dls_size]);
        auto* paths = reinterpret_cast<Dl_serinfo*>(room.get());
        paths->dls_size = size.dls_size;
        paths->dls_cnt = size.dls_cnt;
        if (dlinfo(program, RTLD_DI_SERINFO, paths) == 0)
            for (unsigned i = 0; i < paths->dls_cnt; ++i) {
                const char* folder = paths->dls_serpath[i].dls_name;
                if (folder == nullptr || folder[0] != '/') continue;  // never the working folder
                const std::string path = std::string(folder) + "/" + file;
                if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
            }
    }
    return nullptr;
#else
    return dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

}  // namespace

const void* Module_Entry(const char* name) {
    // A module already loaded is found again by its path (the loader counts the references),
    // so every caller gets the same table without the program keeping any state of its own.
    // Modules stay loaded to the end of the run.
    void* module = OpenModule(std::string("lib") + name + ".so");
    if (module == nullptr) return nullptr;
    auto* entry = reinterpret_cast<const void* (*)()>(dlsym(module, "NimbrelModule_Entry"));
    return entry != nullptr ? entry() : nullptr;
}
