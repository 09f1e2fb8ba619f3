// A rendition's CSI record as the record readers take it: bytes and a length, read from the
// store at the time of the call.
#pragma once

#include <cstdint>

#include "catalog/car_store.h"

inline const uint8_t* RecordData(const CARStore& catalog, const Rendition& rendition) {
    return Rendition_GetRecord(&catalog, rendition).data;
}
inline uint64_t RecordSize(const CARStore& catalog, const Rendition& rendition) {
    return Rendition_GetRecord(&catalog, rendition).size;
}
