// Result codes shared by the runtime, the codec library and libostrel.
// Every operation that can fail returns a DResult: 0 success, negative
// failure; codes whose top two bits are 01 are informational successes.
#pragma once

#include <cstdint>

typedef int32_t DResult;

constexpr bool DSucceeded(DResult r) { return r >= 0; }
constexpr bool DFailed(DResult r) { return r < 0; }

namespace ostrel_code {

// Runtime services library.
// A read window or a read asked for more bytes than are available; the
// count that is available comes with it and the caller asks again.
constexpr DResult kNotEnoughData = (DResult)0x820203EA;
constexpr DResult kRtOutOfMemory = (DResult)0x82020008;
constexpr DResult kRtInvalidArg = (DResult)0x82020057;
constexpr DResult kRtIOError = (DResult)0x8202001F;
constexpr DResult kRtNotOpen = (DResult)0x82020006;
// A stream was asked for an operation its mode forbids (reading a stream
// opened for writing, writing one opened for reading).
constexpr DResult kRtAccessDenied = (DResult)0x82020005;
// A write failed because the disk or the quota is full.
constexpr DResult kRtDiskFull = (DResult)0x82020070;
// String buffers: 0x83F40000 plus the low 16 bits of the last system error.
constexpr DResult kStringAllocBase = (DResult)0x83F40000;

// libostrel, facility 15: rows of the message table.
constexpr DResult kDocNotRead = (DResult)0x820F2710;      // also FilterType out of range
constexpr DResult kInfoTagNotSet = (DResult)0x820F2711;   // also unsupported predictor
constexpr DResult kBufferTooSmall = (DResult)0x820F2712;  // also predicted data ends in a row
constexpr DResult kRequiredPropertyNotSet = (DResult)0x820F2716;
constexpr DResult kInvalidPropertyType = (DResult)0x820F2717;
constexpr DResult kInvalidPropertyValue = (DResult)0x820F2718;
constexpr DResult kInvalidObjectNumber = (DResult)0x820F2719;
constexpr DResult kPropertyNotSet = (DResult)0x820F271A;
constexpr DResult kInvalidPropertyValue2 = (DResult)0x820F271B;
constexpr DResult kInvalidPSOperator = (DResult)0x820F271C;
constexpr DResult kNotEnoughDataInStream = (DResult)0x820F271D;
constexpr DResult kInvalidColorSpace = (DResult)0x820F271E;
constexpr DResult kInvalidAcroForm = (DResult)0x820F271F;
constexpr DResult kInvalidFormField = (DResult)0x820F2720;
constexpr DResult kInvalidFontStructure = (DResult)0x820F2773;
constexpr DResult kUnsupportedFontType = (DResult)0x820F2774;
constexpr DResult kUnknownOperator = (DResult)0x820F2787;
constexpr DResult kInvalidContentState = (DResult)0x820F2788;  // also bad operator arguments
constexpr DResult kTokenError = (DResult)0x820F27A5;
constexpr DResult kTokenEndOfData = (DResult)0x820F27A6;
constexpr DResult kIONotInitialized = (DResult)0x820F27A7;
constexpr DResult kNoPasswordSet = (DResult)0x820F27A8;
constexpr DResult kUnknownCryptFilter = (DResult)0x820F27A9;
constexpr DResult kWrongPassword = (DResult)0x820F27AA;
constexpr DResult kInvalidObjectStructure = (DResult)0x820F27AB;
constexpr DResult kWrongEncryptDictionary = (DResult)0x820F27AC;
constexpr DResult kDocumentEncrypted = (DResult)0x820F27AD;
constexpr DResult kDocumentNotEncrypted = (DResult)0x820F27AE;
constexpr DResult kInvalidObjectStream = (DResult)0x820F27AF;
constexpr DResult kInvalidTrailer = (DResult)0x820F27B0;
constexpr DResult kInvalidXref = (DResult)0x820F27B1;
constexpr DResult kWrongDecodeParams = (DResult)0x820F27B2;
constexpr DResult kXrefNotFound = (DResult)0x820F27B3;
constexpr DResult kDocAlreadyRead = (DResult)0x820F27B4;
constexpr DResult kDocNotRead2 = (DResult)0x820F27B5;
constexpr DResult kInvalidObjectNumber2 = (DResult)0x820F27B6;
constexpr DResult kInvalidFilterIndex = (DResult)0x820F27B7;
constexpr DResult kInvalidStreamOffset = (DResult)0x820F27B8;

// Informational successes.
constexpr DResult kInfoTokenEndOfData = (DResult)0x420F27A6;
constexpr DResult kInfoAlreadyVisited = (DResult)0x420F2903;
constexpr DResult kInfoRotateAbsent = (DResult)0x420F271A;
constexpr DResult kInfoRotateNotMultiple = (DResult)0x420F271B;
constexpr DResult kInfoMask = (DResult)0x40000000;
// Encrypted data that does not decrypt cleanly (no vector, a partial block,
// bad padding): what decrypts is kept.
constexpr DResult kInfoCryptDataDamaged = (DResult)0x420F27AB;

// Codes without a table row.
constexpr DResult kBadArgument = (DResult)0x820F0001;
constexpr DResult kNoRoot = (DResult)0x820F0002;
constexpr DResult kMissingItem = (DResult)0x820F0011;
constexpr DResult kCancelled = (DResult)0x820F01F4;
constexpr DResult kOutOfMemory = (DResult)0x820F03E8;
constexpr DResult kNotSupported = (DResult)0x820F04B0;
constexpr DResult kAlreadyWritten = (DResult)0x820F2713;
constexpr DResult kNoSavedState = -1;

// A failure tolerated as information: its low 30 bits with the top bits 01.
constexpr DResult AsInformational(DResult failure) {
  return (DResult)(((uint32_t)failure & 0x3FFFFFFFu) | 0x40000000u);
}

}  // namespace ostrel_code
