# layering.cmake - the layers point one way: each folder includes only its own headers and
# those of the layers below it.  Run by ctest as "cmake -DROOT=<source tree> -P layering.cmake";
# fails naming every include that points up or sideways.  The table is the README's.
#
#   folder                          may include
set(allowed_platform                platform)
set(allowed_core                    core platform)
set(allowed_media                   media core platform)
set(allowed_engine                  engine core platform)
set(allowed_toolkit                 toolkit core platform)
set(allowed_imgio                   imgio media toolkit core platform)
set(allowed_app                     app imgio media engine toolkit core platform)
set(allowed_filters/common          filters/common app imgio media engine toolkit core platform)
set(allowed_measure                 measure filters/common app imgio media engine toolkit core platform)
set(allowed_filters/colour_pixel    filters/colour_pixel filters/common app imgio media engine
                                    toolkit core platform)
set(allowed_filters/binary_geometry_fourier
    filters/binary_geometry_fourier filters/colour_pixel filters/common app imgio media engine
    toolkit core platform)
set(layers platform core media engine toolkit imgio app filters/common measure
    filters/colour_pixel filters/binary_geometry_fourier)

set(faults "")
foreach(layer ${layers})
  file(GLOB_RECURSE srcs ${ROOT}/${layer}/*.h ${ROOT}/${layer}/*.cpp ${ROOT}/${layer}/*.c)
  foreach(src ${srcs})
    # The program's entry links every plug-in library; it is no part of the app layer.
    if(src STREQUAL "${ROOT}/app/main.cpp")
      continue()
    endif()
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z0-9_]+/")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]*)\".*" "\\1" header "${line}")
      # A header's layer is the longest layer folder its path starts with: "filters/common/x.h"
      # is filters/common, and a filters folder that is no layer of the table matches none.
      set(target "")
      foreach(candidate ${layers})
        string(LENGTH "${candidate}/" n)
        string(SUBSTRING "${header}" 0 ${n} head)
        if(head STREQUAL "${candidate}/")
          set(target ${candidate})
        endif()
      endforeach()
      list(FIND allowed_${layer} "${target}" at)
      if(target STREQUAL "" OR at EQUAL -1)
        file(RELATIVE_PATH rel ${ROOT} ${src})
        string(APPEND faults "  ${rel}: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "includes that point against the layers:\n${faults}")
endif()
