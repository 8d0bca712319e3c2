// Principal component analysis of a table of numbers (one row per sample,
// one column per feature), by power iteration with deflation, exactly or by
// a randomised range finder for large inputs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include <Eigen/Dense>

#include "algo/common.h"

namespace kestravel {

struct PcaAuto {};
struct PcaRandomized {
  uint64_t n_oversamples = 10;
  uint64_t n_power_iters = 4;
};
struct PcaExact {};
// Auto picks the randomised method for more than 500 rows when
// 0.8 * min(rows, features) exceeds the number of components, else exact.
using PcaSolver = std::variant<PcaAuto, PcaRandomized, PcaExact>;

struct PcaConfig {
  PcaSolver solver = PcaAuto{};
  uint64_t n_components = 2;
  uint64_t max_iterations = 100;  // per power iteration of the exact method
  double tolerance = 1e-6;        // per power iteration of the exact method
  bool center = true;
  bool scale = false;
};

struct PcaResult {
  std::vector<std::vector<double>> components;  // strongest first, unit length
  std::vector<double> explained_variance;
  std::vector<double> explained_variance_ratio;
  std::vector<double> mean;     // all 0.0 when not centred
  std::vector<double> std_dev;  // all 1.0 when not scaled
  uint64_t n_samples = 0;
  uint64_t n_features = 0;
  // Exact method: iterations of the last power iteration (0 without
  // components); randomised method: its number of power iterations.
  uint64_t n_iterations = 0;
};

using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct PowerIterationResult {
  Eigen::VectorXd vector;
  double eigenvalue = 0.0;
  uint64_t iterations = 0;
};

// Runs the analysis. Fails with "PCA requires at least one data point",
// "PCA requires at least one feature" or "All rows must have the same number
// of features". Asks `stop` between its passes over the rows and between
// components (StopGate, common.h): Stopped once it said yes; the overload
// without one never stops.
Stoppable<std::expected<PcaResult, std::string>> run_pca(const std::vector<std::vector<double>>& rows,
                                                         const PcaConfig& config, const StopCheck& stop);
inline std::expected<PcaResult, std::string> run_pca(const std::vector<std::vector<double>>& rows,
                                                     const PcaConfig& config) {
  return *run_pca(rows, config, StopCheck{});
}

// rows as an n x f matrix, f the length of the first row.
std::expected<RowMatrix, std::string> build_feature_matrix(
    const std::vector<std::vector<double>>& rows);

// Dominant eigenpair of a symmetric matrix, starting from the fixed vector
// v[i] = sqrt(i + 1) (normalised). Stops after `limit` products, when the
// product vanishes, or when one step moves the vector (up to sign) by less
// than `tolerance`.
PowerIterationResult power_iteration(const Eigen::MatrixXd& a, uint64_t limit, double tolerance);

// Modified Gram-Schmidt over the columns, in place. A column that depends
// on the earlier ones (less than 1e-12 of its length remains) becomes zero;
// one that vanishes otherwise (length at most 1e-15) is left unnormalised.
void orthonormalize_columns(Eigen::MatrixXd& m);

}  // namespace kestravel
