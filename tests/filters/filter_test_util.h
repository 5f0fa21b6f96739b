// filter_test_util.h - what the tests of the filter libraries share: a pack's lines as text,
// and the UI thread's turn at what runs posted to it.
#pragma once
#include <string>
#include <vector>

#include "app/cfgfile.h"
#include "toolkit/screen.h"

namespace filtertest {

// "key value" per item, in order; empty for a null pack.
inline std::vector<std::wstring> PackLines(const CCfgPack* pack) {
  std::vector<std::wstring> out;
  for (CCfgItem* i = pack ? pack->firstItem : nullptr; i; i = i->next)
    out.push_back(std::wstring(i->key) + L" " + i->value);
  return out;
}

// The test's thread plays the UI thread: it runs what the filter's runs posted to it (the
// window updates; a run never touches a widget), as the program's next dispatch of messages
// does.  A run that has returned (a waited-for request, a Process called here) has posted
// by then.
inline void ShowPosted() { FgPumpMessages(); }

}  // namespace filtertest
