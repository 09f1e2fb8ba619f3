#include "platform/module.h"

#include <dlfcn.h>

#include <string>

const void* Module_Entry(const char* name) {
    // A module already loaded is found again by its name (the loader counts the references),
    // so every caller gets the same table without the program keeping any state of its own.
    // Modules stay loaded to the end of the run.
    const std::string file = std::string("lib") + name + ".so";
    void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return nullptr;
    auto* entry = reinterpret_cast<const void* (*)()>(dlsym(module, "NimbrelModule_Entry"));
    return entry != nullptr ? entry() : nullptr;
}
