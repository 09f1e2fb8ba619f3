// How the process's allocator treats large blocks.
#pragma once

#include <cstddef>

// Keeps freed large blocks (decoded bitmaps, image rows: a few MiB each, allocated and freed
// for every rendition) in the process for the next allocation, instead of handing them back to
// the system and taking fresh zeroed pages, with their page faults, every time. Called once at
// start; where the allocator offers no such setting it does nothing.
void Memory_KeepLargeBlocks();

// Asks the system to back a large block (an image's pixels or rows) with huge pages where it
// can: a block touched for the first time then costs one fault per 2 MiB instead of one per page.
// Smaller blocks, and systems without huge pages, are left as they are.
void Memory_AdviseLarge(void* data, size_t size);

// Takes that advice back, for a block about to be freed for good: the heap that reuses its
// memory for small blocks would otherwise take it 2 MiB at a time.
void Memory_AdviseSmall(void* data, size_t size);

// Hands the pages of freed blocks back to the system: for a block freed once and not wanted
// again (a catalog file's bytes, once its store holds copies of its blocks), which would
// otherwise stay resident to the end of the run. Where the allocator cannot, it does nothing.
void Memory_ReturnFreed();
