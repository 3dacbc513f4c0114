# Each target declares its own include folders: there is no project-wide include root. A target's
# headers are spelled from the project root ("internal/store/task.h") and found through a root of
# its own in the build tree, <build>/include/<folder>/, holding one link <folder> -> the source
# folder. Libraries publish that root, so linking a library is what makes its headers visible;
# programs and tests keep theirs to themselves.
#
# morvik_declare_headers() runs once, after every target exists: it gives each target of ours the
# roots of the folders its sources lie in, so a library added anywhere gets the same treatment
# without a call of its own. A target whose headers lie apart from its sources (a header-only
# library) names its folders, relative to the project root, in its MORVIK_HEADER_FOLDERS property.

# The include root of one source folder (relative to the project root), made on first use.
function(morvik_header_root folder out)
  string(MAKE_C_IDENTIFIER "${folder}" key)
  set(root ${CMAKE_BINARY_DIR}/include/${key})
  if(NOT EXISTS ${root}/${folder})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# The source folders of a target's own C and C++ files, relative to the project root (generated
# files in the build tree have no folder of ours).
function(morvik_source_folders target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(folders)
  foreach(src IN LISTS sources)
    if(src MATCHES "^\\$<" OR NOT src MATCHES "\\.(c|cc|cpp|h)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE OUTPUT_VARIABLE abs)
    cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${abs} NORMALIZE generated)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${abs} NORMALIZE ours)
    if(generated OR NOT ours)
      continue()
    endif()
    cmake_path(GET abs PARENT_PATH parent)
    cmake_path(RELATIVE_PATH parent BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    list(APPEND folders ${parent})
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(${out} ${folders} PARENT_SCOPE)
endfunction()

function(morvik_target_headers target)
  get_target_property(type ${target} TYPE)
  get_target_property(folders ${target} MORVIK_HEADER_FOLDERS)
  if(NOT folders)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      return()
    endif()
    morvik_source_folders(${target} folders)
  endif()
  if(type STREQUAL "INTERFACE_LIBRARY")
    set(scope INTERFACE)
  elseif(type MATCHES "^(STATIC|SHARED|OBJECT)_LIBRARY$")
    set(scope PUBLIC)
  else()
    set(scope PRIVATE)
  endif()
  foreach(folder IN LISTS folders)
    morvik_header_root(${folder} root)
    target_include_directories(${target} ${scope} ${root})
  endforeach()
endfunction()

function(morvik_declare_headers)
  set(pending ${PROJECT_SOURCE_DIR})
  while(pending)
    list(POP_FRONT pending dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      morvik_target_headers(${target})
    endforeach()
  endwhile()
endfunction()
