// dicom.h - the DICOM reader behind the media handle (dicom.cpp).
//
//   DicomImage        one opened file: geometry, colour mode and where each frame's bytes lie
//   DicomParseMemory  parses a whole file held in memory (copied)
//   DicomOpenMemory   the media handle's open, fed from memory
#pragma once
#include <cstddef>
#include <cstdint>

#include "media/media_file.h"

struct DicomImage {
  uint16_t columns = 0;
  uint16_t rows = 0;
  uint16_t bitsAllocated = 0;  // 8 or 16
  uint16_t bitsStored = 0;     // 8 to bitsAllocated
  uint16_t colourMode = 0;     // 0 gray, 1 interleaved R,G,B, 2 planar (all R, all G, all B)
  uint64_t frameCount = 0;     // Number of Frames (0028,0008); 1 when the file gives none
  uint64_t frameSize = 0;      // bytes of one frame
  // Sample meaning: signed samples (two's complement in bitsStored bits) are read offset by
  // half their range, and MONOCHROME1 (white at zero) is read turned round into MONOCHROME2,
  // so that every frame comes out unsigned with black at zero.
  bool signedSamples = false;
  bool monochrome1 = false;
  // Where the pixel data's value starts inside `bytes`: the frames follow each other from
  // there; what lies after the last one (the pad to an even length) is no frame.
  uint64_t pixelOffset = 0;
  uint8_t* bytes = nullptr;  // the whole file
  uint64_t size = 0;
};

DicomImage* DicomParse(const char* ansiPath);
DicomImage* DicomParseMemory(const void* data, size_t size);
int DicomOpenMemory(MediaFile* file, const void* data, size_t size);
