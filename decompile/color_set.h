// The colour-set record and its Contents.json, shared by the catalog's colour facets and the
// named colours of system appearance catalogs.
#pragma once

#include <vector>

#include "decompile/entry.h"

struct ColorEntry {
    TextSlot<kSlotSize> appearance;  // the luminosity word of "appearances"
    TextSlot<kSlotSize> display_gamut;
    TextSlot<kSlotSize> idiom;
    TextSlot<kSlotSize> color_space;
    TextSlot<kSlotSize> white;  // the grey of a two-component colour
    TextSlot<kSlotSize> red;
    TextSlot<kSlotSize> green;
    TextSlot<kSlotSize> blue;
    TextSlot<kSlotSize> alpha;
};

// "%.3f" of a component. A value that is not a finite number, or whose text does not fit its
// slot, cannot be written as a JSON number: false, the slot left unset.
bool ColorEntry_SetComponent(TextSlot<kSlotSize>* slot, double value);
// The same for a component a catalog stores: a text the compiler reads back to the stored
// number (ColorComponent_Format).
bool ColorEntry_SetStoredComponent(TextSlot<kSlotSize>* slot, double value);

// Assembles the colour set's Contents.json from its records and writes it in the current
// folder (the kind's warning when it cannot).
void ColorSet_WriteContents(DecompileRun* run, const char* name,
                            const std::vector<ColorEntry>& entries);
