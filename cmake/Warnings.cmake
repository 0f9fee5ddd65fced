# Warnings for our own targets; third-party code is not built here.
add_library(qo_warnings INTERFACE)
target_compile_options(qo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(QO_WERROR)
  target_compile_options(qo_warnings INTERFACE -Werror)
endif()
