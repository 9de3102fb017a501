# One interface target carries the project's warning and sanitizer flags, so
# every library, program and test links the same policy.
add_library(kestrelune_warnings INTERFACE)
target_compile_options(kestrelune_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2
  -Wimplicit-fallthrough)
if(KESTRELUNE_WERROR)
  target_compile_options(kestrelune_warnings INTERFACE -Werror)
endif()

if(KESTRELUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
