# Toolchain for the product build: 32-bit ARM soft-float (Debian's armel), with Debian's cross
# compiler. Libraries, headers and package files come only from QEN_ARMEL_ROOT, a private root
# of unpacked armel packages (scripts/build-armel makes it); the C library and the C++ standard
# library are the cross compiler's own.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)

if(NOT QEN_ARMEL_ROOT)
  message(FATAL_ERROR "QEN_ARMEL_ROOT: the private root of armel packages is not set (scripts/build-armel sets it)")
endif()
# The compiler checks run with this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QEN_ARMEL_ROOT)

set(CMAKE_FIND_ROOT_PATH "${QEN_ARMEL_ROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Where a native compiler looks by itself (the architecture's folder first).
set(qen_armel_includes "${QEN_ARMEL_ROOT}/usr/include/arm-linux-gnueabi" "${QEN_ARMEL_ROOT}/usr/include")
set(CMAKE_C_STANDARD_INCLUDE_DIRECTORIES ${qen_armel_includes})
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${qen_armel_includes})

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${QEN_ARMEL_ROOT}")
set(ENV{PKG_CONFIG_LIBDIR} "${QEN_ARMEL_ROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${QEN_ARMEL_ROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

# The root's libraries name the libraries they need in turn; the linker finds those there.
# The programs carry no path of the build machine: they find their libraries where the
# device keeps them (the emulator's prefix here).
set(qen_armel_libs "${QEN_ARMEL_ROOT}/usr/lib/arm-linux-gnueabi:${QEN_ARMEL_ROOT}/lib/arm-linux-gnueabi")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,-rpath-link,${qen_armel_libs}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-Wl,-rpath-link,${qen_armel_libs}")
set(CMAKE_SKIP_BUILD_RPATH ON)
# ARMv5 has no 64-bit atomic instructions: std::atomic of 64 bits calls libatomic.
set(CMAKE_C_STANDARD_LIBRARIES "-Wl,--push-state,--as-needed -latomic -Wl,--pop-state")
set(CMAKE_CXX_STANDARD_LIBRARIES "${CMAKE_C_STANDARD_LIBRARIES}")

# The tests run under qemu-arm in the namespace of tests/armel-userland, where the root's
# libraries are where the programs look for them; the build itself runs none of them.
# QEN_EMULATOR tells the tests that they run emulated (tests/support/startable.h).
set(CMAKE_CROSSCOMPILING_EMULATOR env QEN_EMULATOR=qemu-arm qemu-arm)
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
