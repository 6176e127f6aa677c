# qen_test(<name> SOURCES <files...> LIBS <libs...> [ROOT] [PID] [OWN_PROGRAM])
#   A package's GoogleTest cases. ROOT runs every case inside tests/sandbox (private /etc,
#   /opt, /var, /root and /tmp, the service account made there) and labels it "root"; PID adds
#   a private PID namespace. Other cases are labelled "unit".
#   <name> is an object library (compile definitions and dependencies go on it as on any
#   target). Once every package is read, its objects are linked into the test program of its
#   family and kind, build/test/tests/<family>_<kind>_tests: kind unit, root or root_pid;
#   family "programs" for the packages of the agent, the tool and the remote-support client
#   and the system tests, "foundation" for the others. A program links each library once
#   instead of once per package (in the sanitizer build that was most of the build folder);
#   every case pays the start-up of its program, which grows with what it links, so the
#   foundation's cases do not start the whole agent. ctest still runs each case in a process
#   of its own, by its GoogleTest name.
#   A file that changes the whole process before main (replaces operator new, adds a global
#   test environment) would change every package's cases in its program: its package says
#   OWN_PROGRAM and gets the program <name> to itself.
# qen_benchmark(<name> SOURCES <files...> LIBS <libs...>)
#   One Google Benchmark executable, built only with QEN_BENCHMARKS.
if(QEN_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  # Runs in this folder's scope when all of the top CMakeLists has been read.
  cmake_language(DEFER CALL qen_test_programs)
endif()
if(QEN_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()

function(qen_test name)
  if(NOT QEN_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "ROOT;PID;OWN_PROGRAM" "" "SOURCES;LIBS" ${ARGN})
  set(kind unit)
  if(T_ROOT)
    set(kind root)
    if(T_PID)
      set(kind root_pid)
    endif()
  endif()
  if(T_OWN_PROGRAM)
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} qentest GTest::gmock GTest::gtest_main)
    qen_test_discover(${name} ${kind})
  else()
    add_library(${name} OBJECT ${T_SOURCES})
    # PUBLIC: the program that takes the objects links what they need.
    target_link_libraries(${name} PUBLIC ${T_LIBS} qentest GTest::gmock GTest::gtest)
    file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
    set(family foundation)
    if(folder MATCHES "^(qenDuvoAgent|qenDuvoUtil|qenTandro|tests/system)(/|$)")
      set(family programs)
    endif()
    set_property(GLOBAL APPEND PROPERTY QEN_TESTS_${family}_${kind} ${name})
  endif()
  # Tests find their fixtures and the stand-ins for peers from the top of the tree.
  target_compile_definitions(${name} PRIVATE QEN_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()

# Labels a program's cases by kind, runs root ones in the sandbox, and lists them for ctest.
function(qen_test_discover program kind)
  set(label unit)
  if(kind MATCHES "^root")
    set(label root)
    set(sandbox "${PROJECT_SOURCE_DIR}/tests/sandbox")
    if(kind STREQUAL "root_pid")
      list(APPEND sandbox --pid)
    endif()
    # A cross build's tests run in the emulator, inside the sandbox.
    list(APPEND sandbox ${CMAKE_CROSSCOMPILING_EMULATOR})
    set_target_properties(${program} PROPERTIES CROSSCOMPILING_EMULATOR "${sandbox}")
  endif()
  gtest_discover_tests(${program} PROPERTIES LABELS ${label} DISCOVERY_TIMEOUT 60)
endfunction()

function(qen_test_programs)
  foreach(family foundation programs)
    foreach(kind unit root root_pid)
      get_property(packages GLOBAL PROPERTY QEN_TESTS_${family}_${kind})
      if(NOT packages)
        continue()
      endif()
      set(program ${family}_${kind}_tests)
      add_executable(${program})
      target_link_libraries(${program} PRIVATE ${packages} GTest::gtest_main)
      set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/tests")
      qen_test_discover(${program} ${kind})
    endforeach()
  endforeach()
endfunction()

function(qen_benchmark name)
  if(NOT QEN_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
