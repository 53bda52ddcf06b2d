# The fault seam's services come from one list (tests/seam/services.def).
# tolvex_seam_names(LIST HEADER OUT_DIR) writes OUT_DIR/real_names.h, which
# gives each service of the list its Real... name in the test build, and
# stops the configuration where a function that HEADER (platform.h)
# declares is not on the list: such a service would pass the seam by.
function(tolvex_seam_names list header out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${list}" "${header}")
  file(READ "${list}" entries)
  string(REGEX MATCHALL "\nTOLVEX_(FALLIBLE|PASSED)\\([^,]+, *[A-Za-z0-9]+" entries "${entries}")
  set(listed "")
  foreach(entry IN LISTS entries)
    string(REGEX REPLACE ".*, *([A-Za-z0-9]+)$" "\\1" name "${entry}")
    list(APPEND listed "${name}")
  endforeach()

  # A declaration in platform.h: a result type at the line's start, then
  # the service's name and its parameters.
  file(STRINGS "${header}" declarations
       REGEX "^[A-Za-z][A-Za-z0-9_:*& <>]* \\**[A-Z][A-Za-z0-9]*\\(")
  set(declared "")
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9_:*& <>]* \\**([A-Z][A-Za-z0-9]*)\\(.*" "\\1" name
           "${declaration}")
    list(APPEND declared "${name}")
  endforeach()
  set(missing "${declared}")
  list(REMOVE_ITEM missing ${listed})
  if(missing)
    message(FATAL_ERROR "platform.h declares ${missing}, which ${list} does not list: "
                        "add each there and give it its place in tests/seam/fault_seam.cpp")
  endif()
  set(stale "${listed}")
  list(REMOVE_ITEM stale ${declared})
  if(stale)
    message(FATAL_ERROR "${list} lists ${stale}, which platform.h does not declare")
  endif()

  string(CONCAT text "// Written by the build from tests/seam/services.def: the platform layer's\n"
           "// services under the names the fault seam calls (Real...), for the test\n"
           "// build alone, included just before the layer's own source.\n"
           "#ifndef TOLVEX_TESTS_SEAM_REAL_NAMES_H\n#define TOLVEX_TESTS_SEAM_REAL_NAMES_H\n\n")
  foreach(name IN LISTS listed)
    string(APPEND text "#define ${name} Real${name}\n")
  endforeach()
  string(APPEND text "\n#endif  // TOLVEX_TESTS_SEAM_REAL_NAMES_H\n")
  file(CONFIGURE OUTPUT "${out_dir}/real_names.h" CONTENT "${text}" @ONLY)
endfunction()
