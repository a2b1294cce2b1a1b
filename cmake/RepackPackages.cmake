# Run by CPack after it made the packages (CPACK_POST_BUILD_SCRIPTS, set
# in cmake/Reproducible.cmake): each is rewritten so that its bytes depend
# on the sources alone.
foreach(package ${CPACK_PACKAGE_FILES})
  execute_process(COMMAND bash ${CPACK_KORVID_REPACK} ${CPACK_KORVID_SOURCE_DATE_EPOCH} ${package}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not make ${package} reproducible (${CPACK_KORVID_REPACK})")
  endif()
endforeach()
