# Warnings for our own targets; third-party code is not built here.
# -Wnull-dereference is left out: at -O2 GCC 12 reports it inside libstdc++ stream and vector code.
add_library(qo_warnings INTERFACE)
target_compile_options(qo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wformat=2 -Wimplicit-fallthrough)
if(QO_WERROR)
  target_compile_options(qo_warnings INTERFACE -Werror)
endif()
