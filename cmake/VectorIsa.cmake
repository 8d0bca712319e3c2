# The instruction set of the vector index's graph code.
#
# src/vector/hnsw.cpp, the one translation unit that includes hnswlib and
# holds the distance kernels, is compiled for the newest x86-64 level this
# machine runs: AVX-512 (x86-64-v4) or AVX2 with FMA (x86-64-v3), else the
# compiler's default (SSE2). The project is built from source where it runs
# (scripts/setup builds the module on the machine), so a level is taken only
# when the compiler accepts it AND a test program built with it runs here.
#
#   -DKESTRAVEL_VECTOR_ISA=AUTO      the best of AVX512, AVX2, BASELINE that
#                                    compiles and runs here (default)
#   -DKESTRAVEL_VECTOR_ISA=AVX512    x86-64-v4, if the compiler accepts it
#   -DKESTRAVEL_VECTOR_ISA=AVX2      x86-64-v3, if the compiler accepts it
#   -DKESTRAVEL_VECTOR_ISA=BASELINE  no extra flags
#
# The flags are named levels rather than -march=native: they state exactly
# what the object needs (ccache keys on the command line, and -march=native
# reads the same on every machine), and they cover what the kernels use.
#
# Only that one source file gets the flags, together with -ffp-contract=off.
# Why that keeps the program correct (the ODR side) is explained beside the
# includes in src/vector/hnsw.cpp; in short, that file includes no project
# header but vector/hnsw.h, all of its own code and hnswlib's (renamed
# namespace) are its alone, and the standard library templates it shares
# with other files compute exactly what their baseline copies compute (no
# contraction into FMA), so whichever copy the linker keeps is right on a
# processor that runs the level, which the test run below makes sure of.
# VectorIndex also checks the processor at run time before building a graph
# (a build directory carried to an older machine gets an error, not SIGILL).

set(KESTRAVEL_VECTOR_ISA AUTO CACHE STRING
  "Instruction set of the vector index's graph code (src/vector/hnsw.cpp only): AUTO, AVX512, AVX2 or BASELINE")
set_property(CACHE KESTRAVEL_VECTOR_ISA PROPERTY STRINGS AUTO AVX512 AVX2 BASELINE)
string(TOUPPER "${KESTRAVEL_VECTOR_ISA}" _vector_isa_wanted)
if(NOT _vector_isa_wanted MATCHES "^(AUTO|AVX512|AVX2|BASELINE)$")
  message(FATAL_ERROR
    "KESTRAVEL_VECTOR_ISA is '${KESTRAVEL_VECTOR_ISA}'; use AUTO, AVX512, AVX2 or BASELINE.")
endif()

set(_vector_isa_flags_AVX512 -march=x86-64-v4)
set(_vector_isa_flags_AVX2 -march=x86-64-v3)
# What a processor needs for each level (__builtin_cpu_supports names; the
# run-time check in src/vector/manager.cpp tests the same).
set(_vector_isa_features_AVX512 avx512f avx512bw avx512dq avx512vl avx512cd avx2 fma bmi bmi2 popcnt)
set(_vector_isa_features_AVX2 avx2 fma bmi bmi2 popcnt)
# A program that needs the level: the processor reports the features, and
# instructions of the level run and give the right answer.
set(_vector_isa_probe_AVX512 [=[
  __m512 a = _mm512_set1_ps(one * 1.5f);
  __m512 b = _mm512_maskz_loadu_ps(static_cast<__mmask16>(0x7fff), values);
  return _mm512_reduce_add_ps(_mm512_fmadd_ps(a, b, a)) == 15 * 3.0f + 1.5f ? 0 : 1;
]=])
set(_vector_isa_probe_AVX2 [=[
  __m256 a = _mm256_set1_ps(one * 1.5f);
  __m256 b = _mm256_loadu_ps(values);
  __m256 c = _mm256_fmadd_ps(a, b, a);
  float out[8];
  _mm256_storeu_ps(out, c);
  return out[0] + out[7] == 6.0f ? 0 : 1;
]=])

# Whether this compiler and this processor take the level: sets `out`.
function(kestravel_vector_isa_runs level out)
  set(${out} OFF PARENT_SCOPE)
  if(CMAKE_CROSSCOMPILING OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  string(REPLACE ";" " " flags "${_vector_isa_flags_${level}}")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("${flags}" KESTRAVEL_CXX_ACCEPTS_${level})
  if(NOT KESTRAVEL_CXX_ACCEPTS_${level})
    return()
  endif()
  set(checks "")
  foreach(feature IN LISTS _vector_isa_features_${level})
    string(APPEND checks "  if (!__builtin_cpu_supports(\"${feature}\")) return 2;\n")
  endforeach()
  set(dir "${CMAKE_BINARY_DIR}/CMakeFiles/kestravel_vector_isa")
  file(WRITE "${dir}/${level}.cpp"
    "#include <immintrin.h>\n"
    "volatile float one_source = 1.0f;\n"
    "int main() {\n"
    "  __builtin_cpu_init();\n"
    "${checks}"
    "  float one = one_source;\n"
    "  float values[16];\n"
    "  for (int i = 0; i < 16; ++i) values[i] = one;\n"
    "${_vector_isa_probe_${level}}"
    "}\n")
  # Run on every configure (not cached): the build directory may outlive the
  # processor it was configured on.
  try_run(run_result compile_result
    "${dir}/${level}" "${dir}/${level}.cpp"
    COMPILE_DEFINITIONS ${_vector_isa_flags_${level}}
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output)
  if(compile_result AND "${run_result}" STREQUAL "0")
    set(${out} ON PARENT_SCOPE)
  endif()
  unset(run_result CACHE)
  unset(compile_result CACHE)
endfunction()

set(KESTRAVEL_VECTOR_ISA_LEVEL BASELINE)
if(_vector_isa_wanted STREQUAL "AUTO")
  foreach(level AVX512 AVX2)
    kestravel_vector_isa_runs(${level} _runs)
    if(_runs)
      set(KESTRAVEL_VECTOR_ISA_LEVEL ${level})
      break()
    endif()
  endforeach()
elseif(NOT _vector_isa_wanted STREQUAL "BASELINE")
  # Asked for by name: the compiler must take it; this processor need not
  # run it (building for another machine of the same kind).
  include(CheckCXXCompilerFlag)
  string(REPLACE ";" " " _flags "${_vector_isa_flags_${_vector_isa_wanted}}")
  check_cxx_compiler_flag("${_flags}" KESTRAVEL_CXX_ACCEPTS_${_vector_isa_wanted})
  if(NOT KESTRAVEL_CXX_ACCEPTS_${_vector_isa_wanted})
    message(FATAL_ERROR
      "KESTRAVEL_VECTOR_ISA=${_vector_isa_wanted}: the compiler does not accept ${_flags}.")
  endif()
  set(KESTRAVEL_VECTOR_ISA_LEVEL ${_vector_isa_wanted})
endif()

if(KESTRAVEL_VECTOR_ISA_LEVEL STREQUAL "BASELINE")
  set(KESTRAVEL_VECTOR_ISA_FLAGS "")
else()
  set(KESTRAVEL_VECTOR_ISA_FLAGS ${_vector_isa_flags_${KESTRAVEL_VECTOR_ISA_LEVEL}} -ffp-contract=off)
endif()
string(REPLACE ";" " " _vector_isa_shown "${KESTRAVEL_VECTOR_ISA_FLAGS}")
if(NOT _vector_isa_shown)
  set(_vector_isa_shown "none")
endif()
message(STATUS "Vector index graph code: ${KESTRAVEL_VECTOR_ISA_LEVEL}"
  " (KESTRAVEL_VECTOR_ISA=${KESTRAVEL_VECTOR_ISA}; flags for src/vector/hnsw.cpp:"
  " ${_vector_isa_shown})")

# The flags go on src/vector/hnsw.cpp of kestravel_graph, and nowhere else:
# set once every directory is read, since the target is made in src/.
function(kestravel_vector_isa_apply)
  if(NOT KESTRAVEL_VECTOR_ISA_FLAGS)
    return()
  endif()
  set(source "${PROJECT_SOURCE_DIR}/src/vector/hnsw.cpp")
  if(NOT TARGET kestravel_graph OR NOT EXISTS "${source}")
    message(FATAL_ERROR "cmake/VectorIsa.cmake: kestravel_graph or ${source} is gone; "
                        "update the file that gets the vector instruction-set flags.")
  endif()
  set_property(SOURCE "${source}" TARGET_DIRECTORY kestravel_graph
    APPEND PROPERTY COMPILE_OPTIONS ${KESTRAVEL_VECTOR_ISA_FLAGS})
endfunction()
cmake_language(DEFER CALL kestravel_vector_isa_apply)
