// Code built as modules of its own and loaded when a run first needs it. The libraries that
// draw vector documents and read HEIF and TIFF images pull in some sixty more: mapping and
// relocating them took longer than most runs' whole work and kept megabytes resident, while
// few runs draw or read such a file. A module's code calls back into the program that loads it.
#pragma once

// The entry table of the module name ("nimbrel-pdf": the file libnimbrel-pdf.so, found in the
// program's library path), loaded on the first call and shared by every later one; null when it
// cannot be loaded (not installed, or a library it needs is missing). What the table holds is
// the module's and its caller's business.
const void* Module_Entry(const char* name);

// Each module defines this, and nothing else is seen from outside it.
extern "C" __attribute__((visibility("default"))) const void* NimbrelModule_Entry();

template <typename Table>
const Table* Module_Table(const char* name) {
    return static_cast<const Table*>(Module_Entry(name));
}
