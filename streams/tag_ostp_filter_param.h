// The exported parameter structures: one filter's parameters as a host
// reads or supplies them (_tag_Ostp_FilterParam), and the parameter blocks
// of the encoders (_tag_Ostp_CompressParam, JPGEncoderData).
//
// Field order is part of the binary interface; the two encoder blocks are
// byte-packed. Do not reorder or add members.
#pragma once

#include <cstdint>

class DPDFObject;

// Each filter uses its own group and ignores the others: 1-5 LZW and
// Flate, 6-13 CCITT, 14 JBIG2, 15 DCT.
struct _tag_Ostp_FilterParam {
  uint32_t Predictor;
  uint32_t Colors;
  uint32_t BitsPerComponent;
  uint32_t Columns;
  uint32_t EarlyChange;
  int32_t K;
  int32_t EndOfLine;
  int32_t EncodedByteAlign;
  uint32_t FaxColumns;
  uint32_t Rows;
  int32_t EndOfBlock;
  int32_t BlackIs1;
  uint32_t DamagedRowsBeforeError;
  DPDFObject* JBIG2Globals;  // not owned
  int32_t ColorTransform;
};

#pragma pack(push, 1)

struct _tag_Ostp_CompressParam {
  uint32_t ImageSize1;   // CCITT, DCT, JPEG 2000: first size argument
  uint32_t ImageSize2;   // the same encoders: second size argument
  uint8_t EncoderByte1;  // DCT, JPEG 2000: first byte-sized setting
  uint8_t EncoderByte2;  // DCT, JPEG 2000: second byte-sized setting
  int32_t FlateSetting;  // Flate: the setting passed ahead of the length
  int32_t K;             // CCITT, copied into the new entry
  int32_t EndOfLine;
  int32_t EncodedByteAlign;
  int32_t EndOfBlock;
};

// The first four fields of _tag_Ostp_CompressParam.
struct JPGEncoderData {
  uint32_t ImageSize1;
  uint32_t ImageSize2;
  uint8_t EncoderByte1;
  uint8_t EncoderByte2;
};

#pragma pack(pop)

static_assert(sizeof(_tag_Ostp_CompressParam) == 30, "byte-packed");
static_assert(sizeof(JPGEncoderData) == 10, "byte-packed");
