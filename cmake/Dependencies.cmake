# System libraries from Debian (installed by scripts/setup).
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(Eigen3 3.3 REQUIRED NO_MODULE)
find_package(TBB REQUIRED)
find_package(CURL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(absl REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

# hnswlib is header-only and ships no CMake package on Debian: one release
# is accepted (cmake/Hnswlib.cmake), and the vector index's graph code is
# built for this machine's vector instructions (cmake/VectorIsa.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/Hnswlib.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/VectorIsa.cmake)

if(KESTRAVEL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRAVEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
