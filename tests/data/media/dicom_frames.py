#!/usr/bin/python3
# Writes a DICOM file of 1 x 1 8-bit gray frames with pydicom, Number of Frames given, the
# pixel data padded to an even length as pydicom writes it, and checks that pydicom reads the
# frames back.
# Usage: dicom_frames.py OUT.dcm VALUE...    (one frame per value, 0 to 255)
import sys

import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

path, values = sys.argv[1], [int(v) for v in sys.argv[2:]]
meta = FileMetaDataset()
meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
meta.MediaStorageSOPInstanceUID = generate_uid()
meta.TransferSyntaxUID = ExplicitVRLittleEndian
ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
ds.is_little_endian = True
ds.is_implicit_VR = False
ds.SamplesPerPixel = 1
ds.PhotometricInterpretation = "MONOCHROME2"
ds.NumberOfFrames = len(values)
ds.Rows, ds.Columns = 1, 1
ds.BitsAllocated, ds.BitsStored, ds.HighBit = 8, 8, 7
ds.PixelRepresentation = 0
ds.add_new(0x7FE00010, "OB", bytes(values))
ds.save_as(path, write_like_original=False)
back = pydicom.dcmread(path)
assert len(back.PixelData) % 2 == 0
assert [int(v) for v in back.pixel_array.ravel()] == values, back.pixel_array
