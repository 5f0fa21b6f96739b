// simd.h - kernels and whole functions built twice, for AVX2 and for the baseline processor,
// and the call-time choice between the two builds.
//
//   QV_KERNEL_BODY      marks a kernel's body: inlined into each build, so each is vectorised
//                       for its own instruction set
//   RunKernel<K>        calls K::Run through the AVX2 build when EngineAvx2(), else the baseline
//   QV_AVX2_FUNCTION    a whole function built for AVX2 and the baseline, chosen at each call
//   QV_AVX2_TEMPLATE    the same for a function template
//   EngineAvx2          1 when the AVX2 builds run: the one instruction-level decision of
//                       core/cpu.h (FastPathLevel) allows AVX2; SetFastPathLevel and
//                       "QV_BASELINE" lower it, so the baseline builds, which are what a
//                       processor without AVX2 gets, are checked on every machine
//
// A kernel is a struct with a static Run (its body, QV_KERNEL_BODY); RunKernel<K>(args) picks
// the build once per call, so a kernel is handed a whole row or span, never one pixel.
//
// Nothing here is chosen at load time.  Load-time clones (target_clones) could not see a
// switch set later, so their baseline bodies never ran where AVX2 is, and their ifunc
// resolver, run by the loader while it relocates the program, is instrumented under
// ThreadSanitizer and crashed before main.  Call-time choice serves every build alike.
#pragma once
#include <cstdint>
#include <utility>

#include "core/cpu.h"

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_AVX2_BUILD __attribute__((target("avx2")))
#define QV_HAVE_AVX2_BUILD 1
#else
#define QV_AVX2_BUILD
#define QV_HAVE_AVX2_BUILD 0
#endif
#define QV_KERNEL_BODY inline __attribute__((always_inline))

inline int32_t EngineAvx2() { return QV_HAVE_AVX2_BUILD && FastAvx2(); }

template <class K, class... A>
QV_AVX2_BUILD decltype(auto) RunKernelAvx2(A&&... a) {
  return K::Run(std::forward<A>(a)...);
}
template <class K, class... A>
decltype(auto) RunKernelBase(A&&... a) {
  return K::Run(std::forward<A>(a)...);
}
template <class K, class... A>
inline decltype(auto) RunKernel(A&&... a) {
#if QV_HAVE_AVX2_BUILD
  if (EngineAvx2()) return RunKernelAvx2<K>(std::forward<A>(a)...);
#endif
  return RunKernelBase<K>(std::forward<A>(a)...);
}

// QV_AVX2_FUNCTION(ret, name, (parameters), (arguments)) { body }
// defines name(parameters) that runs the body built for AVX2 or for the baseline; the body is
// written once, right behind the macro.  The arguments name the parameters in order.
#define QV_UNPAREN(...) __VA_ARGS__
#define QV_AVX2_FUNCTION(ret, name, params, args)                                    \
  QV_KERNEL_BODY ret name##Body params;                                             \
  QV_AVX2_BUILD ret name##Avx2 params { return name##Body args; }                   \
  ret name##Base params { return name##Body args; }                                 \
  ret name params { return EngineAvx2() ? name##Avx2 args : name##Base args; }      \
  QV_KERNEL_BODY ret name##Body params
// QV_AVX2_TEMPLATE((template parameters), (template arguments), ret, name, (parameters),
// (arguments)) { body }: the same for a function template.
#define QV_AVX2_TEMPLATE(tparams, targs, ret, name, params, args)                     \
  template <QV_UNPAREN tparams>                                                      \
  QV_KERNEL_BODY ret name##Body params;                                              \
  template <QV_UNPAREN tparams>                                                      \
  QV_AVX2_BUILD ret name##Avx2 params { return name##Body<QV_UNPAREN targs> args; }  \
  template <QV_UNPAREN tparams>                                                      \
  ret name##Base params { return name##Body<QV_UNPAREN targs> args; }                \
  template <QV_UNPAREN tparams>                                                      \
  ret name params {                                                                  \
    return EngineAvx2() ? name##Avx2<QV_UNPAREN targs> args                          \
                        : name##Base<QV_UNPAREN targs> args;                         \
  }                                                                                  \
  template <QV_UNPAREN tparams>                                                      \
  QV_KERNEL_BODY ret name##Body params
