# Compute shaders compiled to SPIR-V at build time and linked into a target.
#
#   kestrelune_embed_spirv(<target>
#     SOURCE_DIR <dir>        where <name>.comp and the shared *.glsl includes live
#     [TARGET_ENV <env>]      glslang's target environment, vulkan1.2 unless given
#     HEADER <include>        the header that declares the two functions below
#     NAMESPACE <namespace>   the namespace they are defined in
#     SHADERS <name>...)      one module per <dir>/<name>.comp
#
# Each module is compiled with glslangValidator, checked with spirv-val and
# written as 32-bit words into one generated C++ source of the target, which
# defines in <namespace>:
#   std::span<const uint32_t> embeddedShader(std::string_view name);  // empty when unknown
#   std::span<const std::string_view> embeddedShaderNames();           // in SHADERS order
#
# The same file does the writing when run as a script:
#   cmake -DOUTPUT=<file.cpp> -DHEADER=<include> -DNAMESPACE=<ns> -DNAMES=<a;b>
#         -DFILES=<a.spv;b.spv> -P EmbedSpirv.cmake

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  set(body "// Generated from compute shaders at build time; do not edit.\n")
  string(APPEND body "#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\n\nnamespace {\n\n")
  set(lookup "")
  set(names "")
  list(LENGTH NAMES count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    list(GET NAMES ${i} name)
    list(GET FILES ${i} file)
    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" length)
    math(EXPR remainder "${length} % 8")
    if(length EQUAL 0 OR NOT remainder EQUAL 0)
      message(FATAL_ERROR "${file} is not a whole number of 32-bit words")
    endif()
    # SPIR-V files are little-endian words: reverse the bytes of each word.
    string(REGEX REPLACE "(..)(..)(..)(..)" "0x\\4\\3\\2\\1u," words "${hex}")
    set(w "0x[0-9a-f]+u,")
    string(REGEX REPLACE "(${w}${w}${w}${w}${w}${w}${w}${w})" "\\1\n    " words "${words}")
    string(APPEND body "const uint32_t kShader${i}[] = {\n    ${words}\n};\n\n")
    string(APPEND lookup "    if (name == \"${name}\") return kShader${i};\n")
    string(APPEND names "    \"${name}\",\n")
  endforeach()
  string(APPEND body "constexpr std::string_view kNames[] = {\n${names}};\n\n")
  string(APPEND body "}  // namespace\n\nstd::span<const uint32_t> embeddedShader(std::string_view name) {\n")
  string(APPEND body "${lookup}    return {};\n}\n\n")
  string(APPEND body "std::span<const std::string_view> embeddedShaderNames() {\n    return kNames;\n}\n\n")
  string(APPEND body "}  // namespace ${NAMESPACE}\n")
  file(WRITE "${OUTPUT}.tmp" "${body}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

include_guard(GLOBAL)

function(kestrelune_embed_spirv target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "SOURCE_DIR;HEADER;NAMESPACE;TARGET_ENV" "SHADERS")
  foreach(required SOURCE_DIR HEADER NAMESPACE SHADERS)
    if(NOT arg_${required})
      message(FATAL_ERROR "kestrelune_embed_spirv(${target}): ${required} is missing")
    endif()
  endforeach()

  if(NOT arg_TARGET_ENV)
    set(arg_TARGET_ENV vulkan1.2)
  endif()
  set(spv_dir ${CMAKE_CURRENT_BINARY_DIR}/shaders)
  # Every shared include is a dependency of every shader.
  file(GLOB includes CONFIGURE_DEPENDS ${arg_SOURCE_DIR}/*.glsl)
  set(spv_files "")
  foreach(name ${arg_SHADERS})
    set(source ${arg_SOURCE_DIR}/${name}.comp)
    set(spv ${spv_dir}/${name}.spv)
    add_custom_command(
      OUTPUT ${spv}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${spv_dir}
      COMMAND ${GLSLANG_VALIDATOR} --quiet --target-env ${arg_TARGET_ENV} -I${arg_SOURCE_DIR} -o ${spv} ${source}
      COMMAND ${SPIRV_VAL} --target-env ${arg_TARGET_ENV} ${spv}
      DEPENDS ${source} ${includes}
      COMMENT "Compiling shader ${name}"
      VERBATIM)
    list(APPEND spv_files ${spv})
  endforeach()

  set(generated ${CMAKE_CURRENT_BINARY_DIR}/${target}_shaders.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${generated}" "-DHEADER=${arg_HEADER}"
            "-DNAMESPACE=${arg_NAMESPACE}" "-DNAMES=${arg_SHADERS}" "-DFILES=${spv_files}"
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${spv_files} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding the shaders of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
