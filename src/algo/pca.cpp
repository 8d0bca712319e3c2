#include "algo/pca.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

namespace kestravel {

namespace {

constexpr double kTiny = 1e-15;
// A column keeping less than this fraction of its length after the earlier
// columns are taken out of it is linearly dependent on them.
constexpr double kDependent = 1e-12;

double dot(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  double sum = 0.0;
  for (Eigen::Index i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

double norm(const Eigen::VectorXd& a) { return std::sqrt(dot(a, a)); }

// v <- v - (u.v) u for each earlier u in order, each dot product taken with
// the v already corrected; then v is normalised unless it vanished.
void orthogonalize_against(Eigen::VectorXd& v, const std::vector<Eigen::VectorXd>& earlier) {
  for (const Eigen::VectorXd& u : earlier) {
    const double c = dot(u, v);
    for (Eigen::Index i = 0; i < v.size(); ++i) v[i] -= c * u[i];
  }
  const double len = norm(v);
  if (len > kTiny) v /= len;
}

double rayleigh(const Eigen::MatrixXd& a, const Eigen::VectorXd& v) {
  const Eigen::VectorXd av = a * v;
  return dot(v, av);
}

// a <- a - lambda v v^T
void deflate(Eigen::MatrixXd& a, const Eigen::VectorXd& v, double lambda) {
  for (Eigen::Index j = 0; j < a.cols(); ++j) {
    for (Eigen::Index i = 0; i < a.rows(); ++i) a(i, j) -= v[i] * lambda * v[j];
  }
}

PowerIterationResult power_iteration_from(const Eigen::MatrixXd& a, Eigen::VectorXd v,
                                          uint64_t limit, double tolerance) {
  uint64_t used = 0;
  for (uint64_t step = 0; step < limit; ++step) {
    Eigen::VectorXd w = a * v;
    ++used;
    const double len = norm(w);
    if (len < kTiny) break;
    w /= len;
    double apart = 0.0, together = 0.0;
    for (Eigen::Index i = 0; i < w.size(); ++i) {
      apart += (w[i] - v[i]) * (w[i] - v[i]);
      together += (w[i] + v[i]) * (w[i] + v[i]);
    }
    // The smaller of the two ignores a sign flip; a NaN sum yields to the
    // other one.
    double smaller;
    if (std::isnan(apart)) smaller = together;
    else if (std::isnan(together)) smaller = apart;
    else smaller = std::min(apart, together);
    const double delta = std::sqrt(smaller);
    v = std::move(w);
    if (tolerance > delta) break;
  }
  PowerIterationResult result;
  result.eigenvalue = rayleigh(a, v);
  result.vector = std::move(v);
  result.iterations = used;
  return result;
}

// Power iteration that does not miss the main axis. The fixed start vector
// can be orthogonal (or nearly so) to the leading eigenvector, and the
// iteration then settles on a lesser one. Since the leading eigenvalue is at
// least every diagonal entry, a diagonal entry above the eigenvalue found
// (by more than `scale` * 1e-12) exposes that case; the search is then rerun
// from that entry's axis and the larger of the two eigenvalues kept.
PowerIterationResult leading_eigenpair(const Eigen::MatrixXd& a, uint64_t limit, double tolerance,
                                       double scale) {
  PowerIterationResult found = power_iteration(a, limit, tolerance);
  if (a.rows() == 0) return found;
  Eigen::Index axis = 0;
  for (Eigen::Index j = 1; j < a.rows(); ++j) {
    if (a(j, j) > a(axis, axis)) axis = j;
  }
  const double margin = 1e-12 * std::abs(scale);
  if (!(a(axis, axis) > found.eigenvalue + margin)) return found;
  Eigen::VectorXd start = Eigen::VectorXd::Zero(a.rows());
  start[axis] = 1.0;
  PowerIterationResult again = power_iteration_from(a, std::move(start), limit, tolerance);
  again.iterations += found.iterations;
  if (again.eigenvalue > found.eigenvalue) return again;
  found.iterations = again.iterations;
  return found;
}

// Uniform draws in [0, 1) from a generator private to the calling thread.
double uniform_draw() {
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return static_cast<double>(generator() >> 11) * 0x1.0p-53;
}

// X^T X, summed over slices of about kStopCheckSteps products of rows, with
// `gate` asked between slices (one slice for a small table); nothing when
// it stopped.
std::optional<Eigen::MatrixXd> gram(const RowMatrix& x, StopGate& gate) {
  const Eigen::Index n = x.rows();
  const Eigen::Index f = x.cols();
  const uint64_t per_row = std::max<uint64_t>(1, static_cast<uint64_t>(f) * static_cast<uint64_t>(f));
  const auto slice = static_cast<Eigen::Index>(std::max<uint64_t>(1, kStopCheckSteps * 64 / per_row));
  if (slice >= n) return Eigen::MatrixXd(x.transpose() * x);
  Eigen::MatrixXd sum = Eigen::MatrixXd::Zero(f, f);
  for (Eigen::Index begin = 0; begin < n; begin += slice) {
    if (gate.ask()) return std::nullopt;
    const Eigen::Index rows = std::min(slice, n - begin);
    sum.noalias() += x.middleRows(begin, rows).transpose() * x.middleRows(begin, rows);
  }
  return sum;
}

// False when `gate` stopped it.
bool run_exact(const RowMatrix& x, uint64_t k, double d, const PcaConfig& config, StopGate& gate,
               PcaResult& result) {
  std::optional<Eigen::MatrixXd> products = gram(x, gate);
  if (!products) return false;
  Eigen::MatrixXd c = *products / d;
  const double total = c.trace();
  std::vector<Eigen::VectorXd> found;
  for (uint64_t i = 0; i < k; ++i) {
    if (gate.ask()) return false;
    PowerIterationResult step =
        leading_eigenpair(c, config.max_iterations, config.tolerance, total);
    Eigen::VectorXd v = std::move(step.vector);
    orthogonalize_against(v, found);
    const double lambda = rayleigh(c, v);
    deflate(c, v, lambda);
    result.components.emplace_back(v.data(), v.data() + v.size());
    result.explained_variance.push_back(lambda);
    result.n_iterations = step.iterations;
    found.push_back(std::move(v));
  }
  for (double variance : result.explained_variance) {
    result.explained_variance_ratio.push_back(total > 0.0 ? variance / total : 0.0);
  }
  return true;
}

// False when `gate` stopped it; it is asked before each product with the
// whole table.
bool run_randomized(const RowMatrix& x, uint64_t k, double d, uint64_t oversamples, uint64_t power_iters,
                    StopGate& gate, PcaResult& result) {
  const uint64_t n = static_cast<uint64_t>(x.rows());
  const uint64_t f = static_cast<uint64_t>(x.cols());
  // k + oversamples cannot wrap: k <= f.
  const uint64_t l = std::min({k + std::min(oversamples, f), n, f});
  const auto li = static_cast<Eigen::Index>(l);

  Eigen::MatrixXd omega(x.cols(), li);
  for (Eigen::Index r = 0; r < omega.rows(); ++r) {
    for (Eigen::Index col = 0; col < li; ++col) omega(r, col) = uniform_draw();
  }
  if (gate.ask()) return false;
  Eigen::MatrixXd y = x * omega;
  for (uint64_t q = 0; q < power_iters; ++q) {
    orthonormalize_columns(y);
    if (gate.ask()) return false;
    const Eigen::MatrixXd z = x.transpose() * y;
    if (gate.ask()) return false;
    y = x * z;
  }
  orthonormalize_columns(y);
  if (gate.ask()) return false;
  const Eigen::MatrixXd b = y.transpose() * x;  // l x f
  Eigen::MatrixXd m = b * b.transpose();        // l x l
  const double scale = m.trace();

  std::vector<Eigen::VectorXd> vectors;
  std::vector<double> values;
  for (uint64_t i = 0; i < l; ++i) {
    PowerIterationResult step = leading_eigenpair(m, 200, 1e-12, scale);
    Eigen::VectorXd v = std::move(step.vector);
    orthogonalize_against(v, vectors);
    const double lambda = rayleigh(m, v);
    deflate(m, v, lambda);
    vectors.push_back(std::move(v));
    values.push_back(lambda);
  }
  for (uint64_t i = 0; i < std::min(k, l); ++i) {
    if (values[i] < 1e-30) break;
    const double s = std::sqrt(values[i]);
    const Eigen::VectorXd component = (b.transpose() * vectors[i]) / s;
    result.components.emplace_back(component.data(), component.data() + component.size());
    result.explained_variance.push_back(s * s / d);
  }
  double total = 0.0;
  for (Eigen::Index j = 0; j < x.cols(); ++j) {
    double column = 0.0;
    for (Eigen::Index r = 0; r < x.rows(); ++r) column += x(r, j) * x(r, j);
    total += column / d;
  }
  for (double variance : result.explained_variance) {
    result.explained_variance_ratio.push_back(total > 0.0 ? variance / total : 0.0);
  }
  result.n_iterations = power_iters;
  return true;
}

}  // namespace

std::expected<RowMatrix, std::string> build_feature_matrix(
    const std::vector<std::vector<double>>& rows) {
  const size_t f = rows.empty() ? 0 : rows.front().size();
  RowMatrix x(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(f));
  for (size_t r = 0; r < rows.size(); ++r) {
    if (rows[r].size() != f) {
      return std::unexpected(std::string("All rows must have the same number of features"));
    }
    for (size_t j = 0; j < f; ++j) {
      x(static_cast<Eigen::Index>(r), static_cast<Eigen::Index>(j)) = rows[r][j];
    }
  }
  return x;
}

PowerIterationResult power_iteration(const Eigen::MatrixXd& a, uint64_t limit, double tolerance) {
  Eigen::VectorXd v(a.rows());
  for (Eigen::Index i = 0; i < v.size(); ++i) v[i] = std::sqrt(static_cast<double>(i + 1));
  const double len = norm(v);
  if (len > 0.0) v /= len;
  return power_iteration_from(a, std::move(v), limit, tolerance);
}

void orthonormalize_columns(Eigen::MatrixXd& m) {
  for (Eigen::Index c = 0; c < m.cols(); ++c) {
    Eigen::VectorXd v = m.col(c);
    const double original = norm(v);
    for (Eigen::Index u = 0; u < c; ++u) {
      double proj = 0.0;
      for (Eigen::Index i = 0; i < m.rows(); ++i) proj += m(i, u) * v[i];
      for (Eigen::Index i = 0; i < m.rows(); ++i) v[i] -= proj * m(i, u);
    }
    const double len = norm(v);
    if (len <= kDependent * original) {
      // What is left of a column that depends on the earlier ones is
      // rounding residue. Its direction is arbitrary and not orthogonal to
      // the earlier columns, so normalising it would count the same
      // direction twice; it is dropped instead.
      v.setZero();
    } else if (len > kTiny) {
      v /= len;
    }
    m.col(c) = v;
  }
}

Stoppable<std::expected<PcaResult, std::string>> run_pca(const std::vector<std::vector<double>>& rows,
                                                         const PcaConfig& config, const StopCheck& stop) {
  using Outcome = std::expected<PcaResult, std::string>;
  auto failure = [](std::string text) { return Outcome(std::unexpect, std::move(text)); };
  if (rows.empty()) return failure("PCA requires at least one data point");
  if (rows.front().empty()) return failure("PCA requires at least one feature");
  StopGate gate(stop);
  const uint64_t n = rows.size();
  const uint64_t f = rows.front().size();
  const uint64_t k = std::min({config.n_components, f, n});

  auto matrix = build_feature_matrix(rows);
  if (!matrix) return failure(std::move(matrix.error()));
  RowMatrix& x = *matrix;

  PcaResult result;
  result.n_samples = n;
  result.n_features = f;
  result.mean.assign(f, 0.0);
  result.std_dev.assign(f, 1.0);

  if (config.center) {
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
      if (gate.steps(static_cast<uint64_t>(x.rows()))) return std::unexpected(Stopped{});
      double sum = 0.0;
      for (Eigen::Index r = 0; r < x.rows(); ++r) sum += x(r, j);
      const double mean = sum / static_cast<double>(n);
      result.mean[static_cast<size_t>(j)] = mean;
      for (Eigen::Index r = 0; r < x.rows(); ++r) x(r, j) -= mean;
    }
  }
  if (config.scale) {
    const double divisor = static_cast<double>(std::max<uint64_t>(n, 2) - 1);
    for (Eigen::Index j = 0; j < x.cols(); ++j) {
      if (gate.steps(static_cast<uint64_t>(x.rows()))) return std::unexpected(Stopped{});
      double squares = 0.0;
      for (Eigen::Index r = 0; r < x.rows(); ++r) squares += x(r, j) * x(r, j);
      const double quotient = squares / divisor;
      const double s = std::sqrt(quotient);
      result.std_dev[static_cast<size_t>(j)] = s;
      if (quotient > 0.0) {
        for (Eigen::Index r = 0; r < x.rows(); ++r) x(r, j) /= s;
      }
    }
  }

  const double d = n == 1 ? 1.0 : static_cast<double>(n - 1);
  bool whole = false;
  if (std::holds_alternative<PcaRandomized>(config.solver)) {
    const auto& method = std::get<PcaRandomized>(config.solver);
    whole = run_randomized(x, k, d, method.n_oversamples, method.n_power_iters, gate, result);
  } else if (std::holds_alternative<PcaAuto>(config.solver) && n > 500 &&
             0.8 * static_cast<double>(std::min(n, f)) > static_cast<double>(k)) {
    whole = run_randomized(x, k, d, 10, 4, gate, result);
  } else {
    whole = run_exact(x, k, d, config, gate, result);
  }
  if (!whole) return std::unexpected(Stopped{});
  return result;
}

}  // namespace kestravel
