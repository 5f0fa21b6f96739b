#!/usr/bin/python3
# Lists DICOM files with signed or MONOCHROME1 samples and, beside each, the frames a reader
# must give for it, worked out from pydicom's pixel_array: the stored bits taken as the
# standard means them (low BitsStored bits, two's complement when PixelRepresentation is 1),
# a signed value v read as v + 2^(BitsStored-1), MONOCHROME1 turned into MONOCHROME2 as
# (2^BitsStored - 1) - v, and 16-bit gray shifted up to fill 16 bits.  Frames are in machine
# order, R,G,B interleaved.
# Real files come from the installed python3-pydicom; a missing one fails the run.  Small
# files of our own, written with pydicom, add signed samples below zero, sign bits and
# garbage above the high bit, signed MONOCHROME1 and signed colour.
# Usage: dicom_samples.py OUTDIR    -> OUTDIR/<name>.dcm (own files), OUTDIR/<name>.raw,
#                                      OUTDIR/list.txt: name path width height bpp frames
import os
import sys

import numpy as np
import pydicom
from pydicom.dataset import FileDataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, ImplicitVRLittleEndian

out = sys.argv[1]
data = os.path.join(os.path.dirname(pydicom.__file__), "data", "test_files")
REAL = {
    # computed radiography, MONOCHROME1, 12 bits stored in 16
    "cr1": "dicomdirtests/77654033/CR1/6154",
    "cr2": "dicomdirtests/77654033/CR2/6247",
    "cr3": "dicomdirtests/77654033/CR3/6278",
    # signed 16-bit CT without a value below zero: offset all the same
    "ct_small": "CT_small.dcm",
}


def meaning(ds):
    """pixel_array as the standard means it: this pydicom hands over the whole sample, bits
    above the stored ones included, and sign-extends only 8 and 16 stored bits."""
    bits = int(ds.BitsStored)
    a = ds.pixel_array.astype(np.int64) & ((1 << bits) - 1)
    if ds.PixelRepresentation == 1:
        a = np.where(a >= 1 << (bits - 1), a - (1 << bits), a)  # two's complement
    return a


def expected(ds):
    bits, alloc = int(ds.BitsStored), int(ds.BitsAllocated)
    a = meaning(ds)
    if ds.PixelRepresentation == 1:
        a = a + (1 << (bits - 1))
    if ds.PhotometricInterpretation == "MONOCHROME1":
        a = (1 << bits) - 1 - a
    if alloc == 16 and ds.SamplesPerPixel == 1:
        a = a << (16 - bits)
    assert a.min() >= 0 and a.max() < 1 << alloc
    return a.astype(np.uint16 if alloc == 16 else np.uint8)


def write_own(name, values, *, bits, alloc, signed, photometric="MONOCHROME2", samples=1,
              implicit=False, garbage=None):
    """values: frames x rows x cols (x samples) of what the samples mean; `garbage` is
    or'ed into the bits above the stored ones."""
    values = np.asarray(values, dtype=np.int64)
    assert values.min() >= (-(1 << (bits - 1)) if signed else 0)
    assert values.max() < (1 << (bits - 1) if signed else 1 << bits)
    stored = values & ((1 << bits) - 1)
    if garbage is not None:
        stored = stored | (np.asarray(garbage, dtype=np.int64) << bits) & ((1 << alloc) - 1)
    raw = stored.astype("<u2" if alloc == 16 else "u1").tobytes()
    path = os.path.join(out, name + ".dcm")
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = pydicom.uid.generate_uid()
    meta.TransferSyntaxUID = ImplicitVRLittleEndian if implicit else ExplicitVRLittleEndian
    ds = FileDataset(path, {}, file_meta=meta, preamble=b"\0" * 128)
    ds.is_little_endian = True
    ds.is_implicit_VR = implicit
    ds.SamplesPerPixel = samples
    ds.PhotometricInterpretation = photometric
    if samples == 3:
        ds.PlanarConfiguration = 0
    ds.NumberOfFrames = values.shape[0]
    ds.Rows, ds.Columns = values.shape[1], values.shape[2]
    ds.BitsAllocated, ds.BitsStored, ds.HighBit = alloc, bits, bits - 1
    ds.PixelRepresentation = 1 if signed else 0
    ds.add_new(0x7FE00010, "OW" if alloc == 16 else "OB", raw)
    ds.save_as(path, write_like_original=False)
    # pydicom's reading of the file, checked against what was meant
    assert (meaning(pydicom.dcmread(path)).reshape(values.shape) == values).all(), name
    return path


rng = np.random.default_rng(7)


def ramp(lo, hi, shape):
    """Values from lo to hi, both ends included, over shape, then shuffled."""
    n = int(np.prod(shape))
    v = np.linspace(lo, hi, n).round().astype(np.int64)
    v[0], v[-1] = lo, hi
    return rng.permutation(v).reshape(shape)


own = {
    "signed16": dict(values=ramp(-32768, 32767, (2, 5, 7)), bits=16, alloc=16, signed=True),
    "signed12": dict(values=ramp(-2048, 2047, (1, 6, 5)), bits=12, alloc=16, signed=True,
                     implicit=True),
    # sign bits carried above the high bit, as many writers do
    "signed12_extended": dict(values=ramp(-2048, 2047, (1, 4, 6)), bits=12, alloc=16, signed=True,
                              garbage="sign"),
    "signed12_garbage": dict(values=ramp(-2048, 2047, (1, 4, 6)), bits=12, alloc=16, signed=True,
                             garbage="random"),
    "signed12_monochrome1": dict(values=ramp(-2048, 2047, (1, 3, 7)), bits=12, alloc=16,
                                 signed=True, photometric="MONOCHROME1"),
    "unsigned12_garbage": dict(values=ramp(0, 4095, (1, 4, 5)), bits=12, alloc=16, signed=False,
                               garbage="random"),
    "signed8": dict(values=ramp(-128, 127, (2, 3, 5)), bits=8, alloc=8, signed=True),
    "unsigned8_monochrome1": dict(values=ramp(0, 255, (1, 3, 5)), bits=8, alloc=8, signed=False,
                                  photometric="MONOCHROME1"),
    "signed14_rgb": dict(values=ramp(-8192, 8191, (1, 2, 3, 3)), bits=14, alloc=16, signed=True,
                         photometric="RGB", samples=3, garbage="random"),
}

with open(os.path.join(out, "list.txt"), "w") as listing:
    cases = [(name, os.path.join(data, rel), None) for name, rel in REAL.items()]
    cases += [(name, None, recipe) for name, recipe in own.items()]
    for name, path, recipe in cases:
        if recipe is not None:
            recipe = dict(recipe)
            g = recipe.pop("garbage", None)
            v = recipe["values"]
            high = recipe["alloc"] - recipe["bits"]
            if g == "sign":
                recipe["garbage"] = np.where(v < 0, (1 << high) - 1, 0)
            elif g == "random":
                recipe["garbage"] = rng.integers(0, 1 << high, v.shape)
            path = write_own(name, **recipe)
        if not os.path.isfile(path):
            sys.exit("missing: " + path)
        ds = pydicom.dcmread(path)
        frames = int(ds.get("NumberOfFrames", 1) or 1)
        e = expected(ds)
        e.tofile(os.path.join(out, name + ".raw"))
        listing.write("%s %s %d %d %d %d\n" % (name, path, ds.Columns, ds.Rows,
                                               e.itemsize * ds.SamplesPerPixel, frames))
