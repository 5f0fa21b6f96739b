# layering.cmake - the layers point one way: each folder includes only its own headers and
# those of the layers below it.  Run by ctest as "cmake -DROOT=<source tree> -P layering.cmake";
# fails naming every include that points up or sideways.
#
#   folder    may include
set(allowed_platform platform)
set(allowed_core     core platform)
set(allowed_media    media core platform)
set(allowed_engine   engine core platform)
set(allowed_toolkit  toolkit core platform)
set(allowed_imgio    imgio media toolkit core platform)
set(allowed_app      app imgio media engine toolkit core platform)
set(allowed_measure  measure filters app imgio media engine toolkit core platform)
set(allowed_filters  filters app imgio media engine toolkit core platform)

set(faults "")
foreach(layer platform core media engine toolkit imgio app measure filters)
  file(GLOB_RECURSE srcs ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.c)
  foreach(src ${srcs})
    # The program's entry links every plug-in library; it is no part of the app layer.
    if(src STREQUAL "${ROOT}/app/main.cpp")
      continue()
    endif()
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([A-Za-z0-9_]+)/.*" "\\1" target "${line}")
      list(FIND allowed_${layer} ${target} at)
      if(at EQUAL -1)
        file(RELATIVE_PATH rel ${ROOT} ${src})
        string(APPEND faults "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that point against the layers:\n${faults}")
endif()
