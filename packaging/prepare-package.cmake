# Run by CPack on the staged files before it packs them, as Debian's
# dh_strip and dh_compress would: the programs lose their symbols and the
# sections a package need not carry (.comment, .note), and manual pages and
# changelogs are compressed with gzip -9n.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(file MATCHES "/tolvex(-card)?(\\.exe)?$" AND CPACK_TOLVEX_STRIP)
    execute_process(COMMAND "${CPACK_TOLVEX_STRIP}" --remove-section=.comment
                            --remove-section=.note --strip-unneeded "${file}"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip ${file} failed")
    endif()
  elseif(file MATCHES "/man/man[1-9]/[^/]+\\.[1-9]$" OR file MATCHES "/doc/[^/]+/changelog$")
    execute_process(COMMAND gzip -9n "${file}" RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "gzip ${file} failed")
    endif()
  endif()
endforeach()
