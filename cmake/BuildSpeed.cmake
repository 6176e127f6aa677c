# What keeps a clean test build small and quick: CI may have two cores and no compiler cache,
# and every later package adds to it. scripts/timing measures it (build CPU and wall time,
# suite wall time, build folder size); measure before and after changing anything here.
#
# Unity build (QEN_UNITY_BUILD, on by default): each target's sources compile in batches of
# eight, so the heavy headers (GoogleTest, nlohmann, fmt, the standard library) are parsed and
# their templates generated, sanitized and described once per batch instead of once per file.
# Every target takes part, test programs too; new ones need nothing. The files of a batch
# share one translation unit: names at namespace scope, anonymous namespaces included, must
# not collide across the files of a target. Prefer a name of its own; where a file must stay
# apart, its CMakeLists says so and why:
#   set_source_files_properties(store.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# Each file must still compile alone, with only its own includes: scripts/build builds without
# batches (-DQEN_UNITY_BUILD=OFF) and so checks that.
option(QEN_UNITY_BUILD "Compile each target's sources in batches" ON)
set(CMAKE_UNITY_BUILD ${QEN_UNITY_BUILD})
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# lld links in a fraction of the default linker's time (scripts/setup installs it). A cross
# compiler finds only its own linker.
if(NOT CMAKE_CROSSCOMPILING)
  find_program(QEN_LLD ld.lld)
  if(QEN_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# A static library lists its objects instead of holding a second copy of them.
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")

if(QEN_SANITIZE)
  # The sanitizer build only runs the tests. An object compiled with both sanitizers carries
  # megabytes of sanitizer data full of pointers: in a position-independent program each is a
  # relocation at load time (millions per test program), so the programs are linked at a fixed
  # address: smaller, quicker to link and quicker to start.
  add_compile_options(-fno-pie)
  add_link_options(-no-pie)
  # Unoptimised, every value lives in memory and each of its loads and stores is checked:
  # objects twice the size for the same compile time. -Og keeps values in registers and stays
  # debuggable; the checks of memory that is really read or written remain.
  add_compile_options(-Og)
  # Sanitizer reports need functions, files and lines, which line tables give; full debug
  # information (QEN_FULL_DEBUG_INFO, for a debugger) costs compile time and disk.
  option(QEN_FULL_DEBUG_INFO "Full debug information in the sanitizer build" OFF)
  if(NOT QEN_FULL_DEBUG_INFO)
    add_compile_options(-g1)
  endif()
  # Each object and program carries line tables; compressed they take a fifth.
  add_compile_options(-gz)
  add_link_options(-Wl,--compress-debug-sections=zlib)
endif()
