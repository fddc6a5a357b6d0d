# The tests' private home folder (support/private_home.cpp): emptied before the tests (MODE clear), and found
# empty after them (MODE check), or the check fails naming what was left there.
# usage: cmake -DHOME_DIR=... -DMODE=clear|check -P test_home.cmake
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE "${HOME_DIR}")
  file(MAKE_DIRECTORY "${HOME_DIR}")
elseif(MODE STREQUAL "check")
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${HOME_DIR}" "${HOME_DIR}/*")
  if(left)
    list(SORT left)
    list(JOIN left "\n  " shown)
    message(FATAL_ERROR "the tests wrote into the home folder ${HOME_DIR} (a test or benchmark that writes "
      "files must give them a folder of its own, e.g. KORVANE_PRUVS_DIR or a temporary folder):\n  ${shown}")
  endif()
  message(STATUS "the tests left the home folder ${HOME_DIR} empty")
else()
  message(FATAL_ERROR "MODE is clear or check")
endif()
