# SPDX-License-Identifier: LGPL-2.1-or-later
# Fails unless LIBRARY exports exactly the frei0r entry points.
execute_process(COMMAND nm -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^ \n]+\n" lines "${symbols}")
set(names "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" name)
  list(APPEND names ${name})
endforeach()
list(SORT names)
set(expected f0r_construct f0r_deinit f0r_destruct f0r_get_param_info f0r_get_param_value
             f0r_get_plugin_info f0r_init f0r_set_param_value f0r_update)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "unexpected exports of ${LIBRARY}: ${names}")
endif()
