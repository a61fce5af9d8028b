# qel_add_module(<name> SOURCES <files...> [USES <targets...>])
#
# Makes one source folder the static library qel_<name>, which tests link, and puts its objects into libqel.so.
function(qel_add_module name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;USES")
    add_library(qel_${name} STATIC ${arg_SOURCES})
    target_include_directories(qel_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include)
    target_link_libraries(qel_${name} PUBLIC ${arg_USES})

    target_sources(qel PRIVATE $<TARGET_OBJECTS:qel_${name}>)
    target_link_libraries(qel PRIVATE qel_${name})
endfunction()
