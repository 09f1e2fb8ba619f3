// How the process's allocator treats large blocks.
#pragma once

// Keeps freed large blocks (decoded bitmaps, image rows: a few MiB each, allocated and freed
// for every rendition) in the process for the next allocation, instead of handing them back to
// the system and taking fresh zeroed pages, with their page faults, every time. Called once at
// start; where the allocator offers no such setting it does nothing.
void Memory_KeepLargeBlocks();
