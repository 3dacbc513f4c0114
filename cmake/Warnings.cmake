# Compiler flags for our own code live in INTERFACE targets that every module links.
add_library(morvik_flags INTERFACE)
target_compile_options(morvik_flags INTERFACE -Wall -Wextra -Werror)
# g++ 12 reports string concatenations inlined at -O2/-O3 as overlapping copies (GCC PR 105329);
# the warning stays visible but no longer stops an optimised build.
target_compile_options(morvik_flags INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-error=restrict>)
# At -O3 it also reports a string held in a std::variant, copied into a vector, as maybe
# uninitialised (the store's query arguments); the same treatment, for the release build only.
target_compile_options(morvik_flags INTERFACE
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-error=maybe-uninitialized>)

if(MORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
