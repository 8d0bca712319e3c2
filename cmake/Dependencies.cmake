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

# hnswlib is header-only and ships no CMake package on Debian.
find_path(HNSWLIB_INCLUDE_DIR hnswlib/hnswlib.h REQUIRED)
add_library(kestravel_hnswlib INTERFACE)
target_include_directories(kestravel_hnswlib SYSTEM INTERFACE ${HNSWLIB_INCLUDE_DIR})

if(KESTRAVEL_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KESTRAVEL_BENCH)
  find_package(benchmark REQUIRED)
endif()
