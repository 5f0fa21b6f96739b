// seedgen.cpp - writes the seeds of the fuzz targets whose inputs this program's own writers
// make (fuzz/make-corpus runs it; the other seeds come from independent tools):
//
//   filterpack_fuzz  every filter's pack as SaveParams writes it, after the two bytes that
//                    pick the filter and the picture's format
//   lutfmx_fuzz      LUT and ".fmx" files as the two filters save them, presets included
//   packread_fuzz, cfg_fuzz   a few of those packs as whole settings text
//   config_fuzz      the settings file as WriteConfigFile writes it, defaults and others
//   p2d_fuzz, track_fuzz      track files as CP2dData::Save writes them
//
// Usage: fuzz_seedgen <corpus folder>  (its per-target folders must exist).
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>

#include "app/cfgfile.h"
#include "app/config.h"
#include "filters/colour_pixel/convolution.h"
#include "filters/colour_pixel/lut.h"
#include "fuzz/filter_fuzz.h"
#include "measure/p2d.h"

namespace {

std::string g_root;

int WriteSeed(const char* target, const std::string& name, const std::string& bytes) {
  const std::string path = g_root + "/" + target + "/" + name;
  FILE* f = fopen(path.c_str(), "wb");
  bool ok = f != nullptr && !bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && fclose(f) != 0) ok = false;
  if (!ok) {
    fprintf(stderr, "fuzz_seedgen: %s not written\n", path.c_str());
    return 0;
  }
  return 1;
}

std::string ReadWhole(const char* path) {
  std::string s;
  FILE* f = fopen(path, "rb");
  if (!f) return s;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  fclose(f);
  return s;
}

std::string PackText(const CCfgPack& pack) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* out = open_memstream(&buf, &len);
  if (!out) return {};
  pack.Write(out);
  fclose(out);
  std::string s(buf, len);
  free(buf);
  return s;
}

std::string SeedName(const wchar_t* w) {
  std::string s;
  // Keys are ASCII; some hold a slash, which a file name cannot.
  for (; *w; ++w) s += *w == L'/' ? '-' : char(*w);
  return s;
}

int FilterSeeds() {
  FuzzWorld();  // the filter classes registered and the registry built
  int ok = 1;
  for (uint64_t i = 0; i < FilterRegistryCount(); ++i) {
    const FilterRegistryRecord& record = FilterRegistryRecords()[i];
    CImgFilter* filter = CreateFilterByKey(record.key);
    if (!filter) continue;
    CCfgPack pack;
    pack.SetName(record.key);
    filter->SaveParams(&pack);
    delete filter;
    const std::string text = PackText(pack);
    // The target writes the header line itself; the body follows the two choice bytes.
    const size_t body = text.find('\n');
    if (body == std::string::npos) return 0;
    std::string seed;
    seed += char(i);
    seed += char(i % 3);
    seed += text.substr(body + 1);
    ok &= WriteSeed("filterpack_fuzz", SeedName(record.key), seed);
    if (i % 4 == 0) {
      ok &= WriteSeed("packread_fuzz", SeedName(record.key), text);
      ok &= WriteSeed("cfg_fuzz", SeedName(record.key), text);
    }
  }

  // LUT files: the empty tables and each preset.
  for (int32_t preset = 100; preset <= 105; ++preset) {
    CLfLut lut;
    if (preset > 100) lut.ApplyPreset(preset);
    CCfgPack pack;
    pack.SetName(lut.GetKey());
    pack.AddItem(L"lut_ver", L"1");
    lut.SaveParams(&pack);
    std::string seed;
    seed += char(0);
    seed += char(preset % 3);
    seed += PackText(pack);
    ok &= WriteSeed("lutfmx_fuzz", "lut_" + std::to_string(preset), seed);
  }
  // ".fmx" files: the default grid and each preset.
  for (int32_t preset = 100; preset <= 105; ++preset) {
    CLfFilter conv;
    if (preset > 100) conv.ApplyPreset(preset);
    CCfgPack pack;
    pack.SetName(conv.GetKey());
    pack.AddItem(L"fmx_ver", L"1");
    conv.SaveParams(&pack);
    std::string seed;
    seed += char(1);
    seed += char(preset % 3);
    seed += PackText(pack);
    ok &= WriteSeed("lutfmx_fuzz", "fmx_" + std::to_string(preset), seed);
  }
  return ok;
}

int ConfigSeeds() {
  const std::string dir = "/tmp/qv_seedgen_" + std::to_string(getpid());
  const std::string file = dir + "/quorvix_duvu.cfg";
  if (mkdir(dir.c_str(), 0700) != 0) return 0;
  const std::wstring wide(file.begin(), file.end());
  ConfigValues values;
  int ok = WriteConfigFile(wide.c_str(), values) == 1;
  if (!ok) fprintf(stderr, "fuzz_seedgen: defaults not saved\n");
  ok &= WriteSeed("config_fuzz", "defaults", ReadWhole(file.c_str()));
  ok &= WriteSeed("cfg_fuzz", "config_defaults", ReadWhole(file.c_str()));
  values.useCpu = -1;
  wcscpy(values.lastDir, L"/home/\x00E9t\x00E9/pictures");
  values.wheelMode = 0;
  values.connect = 4;
  wcscpy(values.language, L"en");
  values.axisY = -1;
  values.scale = 0.125;
  wcscpy(values.unit, L"\x00B5m");
  wcscpy(values.ext, L"tif");
  values.encodeCodec = 2;
  values.mp4BpsSel = 1;
  if (WriteConfigFile(wide.c_str(), values) != 1) {
    fprintf(stderr, "fuzz_seedgen: changed settings not saved\n");
    ok = 0;
  }
  ok &= WriteSeed("config_fuzz", "changed", ReadWhole(file.c_str()));
  unlink(file.c_str());
  rmdir(dir.c_str());
  return ok;
}

int TrackSeeds() {
  struct Table {
    const char* name;
    uint32_t ids, scenes;
    const wchar_t* unit;
  } const tables[] = {{"one", 1, 1, L""}, {"three_by_four", 3, 4, L"mm"}, {"gaps", 2, 5, L"\x00B5m"}};
  const std::string dir = "/tmp/qv_seedgen_p2d_" + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0700) != 0) return 0;
  int ok = 1;
  for (const Table& t : tables) {
    CP2dData table;
    if (!table.Create(t.ids, t.scenes)) return 0;
    P2dSetUnit(&table.calibration, t.unit);
    table.calibration.lengthPerPixel = 0.5;
    for (uint32_t s = 0; s < t.scenes; ++s)
      for (uint32_t i = 0; i < t.ids; ++i)
        if ((s + i) % 3 != 2) table.SetPoint(i, s, {1.5 + i * 7 + s, 2.25 + s * 3});
    const std::string path = dir + "/" + t.name + ".p2d";
    if (table.Save(path.c_str()) != 1) {
      fprintf(stderr, "fuzz_seedgen: %s not saved (error %u)\n", path.c_str(), table.error);
      ok = 0;
    }
    const std::string bytes = ReadWhole(path.c_str());
    ok &= WriteSeed("p2d_fuzz", t.name, bytes) & WriteSeed("track_fuzz", t.name, bytes);
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: fuzz_seedgen <corpus folder>\n");
    return 2;
  }
  g_root = argv[1];
  const int ok = FilterSeeds() & ConfigSeeds() & TrackSeeds();
  if (!ok) fprintf(stderr, "fuzz_seedgen: a seed could not be written\n");
  return ok ? 0 : 1;
}
