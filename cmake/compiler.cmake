# Language level, warnings and sanitizers for every target of the project.
set(CMAKE_C_STANDARD 99)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)

add_compile_definitions(_FILE_OFFSET_BITS=64)
# Fused multiply-add would make floating-point results differ between processors.
add_compile_options(-Wall -Wextra -Wshadow -Wno-psabi -ffp-contract=off -ffunction-sections -fdata-sections)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 reports overlapping copies inside std::string's own operators.
    add_compile_options(-Wno-restrict)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The codec's tables of codes are built by the compiler, in more steps than clang allows by default.
    add_compile_options(-fconstexpr-steps=33554432)
endif()
if(QEL_WARNINGS_AS_ERRORS)
    add_compile_options(-Werror)
endif()

if(QEL_SANITIZE)
    add_compile_options(-O1 -g1 -fno-omit-frame-pointer -fsanitize=${QEL_SANITIZE} -fno-sanitize-recover=all)
    add_compile_definitions(_GLIBCXX_ASSERTIONS)
    add_link_options(-fsanitize=${QEL_SANITIZE})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # asio uses fences, which the thread sanitizer warns that it cannot model; and instrumented code makes GCC
        # see uninitialised values in the standard library.
        add_compile_options(-Wno-tsan -Wno-maybe-uninitialized)
    endif()
endif()

find_program(QEL_CCACHE ccache)
if(QEL_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
    # Paths relative to the source tree let every checkout share one cache.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${QEL_CCACHE})
endif()
