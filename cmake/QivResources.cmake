# Resources of modules: each module carries its resources in an ELF section of its own (".qivrsrc"),
# which the platform layer's resource calls read. tools/qivres turns a list of resources into the
# source of that section.
add_executable(qivres ${PROJECT_SOURCE_DIR}/tools/qivres.cpp)
target_include_directories(qivres PRIVATE ${PROJECT_SOURCE_DIR}/platform)

# qiv_resources(TARGET LIST [FILES...]): TARGET carries the resources that LIST names ("TYPE ID FILE"
# per line, files relative to LIST's folder); FILES are those files, so that a change rebuilds.
function(qiv_resources target list)
  get_filename_component(list ${list} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(folder ${list} DIRECTORY)
  set(depends)
  foreach(file ${ARGN})
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${folder})
    list(APPEND depends ${file})
  endforeach()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp)
  add_custom_command(OUTPUT ${out} COMMAND qivres ${list} ${out} DEPENDS qivres ${list} ${depends}
                     COMMENT "Resources of ${target}")
  target_sources(${target} PRIVATE ${out})
endfunction()
