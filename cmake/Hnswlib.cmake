# hnswlib: header-only, no CMake package on Debian, and no version macro.
#
# src/vector/hnsw.cpp reads the library's internals (the entry point, the
# label table, the link lists and the base-layer search template), which
# change between releases, so exactly one release is accepted: the one
# Debian 12 ships as libhnswlib-dev (0.6.2, with or without Debian's
# CVE-2023-37365 patch) and scripts/setup installs. Configure stops with a
# message naming the expected and the found version for any other.
#
# The version is read from the headers themselves (the include directory
# found may not be the package's), by what each release added:
#   0.6.1  AVXCapable()/AVX512Capable() in hnswlib.h
#   0.6.2  InnerProductDistance() in space_ip.h (the inner product kernels
#          stopped returning 1 - dot)
#   0.7.0  allow_replace_deleted in hnswalg.h
#   0.8.0  stop_condition.h
# and the internals the layer uses are then compiled once against them, so
# that a patched or otherwise unusual 0.6.2 is refused here rather than
# failing later in the middle of the build.

set(KESTRAVEL_HNSWLIB_VERSION 0.6.2)

find_path(HNSWLIB_INCLUDE_DIR hnswlib/hnswlib.h
  DOC "Directory holding hnswlib/hnswlib.h (hnswlib ${KESTRAVEL_HNSWLIB_VERSION})")
if(NOT HNSWLIB_INCLUDE_DIR)
  message(FATAL_ERROR
    "hnswlib ${KESTRAVEL_HNSWLIB_VERSION} not found (no hnswlib/hnswlib.h on the include path). "
    "Install Debian 12's libhnswlib-dev (scripts/setup does), or set HNSWLIB_INCLUDE_DIR to the "
    "directory that holds hnswlib/hnswlib.h.")
endif()

# Reads the hnswlib version from the headers in `dir` into `out`: a version,
# or a description such as "0.8.0 or later".
function(kestravel_hnswlib_header_version dir out)
  set(h "${dir}/hnswlib")
  foreach(f hnswlib.h hnswalg.h space_ip.h)
    if(NOT EXISTS "${h}/${f}")
      set(${out} "an incomplete hnswlib (no ${f})" PARENT_SCOPE)
      return()
    endif()
    file(READ "${h}/${f}" text_${f})
  endforeach()
  if(EXISTS "${h}/stop_condition.h" OR text_hnswlib.h MATCHES "stop_condition\\.h")
    set(version "0.8.0 or later")
  elseif(text_hnswalg.h MATCHES "allow_replace_deleted")
    set(version "0.7.x")
  elseif(text_space_ip.h MATCHES "InnerProductDistance[ \t\r\n]*\\(")
    set(version "0.6.2")
  elseif(text_hnswlib.h MATCHES "AVX512Capable")
    set(version "0.6.1")
  else()
    set(version "0.6.0 or earlier")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

kestravel_hnswlib_header_version("${HNSWLIB_INCLUDE_DIR}" _hnswlib_found)

# What Debian says about the package, when the header is the package's: for
# the message only (the headers decide).
set(_hnswlib_package "")
find_program(KESTRAVEL_DPKG_QUERY dpkg-query)
mark_as_advanced(KESTRAVEL_DPKG_QUERY)
if(KESTRAVEL_DPKG_QUERY)
  execute_process(
    COMMAND "${KESTRAVEL_DPKG_QUERY}" -S "${HNSWLIB_INCLUDE_DIR}/hnswlib/hnswlib.h"
    RESULT_VARIABLE _owned OUTPUT_QUIET ERROR_QUIET)
  if(_owned EQUAL 0)
    execute_process(
      COMMAND "${KESTRAVEL_DPKG_QUERY}" -W "-f=\${Version}" libhnswlib-dev
      RESULT_VARIABLE _queried OUTPUT_VARIABLE _deb_version ERROR_QUIET
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(_queried EQUAL 0 AND _deb_version)
      set(_hnswlib_package " (Debian package libhnswlib-dev ${_deb_version})")
    endif()
  endif()
endif()

if(NOT _hnswlib_found STREQUAL KESTRAVEL_HNSWLIB_VERSION)
  message(FATAL_ERROR
    "hnswlib ${KESTRAVEL_HNSWLIB_VERSION} is required, but the headers in ${HNSWLIB_INCLUDE_DIR} "
    "are hnswlib ${_hnswlib_found}${_hnswlib_package}. src/vector/hnsw.cpp reads the library's "
    "internals, which differ between releases. Install Debian 12's libhnswlib-dev "
    "${KESTRAVEL_HNSWLIB_VERSION} (scripts/setup does), or set HNSWLIB_INCLUDE_DIR to a directory "
    "holding hnswlib ${KESTRAVEL_HNSWLIB_VERSION}'s hnswlib/ headers.")
endif()

# The internals src/vector/hnsw.cpp uses, with the types it relies on. The
# result is cached per header and check contents, so that swapped headers
# are checked again.
set(_hnswlib_internals_check [=[
#include <hnswlib/hnswlib.h>
#include <cstddef>
#include <queue>
#include <type_traits>
#include <unordered_map>
struct Space final : hnswlib::SpaceInterface<float> {
  size_t dims = 4;
  size_t get_data_size() override { return dims * sizeof(float); }
  hnswlib::DISTFUNC<float> get_dist_func() override {
    return [](const void*, const void*, const void*) { return 0.0f; };
  }
  void* get_dist_func_param() override { return &dims; }
};
int main() {
  using hnswlib::tableint;
  static_assert(std::is_same_v<tableint, unsigned int>);
  static_assert(std::is_same_v<hnswlib::labeltype, size_t>);
  Space space;
  hnswlib::HierarchicalNSW<float> h(&space, 64, 16, 200);
  const auto& c = h;
  using H = hnswlib::HierarchicalNSW<float>;
  static_assert(std::is_same_v<decltype(H::label_lookup_),
                               std::unordered_map<hnswlib::labeltype, tableint>>);
  static_assert(std::is_same_v<decltype(H::enterpoint_node_), tableint>);
  static_assert(std::is_same_v<decltype(H::maxlevel_), int>);
  static_assert(std::is_same_v<decltype(H::cur_element_count), size_t>);
  static_assert(std::is_same_v<decltype(H::num_deleted_), size_t>);
  static_assert(std::is_same_v<decltype(H::max_elements_), size_t>);
  float v[4] = {0, 0, 0, 0};
  h.resizeIndex(128);
  h.addPoint(v, 1);
  bool used = c.label_lookup_.contains(1);
  tableint ep = c.enterpoint_node_;
  float d = c.fstdistfunc_(v, c.getDataByInternalId(ep), c.dist_func_param_);
  unsigned int* links = reinterpret_cast<unsigned int*>(c.get_linklist(ep, 1));
  int n = c.getListCount(links);
  std::priority_queue<std::pair<float, tableint>, std::vector<std::pair<float, tableint>>,
                      hnswlib::HierarchicalNSW<float>::CompareByFirst>
      a = c.searchBaseLayerST<true>(ep, v, 10), b = c.searchBaseLayerST<false>(ep, v, 10);
  hnswlib::labeltype label = c.getExternalLabel(a.top().second);
  h.markDelete(label);
  bool deleted = c.isMarkedDeleted(ep);
  return (used && deleted && d == 0 && n >= 0 && b.size() == 1) ? 0 : 1;
}
]=])
file(READ "${HNSWLIB_INCLUDE_DIR}/hnswlib/hnswalg.h" _hnswalg_text)
string(MD5 _hnswlib_check_key "${_hnswalg_text}${_hnswlib_internals_check}")
string(SUBSTRING "${_hnswlib_check_key}" 0 12 _hnswlib_check_key)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_INCLUDES "${HNSWLIB_INCLUDE_DIR}")
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles("${_hnswlib_internals_check}"
  KESTRAVEL_HNSWLIB_INTERNALS_${_hnswlib_check_key})
cmake_pop_check_state()
if(NOT KESTRAVEL_HNSWLIB_INTERNALS_${_hnswlib_check_key})
  message(FATAL_ERROR
    "The headers in ${HNSWLIB_INCLUDE_DIR} look like hnswlib ${KESTRAVEL_HNSWLIB_VERSION}"
    "${_hnswlib_package}, but the library internals src/vector/hnsw.cpp reads do not compile "
    "against them (a modified copy?); the compiler's output is in the configure log under "
    "KESTRAVEL_HNSWLIB_INTERNALS_${_hnswlib_check_key}. Install Debian 12's libhnswlib-dev ${KESTRAVEL_HNSWLIB_VERSION} "
    "(scripts/setup does), or set HNSWLIB_INCLUDE_DIR to an unmodified copy.")
endif()
message(STATUS "hnswlib ${_hnswlib_found}${_hnswlib_package} in ${HNSWLIB_INCLUDE_DIR}")

add_library(kestravel_hnswlib INTERFACE)
target_include_directories(kestravel_hnswlib SYSTEM INTERFACE ${HNSWLIB_INCLUDE_DIR})
