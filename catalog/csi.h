// CSI rendition records: the value block of every RENDITIONS entry. A 184-byte header (tag
// CTSI), a subblock area of "subblocks size" bytes, and a payload of "payload size" bytes.
// Every field is little-endian.
#pragma once

#include <cstdint>

#include "bom/bom_store.h"
#include "codec/formats.h"
#include "platform/read_shortfall.h"

inline constexpr uint64_t kCSIHeaderSize = 184;
inline constexpr uint32_t kCSITag = 0x43545349;  // CTSI, bytes "ISTC"

// Header field offsets.
inline constexpr uint64_t kCSIVersion = 4;
inline constexpr uint64_t kCSIFlags = 8;
inline constexpr uint64_t kCSIWidth = 12;
inline constexpr uint64_t kCSIHeight = 16;
inline constexpr uint64_t kCSIScaleFactor = 20;
inline constexpr uint64_t kCSIPixelFormat = 24;
inline constexpr uint64_t kCSIColorspace = 28;
inline constexpr uint64_t kCSIModificationDate = 32;
inline constexpr uint64_t kCSILayout = 36;
inline constexpr uint64_t kCSIName = 40;
inline constexpr uint64_t kCSINameSize = 128;
inline constexpr uint64_t kCSISubblocksSize = 168;
inline constexpr uint64_t kCSIPayloadCount = 172;
inline constexpr uint64_t kCSIReserved = 176;
inline constexpr uint64_t kCSIPayloadSize = 180;

struct CSIHeader {
    uint32_t tag = 0;
    uint32_t version = 0;
    uint32_t flags = 0;             // rendition flags, see kCSIFlag*
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t scale_factor = 0;      // percent: 100, 200, 300
    uint32_t pixel_format = 0;      // kPixelFormat*
    uint32_t colorspace = 0;
    uint32_t modification_date = 0;
    uint32_t layout = 0;            // kLayout*
    char name[129] = {};            // the 128-byte field, always terminated here
    uint32_t subblocks_size = 0;
    uint32_t payload_count = 0;
    uint32_t reserved = 0;
    uint32_t payload_size = 0;
};

// Parses the header of a record; EINVAL when shorter than 184 bytes or not tagged CTSI.
bool CSIHeader_Read(const uint8_t* record, uint64_t length, CSIHeader* out);
// The same fields whatever the tag (the block listing shows them); EINVAL when shorter than 184.
bool CSIHeader_ReadFields(const uint8_t* record, uint64_t length, CSIHeader* out);
// Lays a header out into 184 bytes (the name cut to 127 bytes and NUL-padded).
void CSIHeader_Write(const CSIHeader& header, uint8_t out[kCSIHeaderSize]);

// Rendition flags.
inline constexpr uint32_t kCSIFlagHeaderFlaggedFpo = 1u << 0;
inline constexpr uint32_t kCSIFlagExcludedFromContrastFilter = 1u << 1;
inline constexpr uint32_t kCSIFlagVector = 1u << 2;
inline constexpr uint32_t kCSIFlagOpaque = 1u << 3;
// Apple's compilers keep an image's rendering intent in bits 3 and 4 (over the names above):
// template images (8) are drawn tinted, original ones (0) as they are, default ones (16) as
// the place that draws them decides.
inline constexpr uint32_t kCSIIntentMask = 0x18;
inline constexpr uint32_t kCSIIntentOriginal = 0x00;
inline constexpr uint32_t kCSIIntentTemplate = 0x08;
inline constexpr uint32_t kCSIIntentDefault = 0x10;
inline constexpr uint32_t kCSIFlagBitmapEncodingShift = 4;  // bits 4 to 7: a 4-bit number
inline constexpr uint32_t kCSIFlagOptOutOfThinning = 1u << 8;
inline constexpr uint32_t kCSIFlagFlippable = 1u << 9;
inline constexpr uint32_t kCSIFlagTintable = 1u << 10;
inline constexpr uint32_t kCSIFlagPreservedVectorRepresentation = 1u << 11;
// Name of a single-bit flag ("headerFlaggedFpo", ..., "preservedVectorRepresentation"), or null
// for bits 4 to 7 and above 11.
const char* CSI_FlagName(unsigned bit);
inline uint32_t CSI_BitmapEncoding(uint32_t flags) { return (flags >> 4) & 0xF; }

// Pixel formats (codec/formats.h).
// Whether a pixel format holds an image (JPEG, HEIF, RGBW, ARGB, RGB5, GA8, GA16): what makes a
// facet an image set.
bool CSI_IsImagePixelFormat(uint32_t pixel_format);
// Whether a pixel format holds a vector document (PDF, SVG) as raw data.
bool CSI_IsVectorPixelFormat(uint32_t pixel_format);
// Display text: "32-bit ARGB", ..., "none" for 0, "??? UNKNOWN" otherwise.
const char* CSI_DescribePixelFormat(uint32_t pixel_format);

// Layouts.
inline constexpr uint32_t kLayoutTextEffect = 7;
inline constexpr uint32_t kLayoutThreePartHTile = 20;
inline constexpr uint32_t kLayoutThreePartHScale = 21;
inline constexpr uint32_t kLayoutThreePartVTile = 23;
inline constexpr uint32_t kLayoutThreePartVScale = 24;
inline constexpr uint32_t kLayoutNinePartTile = 30;
inline constexpr uint32_t kLayoutNinePartScale = 31;
inline constexpr uint32_t kLayoutVector = 9;
inline constexpr uint32_t kLayoutOnePartFixedSize = 10;
inline constexpr uint32_t kLayoutOnePartTile = 11;
inline constexpr uint32_t kLayoutOnePartScale = 12;
inline constexpr uint32_t kLayoutData = 1000;
inline constexpr uint32_t kLayoutExternalLink = 1001;
inline constexpr uint32_t kLayoutLayerStack = 1002;
inline constexpr uint32_t kLayoutInternalReference = 1003;
inline constexpr uint32_t kLayoutPackedImage = 1004;
inline constexpr uint32_t kLayoutNameList = 1005;
inline constexpr uint32_t kLayoutUnknownAddObject = 1006;
inline constexpr uint32_t kLayoutTexture = 1007;
inline constexpr uint32_t kLayoutTextureImage = 1008;
inline constexpr uint32_t kLayoutColor = 1009;
inline constexpr uint32_t kLayoutMultisizeImage = 1010;
inline constexpr uint32_t kLayoutLayerReference = 1012;
inline constexpr uint32_t kLayoutContentRendition = 1013;
inline constexpr uint32_t kLayoutRecognitionObject = 1014;
// Icon Composer icons (catalog/icon_records.h).
inline constexpr uint32_t kLayoutIconStack = 1019;
inline constexpr uint32_t kLayoutIconGroup = 1020;
inline constexpr uint32_t kLayoutIconGradient = 1021;
// Layout name ("TextEffect", ..., "RecognitionObject"), "??? UNKNOWN" otherwise.
const char* CSI_DescribeLayout(uint32_t layout);

// Subblock identifiers.
inline constexpr uint32_t kSubblockSlices = 1001;
inline constexpr uint32_t kSubblockMetrics = 1003;
inline constexpr uint32_t kSubblockBlendMode = 1004;
inline constexpr uint32_t kSubblockUTI = 1005;
inline constexpr uint32_t kSubblockEXIFOrientation = 1006;
inline constexpr uint32_t kSubblockBytesPerLine = 1007;
inline constexpr uint32_t kSubblockReference = 1010;
inline constexpr uint32_t kSubblockNameList = 1013;
inline constexpr uint32_t kSubblockProperties = 1015;
inline constexpr uint32_t kSubblockTransformation = 1017;
inline constexpr uint32_t kSubblockIconMembers = 1012;
inline constexpr uint32_t kSubblockIconFlags = 1020;
inline constexpr uint32_t kSubblockIconShadows = 1021;
inline constexpr uint32_t kSubblockHeaderSize = 8;  // identifier and body length
inline constexpr uint32_t kReferenceTag = 0x494E4C4B;  // INLK, bytes "KLNI"
// Subblock name as the dump calls it ("slices", "metrics", ...), or null for an unknown id.
const char* CSI_DescribeSubblock(uint32_t id);
// Blend mode ("normal" .. "plus-lighter"), EXIF orientation ("native" .. "rotate right"),
// properties unit ("meters" .. "yards"); "???" when unknown.
const char* CSI_DescribeBlendMode(uint32_t mode);
const char* CSI_DescribeEXIFOrientation(uint32_t orientation);
const char* CSI_DescribePropertiesUnit(uint32_t unit);

// A subblock found inside a record; its whole extent lies inside the record and inside the
// subblock area, except for the last subblock of a walk that ended cut (body_present short).
struct CSISubblock {
    const uint8_t* start = nullptr;  // identifier word
    uint64_t offset = 0;             // of start, from the record's start
    uint32_t id = 0;
    uint32_t body_length = 0;        // body bytes, from start + 8
    uint64_t body_present = 0;       // body bytes inside the area and the record
};
inline ByteCursor CSISubblock_Body(const CSISubblock& s) {
    return Cursor_Make(s.start + kSubblockHeaderSize, s.body_length);
}

// The walk over a record's subblocks, the one every reader of subblocks takes: from offset 184
// while below 184 + subblocks size, each step 8 + body length, bounded by the record. A subblock
// is handed out once its identifier and length lie inside the area; one whose body reaches past
// the area or the record is handed out cut (body_present < body_length) and ends the walk. When
// the area ends (at the record's end) before its declared size, or inside a subblock's identifier
// and length, stop says so.
struct CSISubblockWalk {
    const uint8_t* record = nullptr;
    uint64_t offset = kCSIHeaderSize;  // of the next subblock
    uint64_t declared_end = 0;         // 184 + subblocks size
    uint64_t area_end = 0;             // declared_end, bounded by the record
    bool ended = false;
    ReadShortfall stop;
};
// Starts a walk over a record of any tag; a record shorter than 184 bytes has no subblocks.
CSISubblockWalk CSISubblockWalk_Start(const uint8_t* record, uint64_t length);
// The next subblock, or false when the walk has ended.
bool CSISubblockWalk_Next(CSISubblockWalk* walk, CSISubblock* out);

// Takes the walk until a whole subblock has the id. EINVAL for a record shorter than 184 bytes
// or not tagged CTSI, ENOENT when no (whole) subblock has the id.
bool CSI_FindSubblock(const uint8_t* record, uint64_t length, uint32_t id, CSISubblock* out);
// The payload at 184 + subblocks size. size receives the bytes present: the payload size field,
// or fewer when the field counts past the record's end (text-effect records do). EINVAL for a
// record that is not CTSI or whose payload would start at or past its end, ENOENT when the
// payload size field is 0.
bool CSI_GetPayload(const uint8_t* record, uint64_t length, const uint8_t** payload,
                    uint64_t* size);
// Returns the existing subblock with id (its size unchanged), or appends one of total_size bytes
// (identifier and length words included) at the end of the subblock area, moving any payload up;
// its identifier and length (total_size - 8) are set, the body zero. The block's data may move.
// Null with EINVAL (not a CTSI record, or total_size below 8), ENOENT (absent and total_size 0),
// ENOMEM. The result is a pointer to the subblock's identifier word.
uint8_t* CSI_AddSubblock(BOMStore* store, int64_t value_block, uint32_t id, uint32_t total_size);
// Returns the payload (size 0 or the current size: the current one, ENOENT when there is none),
// or resizes the record to 184 + subblocks size + size and sets the payload size field. The
// block's data may move. Null with EINVAL (not CTSI) or ENOMEM.
uint8_t* CSI_SetPayload(BOMStore* store, int64_t value_block, uint32_t size);

// ---- Subblock setters ----
// Each finds the record's subblock of its kind or appends one (as CSI_AddSubblock, moving the
// payload) and writes the body; subblocks therefore lie in the order the setters are first
// called. A subblock of the kind already present is overwritten in place when it has the size
// the call needs, and refused with EINVAL otherwise (nothing is written beyond it). Errors as
// CSI_AddSubblock; the record is unchanged on failure.

struct CARStore;

struct CSISlice {
    uint32_t x, y, width, height;
};
// One metric as Apple's tools store it: the alignment insets in the order left, top, right,
// bottom, then the size of the content they enclose (the image less its insets), in pixels.
struct CSIMetric {
    uint32_t left, top, right, bottom;
    uint32_t width, height;
};

bool CSI_SetSlices(CARStore* catalog, int64_t value_block, const CSISlice* slices, uint32_t count);
bool CSI_SetMetrics(CARStore* catalog, int64_t value_block, const CSIMetric* metrics,
                    uint32_t count);
bool CSI_SetBlendModeAndOpacity(CARStore* catalog, int64_t value_block, uint32_t blend_mode,
                                float opacity);
// The text's length + 1 as a 64-bit number, then the text and its NUL.
bool CSI_SetUTI(CARStore* catalog, int64_t value_block, const char* uti);
bool CSI_SetEXIFOrientation(CARStore* catalog, int64_t value_block, uint32_t orientation);
// Sets flag bits in the header's flags word; false for a block that is no record.
bool CSI_AddFlags(CARStore* catalog, int64_t value_block, uint32_t flags);
bool CSI_SetBytesPerLine(CARStore* catalog, int64_t value_block, uint32_t bytes_per_line);
// An internal reference (INLK) to a frame of a packed rendition: its rectangle, its layout, the
// key pairs naming the packed rendition.
struct KeyPair;
bool CSI_SetReference(CARStore* catalog, int64_t value_block, int32_t x, int32_t y, int32_t width,
                      int32_t height, uint16_t layout, const KeyPair* pairs, uint32_t pair_count);
// The names that are not null, each as its length and bytes.
bool CSI_SetNameList(CARStore* catalog, int64_t value_block, const char* const* names,
                     uint32_t count);
bool CSI_SetProperties(CARStore* catalog, int64_t value_block, uint32_t unit, float width,
                       float height);
// A 4 x 4 matrix of 32-bit floats: the rotation by angle (radians) about the axis (used as
// given) in rows 0 to 2, the translation in row 3, 1.0 in the last place. Computed in doubles.
bool CSI_SetTransformationMatrix(CARStore* catalog, int64_t value_block, double tx, double ty,
                                 double tz, double ax, double ay, double az, double angle);
