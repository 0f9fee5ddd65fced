# Named cross-process objects of one user: abstract Unix-domain sockets carry the names,
# eventfd and memfd the payloads.
qo_add_library(qo_named_objects
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/named_objects_linux.cpp
  PUBLIC_LIBS Threads::Threads)
