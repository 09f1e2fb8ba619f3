// Names taken from inside a catalog (facet names, rendition names) become file and folder names.
// A catalog is untrusted, so such a name is made safe before it reaches the file system: it can
// make subfolders through "/", but never leave the folder it is written into.
#pragma once

#include <string>

// Returns the name with every byte below 0x20, 0x7F, "\" and ":" replaced by "_", empty, "." and
// ".." components dropped or neutralised ("." and empty components removed, ".." becoming "__"),
// and no leading "/". Never returns an empty text ("_" instead). Ordinary names come back as
// they were.
std::string SafeName_FromCatalog(const std::string& name);
