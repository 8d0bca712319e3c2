#include "algo/pca.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

namespace kestravel {
namespace {

using Rows = std::vector<std::vector<double>>;

PcaConfig client_config(uint64_t components) {
  PcaConfig config;
  config.n_components = components;
  return config;
}

void expect_near(const std::vector<double>& actual, const std::vector<double>& expected,
                 double tolerance = 1e-12) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << i;
}

// |a . b| for unit vectors: 1 when equal up to sign.
double alignment(const std::vector<double>& a, const std::vector<double>& b) {
  double dot = 0.0;
  for (size_t i = 0; i < a.size(); ++i) dot += a[i] * b[i];
  return std::abs(dot);
}

TEST(PcaTest, ErrorsInOrder) {
  EXPECT_EQ(run_pca({}, client_config(2)).error(), "PCA requires at least one data point");
  EXPECT_EQ(run_pca({{}}, client_config(2)).error(), "PCA requires at least one feature");
  EXPECT_EQ(run_pca({{}, {1.0}}, client_config(2)).error(), "PCA requires at least one feature");
  EXPECT_EQ(run_pca({{1, 2}, {1, 2, 3}}, client_config(2)).error(),
            "All rows must have the same number of features");
  EXPECT_EQ(build_feature_matrix({{1, 2}, {3}}).error(),
            "All rows must have the same number of features");
}

TEST(PcaTest, OneRow) {
  auto result = run_pca({{1, 2}}, client_config(2));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->components.size(), 1u);
  expect_near(result->components[0], {1.0 / std::sqrt(3.0), std::sqrt(2.0) / std::sqrt(3.0)});
  EXPECT_EQ(result->explained_variance, std::vector<double>{0.0});
  EXPECT_EQ(result->explained_variance_ratio, std::vector<double>{0.0});
  EXPECT_EQ(result->mean, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(result->std_dev, (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(result->n_samples, 1u);
  EXPECT_EQ(result->n_features, 2u);
  EXPECT_EQ(result->n_iterations, 1u);
}

TEST(PcaTest, NoComponentsWanted) {
  auto result = run_pca({{1, 2}, {3, 5}, {0, 1}}, client_config(0));
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->components.empty());
  EXPECT_TRUE(result->explained_variance.empty());
  EXPECT_TRUE(result->explained_variance_ratio.empty());
  EXPECT_EQ(result->n_iterations, 0u);
}

TEST(PcaTest, AxisAlignedData) {
  auto result = run_pca({{1, 0}, {-1, 0}}, client_config(2));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->components.size(), 2u);
  expect_near(result->components[0], {1.0, 0.0});
  expect_near(result->components[1], {0.0, 1.0});
  expect_near(result->explained_variance, {2.0, 0.0});
  expect_near(result->explained_variance_ratio, {1.0, 0.0});
}

TEST(PcaTest, ScalingLeavesConstantColumns) {
  PcaConfig config = client_config(2);
  config.scale = true;
  auto result = run_pca({{1, 5}, {3, 5}, {5, 5}}, config);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->std_dev[1], 0.0);
  EXPECT_DOUBLE_EQ(result->std_dev[0], 2.0);  // sqrt((4 + 0 + 4) / 2)
  EXPECT_DOUBLE_EQ(result->explained_variance[0], 1.0);
}

TEST(PcaTest, WithoutCentringScaleUsesPlainSquares) {
  PcaConfig config = client_config(1);
  config.center = false;
  config.scale = true;
  auto result = run_pca({{3}, {4}}, config);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->mean, std::vector<double>{0.0});
  EXPECT_DOUBLE_EQ(result->std_dev[0], 5.0);  // sqrt((9 + 16) / 1)
}

Rows random_rows(size_t n, size_t f, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  Rows rows(n, std::vector<double>(f));
  for (auto& row : rows) {
    for (size_t j = 0; j < f; ++j) row[j] = normal(gen) * static_cast<double>(f - j);
  }
  return rows;
}

TEST(PcaTest, AutoChoosesByRowCount) {
  // 600 rows: randomised, whose iteration count is its 4 power iterations.
  auto big = run_pca(random_rows(600, 50, 1), client_config(2));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->n_iterations, 4u);
  // 500 rows: exact; power iterations converge in more than 4 steps here.
  auto small = run_pca(random_rows(500, 50, 1), client_config(2));
  ASSERT_TRUE(small.has_value());
  EXPECT_NE(small->n_iterations, 4u);
  EXPECT_EQ(small->components.size(), 2u);
  EXPECT_EQ(big->components.size(), 2u);
}

TEST(PcaTest, RandomizedAgreesWithExactOnClearEigenvalueGaps) {
  // Five strong directions and weak noise.
  std::mt19937_64 gen(7);
  std::normal_distribution<double> normal;
  Rows rows(800, std::vector<double>(12));
  for (auto& row : rows) {
    for (size_t j = 0; j < 12; ++j) row[j] = normal(gen) * (j < 5 ? 10.0 * (5 - j) : 0.01);
  }
  PcaConfig exact = client_config(3);
  exact.solver = PcaExact{};
  exact.tolerance = 1e-12;
  exact.max_iterations = 10000;
  PcaConfig randomized = client_config(3);
  randomized.solver = PcaRandomized{10, 4};
  auto a = run_pca(rows, exact);
  auto b = run_pca(rows, randomized);
  ASSERT_TRUE(a && b);
  ASSERT_EQ(b->components.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(a->explained_variance[i] / b->explained_variance[i], 1.0, 1e-9);
    EXPECT_NEAR(alignment(a->components[i], b->components[i]), 1.0, 1e-9);
    EXPECT_NEAR(a->explained_variance_ratio[i], b->explained_variance_ratio[i], 1e-9);
  }
}

TEST(PcaTest, RandomizedReturnsOnlyTheRankOfTheData) {
  // Rank-one data with three features: the range finder's second and third
  // columns depend on the first. They must not come back as unit columns of
  // rounding residue, which would count the one direction several times
  // (a ratio far above 1).
  Rows rows;
  for (int i = 0; i < 20; ++i) rows.push_back({double(i), 2.0 * i, -double(i)});
  PcaConfig config = client_config(3);
  config.solver = PcaRandomized{0, 2};
  for (int run = 0; run < 20; ++run) {
    auto result = run_pca(rows, config);
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->components.size(), 1u);
    EXPECT_NEAR(alignment(result->components[0],
                          {1 / std::sqrt(6.0), 2 / std::sqrt(6.0), -1 / std::sqrt(6.0)}),
                1.0, 1e-12);
    EXPECT_NEAR(result->explained_variance_ratio[0], 1.0, 1e-12);
    EXPECT_EQ(result->n_iterations, 2u);
  }
}

TEST(PcaTest, RandomizedOnConstantColumnsKeepsRatiosBelowOne) {
  // 600 rows, 20 features of which only two vary: Auto picks the randomised
  // method with l = 12 columns, ten of them dependent.
  std::mt19937_64 gen(3);
  std::normal_distribution<double> normal;
  Rows rows(600, std::vector<double>(20, 4.0));
  for (auto& row : rows) {
    row[3] = 5.0 * normal(gen);
    row[11] = normal(gen);
  }
  auto result = run_pca(rows, client_config(3));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->n_iterations, 4u);
  ASSERT_EQ(result->components.size(), 2u);
  EXPECT_NEAR(result->explained_variance_ratio[0] + result->explained_variance_ratio[1], 1.0,
              1e-12);
}

TEST(PcaTest, RandomizedWithoutComponents) {
  PcaConfig config = client_config(0);
  config.solver = PcaRandomized{0, 3};
  auto result = run_pca({{1, 2}, {2, 1}, {0, 0}}, config);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->components.empty());
  EXPECT_EQ(result->n_iterations, 3u);
}

TEST(PcaTest, StartVectorOrthogonalToTheMainAxisStillFindsIt) {
  // The power iteration starts from [1, sqrt 2] / sqrt 3. Build data whose
  // strongest axis u1 = [sqrt 2, -1] / sqrt 3 is orthogonal to that start
  // and whose weaker axis u2 is the start itself: plain power iteration
  // stops at once on u2. The covariance's first diagonal entry (7.5) is
  // larger than u2's variance (1.5), which gives the miss away.
  const double r3 = std::sqrt(3.0);
  const std::vector<double> u1{std::sqrt(2.0) / r3, -1.0 / r3};
  const std::vector<double> u2{1.0 / r3, std::sqrt(2.0) / r3};
  const double a = 3.0, b = 1.5;  // variances 2a^2/3 = 6 ... see below
  Rows rows = {{a * u1[0], a * u1[1]},
               {-a * u1[0], -a * u1[1]},
               {b * u2[0], b * u2[1]},
               {-b * u2[0], -b * u2[1]}};
  // n = 4, d = 3: variance along u1 = 2a^2/3 = 6, along u2 = 2b^2/3 = 1.5.
  auto result = run_pca(rows, client_config(2));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->components.size(), 2u);
  EXPECT_NEAR(result->explained_variance[0], 6.0, 1e-9);
  EXPECT_NEAR(result->explained_variance[1], 1.5, 1e-9);
  EXPECT_NEAR(alignment(result->components[0], u1), 1.0, 1e-9);
  EXPECT_NEAR(alignment(result->components[1], u2), 1.0, 1e-9);
  EXPECT_NEAR(result->explained_variance_ratio[0], 0.8, 1e-9);

  // The bare power iteration does miss it on this covariance.
  Eigen::MatrixXd c(2, 2);
  c << 6 * u1[0] * u1[0] + 1.5 * u2[0] * u2[0], 6 * u1[0] * u1[1] + 1.5 * u2[0] * u2[1],
      6 * u1[1] * u1[0] + 1.5 * u2[1] * u2[0], 6 * u1[1] * u1[1] + 1.5 * u2[1] * u2[1];
  PowerIterationResult bare = power_iteration(c, 100, 1e-6);
  EXPECT_NEAR(bare.eigenvalue, 1.5, 1e-6);
}

TEST(PcaTest, PowerIterationBasics) {
  Eigen::MatrixXd a(2, 2);
  a << 2, 0, 0, 1;
  PowerIterationResult none = power_iteration(a, 0, 1e-6);
  EXPECT_EQ(none.iterations, 0u);
  EXPECT_NEAR(none.vector[0], 1 / std::sqrt(3.0), 1e-15);
  PowerIterationResult run = power_iteration(a, 1000, 1e-12);
  EXPECT_NEAR(run.eigenvalue, 2.0, 1e-12);
  EXPECT_NEAR(std::abs(run.vector[0]), 1.0, 1e-12);
  // A sign-flipping matrix still converges: -I keeps the vector up to sign.
  Eigen::MatrixXd flip = -Eigen::MatrixXd::Identity(3, 3);
  PowerIterationResult flipped = power_iteration(flip, 50, 1e-9);
  EXPECT_EQ(flipped.iterations, 1u);
  EXPECT_NEAR(flipped.eigenvalue, -1.0, 1e-12);
  Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(0, 0);
  EXPECT_EQ(power_iteration(zero, 10, 1e-6).vector.size(), 0);
}

TEST(PcaTest, OrthonormalizeColumns) {
  Eigen::MatrixXd m(3, 3);
  m << 1, 1, 2, 0, 1, 2, 0, 0, 0;  // third column is dependent
  orthonormalize_columns(m);
  EXPECT_NEAR(m.col(0).norm(), 1.0, 1e-15);
  EXPECT_NEAR(m.col(1).norm(), 1.0, 1e-15);
  EXPECT_NEAR(m.col(0).dot(m.col(1)), 0.0, 1e-15);
  EXPECT_EQ(m.col(2).norm(), 0.0);  // dependent: dropped
  Eigen::MatrixXd zero = Eigen::MatrixXd::Zero(2, 2);
  orthonormalize_columns(zero);
  EXPECT_EQ(zero.norm(), 0.0);
}

TEST(PcaTest, NonFiniteDataDoesNotFail) {
  const double nan = std::nan("");
  auto result = run_pca({{1, nan}, {2, 3}, {4, 1}}, client_config(2));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->components.size(), 2u);
}

}  // namespace
}  // namespace kestravel
