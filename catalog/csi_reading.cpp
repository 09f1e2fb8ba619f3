#include "catalog/csi_reading.h"

#include <algorithm>
#include <cstring>

#include "catalog/csi.h"
#include "codec/bitmap.h"
#include "platform/bytes.h"

namespace {

constexpr uint32_t kChunkTag = 0x4342434B;  // KCBC chunk header inside a bitmap payload

// Reads up to count words, stopping at the end of the cursor; false when any is missing.
bool ReadWords(ByteCursor* c, uint64_t count, std::vector<uint32_t>* words) {
    const uint64_t present = std::min<uint64_t>(count, Cursor_Remaining(c) / 4);
    for (uint64_t i = 0; i < present; ++i) words->push_back(Cursor_ReadU32LE(c));
    return present == count;
}

// Text of at most size bytes, up to its first NUL.
std::string TextOf(const uint8_t* bytes, uint64_t size) {
    const char* text = reinterpret_cast<const char*>(bytes);
    return size == 0 ? std::string() : std::string(text, strnlen(text, size));
}

// A count followed by that many records of per_item words.
void ReadCountedWords(ByteCursor* c, CSISubblockReading* s, unsigned per_item, const char* items) {
    if (!ReadWords(c, 1, &s->words)) {
        s->missing = ReadShortfall_Cut("count", 4, s->subblock.body_present);
        return;
    }
    const uint64_t count = s->words[0];
    const uint64_t whole = std::min<uint64_t>(count, Cursor_Remaining(c) / (4 * per_item));
    ReadWords(c, whole * per_item, &s->words);
    if (whole < count) s->missing = ReadShortfall_Items(items, count, whole);
}

void ReadFixedWords(ByteCursor* c, CSISubblockReading* s, unsigned count) {
    if (!ReadWords(c, count, &s->words))
        s->missing = ReadShortfall_Cut("body", 4 * uint64_t(count), s->subblock.body_present);
}

void ReadUTI(ByteCursor* c, CSISubblockReading* s) {
    s->text_count = Cursor_ReadU64LE(c);
    if (!Cursor_Ok(c)) {
        s->missing = ReadShortfall_Cut("text length", 8, s->subblock.body_present);
        return;
    }
    s->has_text_count = true;
    if (s->text_count == 0) return;  // no text, not even its terminator
    const uint64_t wanted = s->text_count - 1;
    const uint64_t present = std::min<uint64_t>(wanted, Cursor_Remaining(c));
    s->text = TextOf(Cursor_Take(c, present), present);
    if (present < wanted) s->missing = ReadShortfall_Cut("text", wanted, present);
}

void ReadReference(ByteCursor* c, CSISubblockReading* s) {
    if (!ReadWords(c, 6, &s->words)) {
        s->missing = ReadShortfall_Cut("link", 30, s->subblock.body_present);
        return;
    }
    s->layout = Cursor_ReadU16LE(c);
    s->has_layout = Cursor_Ok(c);
    s->pairs_length = Cursor_ReadU32LE(c);
    s->has_pairs_length = Cursor_Ok(c);
    if (!s->has_pairs_length) {
        s->missing = ReadShortfall_Cut("link", 30, s->subblock.body_present);
        return;
    }
    // The length counts the pairs and a closing zero word; a negative one holds none.
    const int64_t wanted = int64_t(int32_t(s->pairs_length)) / 4 - 1;
    if (wanted <= 0) return;
    const uint64_t present = std::min<uint64_t>(uint64_t(wanted), Cursor_Remaining(c) / 4);
    for (uint64_t i = 0; i < present; ++i) {
        const uint16_t attribute = Cursor_ReadU16LE(c);
        s->pairs.push_back(KeyPair{attribute, Cursor_ReadU16LE(c)});
    }
    if (present < uint64_t(wanted))
        s->missing = ReadShortfall_Items("pairs", uint64_t(wanted), present);
}

void ReadNameList(ByteCursor* c, CSISubblockReading* s) {
    if (!ReadWords(c, 2, &s->words)) {
        s->missing = ReadShortfall_Cut("name list header", 8, s->subblock.body_present);
        return;
    }
    const uint64_t count = s->words[0];
    for (uint64_t i = 0; i < count; ++i) {
        const uint32_t length = Cursor_ReadU32LE(c);
        const uint8_t* bytes = Cursor_Take(c, length);
        if (bytes == nullptr) {
            s->missing = ReadShortfall_Items("names", count, i);
            return;
        }
        s->names.push_back(TextOf(bytes, length));
    }
}

void ReadSubblockBody(CSISubblockReading* s) {
    ByteCursor c = Cursor_Make(s->subblock.start + kSubblockHeaderSize, s->subblock.body_present);
    switch (s->subblock.id) {
    case kSubblockSlices: return ReadCountedWords(&c, s, 4, "slices");
    case kSubblockMetrics: return ReadCountedWords(&c, s, 6, "metrics");
    case kSubblockBlendMode: return ReadFixedWords(&c, s, 2);
    case kSubblockUTI: return ReadUTI(&c, s);
    case kSubblockEXIFOrientation:
    case kSubblockBytesPerLine: return ReadFixedWords(&c, s, 1);
    case kSubblockReference: return ReadReference(&c, s);
    case kSubblockNameList: return ReadNameList(&c, s);
    case kSubblockProperties: return ReadFixedWords(&c, s, 3);
    case kSubblockTransformation: return ReadFixedWords(&c, s, 17);
    default: return;  // shown as the body's bytes
    }
}

void ReadSubblocks(const uint8_t* record, CSIRecordReading* r) {
    CSISubblockWalk walk = CSISubblockWalk_Start(record, r->length);
    CSISubblockReading s;
    while (CSISubblockWalk_Next(&walk, &s.subblock)) {
        ReadSubblockBody(&s);
        const CSISubblock& sub = s.subblock;
        if (sub.body_present < sub.body_length)
            s.missing = ReadShortfall_Cut("subblock body", sub.body_length, sub.body_present);
        r->subblocks.push_back(std::move(s));
        s = CSISubblockReading{};
    }
    r->subblocks_missing = walk.stop;
}

uint64_t ReadScaling(ByteCursor* c, CSIPayloadReading* p, uint64_t length) {
    if (!ReadWords(c, 2, &p->words)) {
        p->missing = ReadShortfall_Cut("scaling information header", 12, length - p->offset);
        return c->offset;
    }
    const uint64_t count = p->words[1];
    const uint64_t whole = std::min<uint64_t>(count, Cursor_Remaining(c) / 12);
    ReadWords(c, whole * 3, &p->words);
    if (whole < count) p->missing = ReadShortfall_Items("scales", count, whole);
    return c->offset;
}

uint64_t ReadBitmap(ByteCursor* c, CSIPayloadReading* p, const uint8_t* record, uint64_t length,
                    uint32_t payload_size) {
    if (!ReadWords(c, 3, &p->words)) {
        p->missing = ReadShortfall_Cut("bitmap header", kBitmapHeaderSize, length - p->offset);
        return c->offset;
    }
    // Chunked when the word after the header is KCBC and the block goes on past it.
    const uint64_t tag_at = p->offset + kBitmapHeaderSize;
    ByteCursor chunk = Cursor_Make(record, length, std::min(tag_at, length));
    p->chunked = tag_at + 4 < length && Cursor_ReadU32LE(&chunk) == kChunkTag;
    const uint64_t declared_end = p->offset + payload_size;
    if (declared_end > length)
        p->missing = ReadShortfall_Cut("payload", payload_size, length - p->offset);
    return std::min(declared_end, length);
}

uint64_t ReadRawData(ByteCursor* c, CSIPayloadReading* p, uint64_t length) {
    if (!ReadWords(c, 2, &p->words)) {
        p->missing = ReadShortfall_Cut("raw data header", 12, length - p->offset);
        return c->offset;
    }
    const uint64_t end = c->offset + p->words[1];
    if (end > length) p->missing = ReadShortfall_Cut("raw data", p->words[1], length - c->offset);
    return std::min(end, length);
}

uint64_t ReadColor(ByteCursor* c, CSIPayloadReading* p, uint64_t length) {
    if (!ReadWords(c, 3, &p->words)) {
        p->missing = ReadShortfall_Cut("color header", 16, length - p->offset);
        return c->offset;
    }
    const uint64_t count = p->words[2];
    const uint64_t whole = std::min<uint64_t>(count, Cursor_Remaining(c) / 8);
    for (uint64_t i = 0; i < whole; ++i) p->components.push_back(Cursor_ReadU64LE(c));
    if (whole < count) p->missing = ReadShortfall_Items("components", count, whole);
    return c->offset;
}

// The payload's leading fields; returns the end of what was read.
uint64_t ReadPayload(const uint8_t* record, CSIRecordReading* r) {
    CSIPayloadReading& p = r->payload;
    const uint64_t length = r->length;
    p.offset = kCSIHeaderSize + uint64_t(r->header.subblocks_size);
    if (r->header.payload_size == 0) return std::min(p.offset, length);
    p.present = true;
    ByteCursor c = Cursor_Make(record, length, std::min(p.offset, length));
    p.magic = Cursor_ReadU32LE(&c);
    if (!Cursor_Ok(&c) || p.offset > length) {
        p.missing = ReadShortfall_FieldAt("payload magic", p.offset);
        return std::min(p.offset, length);
    }
    p.has_magic = true;
    switch (p.magic) {
    case kPayloadScaling: return ReadScaling(&c, &p, length);
    case kPayloadBitmap: return ReadBitmap(&c, &p, record, length, r->header.payload_size);
    case kPayloadRawData: return ReadRawData(&c, &p, length);
    case kPayloadColor: return ReadColor(&c, &p, length);
    default: return p.offset;
    }
}

}  // namespace

void CSI_ReadRecord(const uint8_t* record, uint64_t length, CSIRecordReading* out) {
    *out = CSIRecordReading{};
    out->length = record == nullptr ? 0 : length;
    if (!CSIHeader_ReadFields(record, out->length, &out->header)) {
        out->header_missing = ReadShortfall_TooShort("rendition header", kCSIHeaderSize);
        return;
    }
    out->has_header = true;
    ReadSubblocks(record, out);
    out->end = ReadPayload(record, out);
}
